// The private session keyring the flows run with, as secret-tool shows it.
import { spawnSync } from "node:child_process";

/**
 * The session keyring's items that carry `kind`, each as {schema, secret}.
 * secret-tool prints an item's path, label, secret and schema on standard
 * output and its attributes on standard error. A failure never quotes the
 * output: it holds the secrets.
 */
export function keyringItems(kind) {
  const r = spawnSync("secret-tool", ["search", "--all", "kind", kind], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`secret-tool search failed (${r.status})`);
  const items = [];
  for (const line of r.stdout.split("\n")) {
    if (/^\[\/.+\]$/.test(line)) items.push({});
    else if (line.startsWith("schema = ")) items.at(-1).schema = line.slice("schema = ".length);
    else if (line.startsWith("secret = ")) items.at(-1).secret = line.slice("secret = ".length);
  }
  return items;
}

/** Leaves the session's keyring (shared by every flow of a run) as it was found. */
export function clearKeyring(kind) {
  spawnSync("secret-tool", ["clear", "kind", kind]);
}
