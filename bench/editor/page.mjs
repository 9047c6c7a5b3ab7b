// The editor-alone benchmark page: built with the front end's own tools and
// served on a loopback port, nothing outside its folder.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
export const pageDir = join(repo, "bench/results/editor-page");

/** Installs the WebDriver client and builds the page; false when either failed (their output says why). */
export function buildPage() {
  if (spawnSync(join(repo, "e2e/install.sh"), { stdio: "inherit" }).status !== 0) return false;
  const build = spawnSync("npx", ["vite", "build", "--config", join(here, "vite.config.mjs")], { cwd: join(repo, "web"), stdio: "inherit" });
  return build.status === 0;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff" };

/** Serves the page folder; resolves to the page's address and a way to stop. */
export async function servePage() {
  const server = createServer((req, res) => {
    const path = normalize(join(pageDir, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    const file = path.endsWith(sep) ? join(path, "index.html") : path;
    if (!file.startsWith(pageDir + sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}
