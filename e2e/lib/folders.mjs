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

/** The first file called `name` under dir, depth first; null when there is none. */
export function findFile(dir, name) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (e.name === name) {
      return p;
    }
  }
  return null;
}
