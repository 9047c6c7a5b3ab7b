// The editor-alone benchmark page: built with the front end's own tools and
// served on a loopback port, nothing outside its folder.
import { spawnSync } from "node:child_process";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { serveFolder } from "../lib/serve.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
export const pageDir = join(repo, "bench/results/editor-page");

/** Installs the WebDriver client and builds the page; false when either failed (their output says why). */
export function buildPage() {
  if (spawnSync(join(repo, "e2e/install.sh"), { stdio: "inherit" }).status !== 0) return false;
  const build = spawnSync("npx", ["vite", "build", "--config", join(here, "vite.config.mjs")], { cwd: join(repo, "web"), stdio: "inherit" });
  return build.status === 0;
}

/** Serves the page folder; resolves to the page's address and a way to stop. */
export function servePage() {
  return serveFolder(pageDir);
}
