// What a folder holds, as the sync and knowledge-base flows compare it.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

/**
 * Every file under root (names beginning "." left out), relative path to content. "latin1" keeps any bytes
 * comparable where a flow's files need not be UTF-8.
 */
export function folderTree(root, encoding = "utf8") {
  const out = {};
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith(".")) continue;
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else out[relative(root, p)] = readFileSync(p, encoding);
    }
  };
  walk(root);
  return out;
}
