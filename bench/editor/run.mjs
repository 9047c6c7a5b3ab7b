#!/usr/bin/env node
// Editor benchmark in the real window: builds the benchmark page, serves it
// on a loopback port, drives the program through WebKit's WebDriver and
// prints the measurements next to their goals.
//
//   node bench/editor/run.mjs [--binary PATH] [--arg ARG]...
//
// The binary defaults to the release build, else the debug build; it is
// started with "--automation" so WebDriver can take its window. Run under
// Xvfb when there is no display (xvfb-run -a node bench/editor/run.mjs).
// The measurements are also written to bench/results/editor.json.

import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome } from "../../e2e/lib/app.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const pageDir = join(repo, "bench/results/editor-page");

function option(name) {
  const values = [];
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) if (argv[i] === name && i + 1 < argv.length) values.push(argv[++i]);
  return values;
}

const binary =
  option("--binary")[0] ??
  [join(repo, "target/release/velmor"), join(repo, "target/debug/velmor")].find((p) => existsSync(p));
if (!binary) {
  console.error("No program binary found: build it first or pass --binary PATH.");
  process.exit(2);
}
const extraArgs = option("--arg");

// 1. Build the page with the front end's own tools, and install the client.
if (spawnSync(join(repo, "e2e/install.sh"), { stdio: "inherit" }).status !== 0) process.exit(1);
const build = spawnSync("npx", ["vite", "build", "--config", join(here, "vite.config.mjs")], { cwd: join(repo, "web"), stdio: "inherit" });
if (build.status !== 0) process.exit(build.status ?? 1);

// 2. Serve it on a loopback port, nothing outside the page folder.
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff" };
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
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;

// 3. Drive the program's window, started as the end-to-end flows start it
//    (its own private home), onto the benchmark page.
const home = makeHome();
let app;
let exitCode = 0;
try {
  app = await launch(home, { program: binary, args: extraArgs });
  const session = app.session;
  await session.setTimeouts({ script: 120000 });
  await session.driver.get(pageUrl);
  const result = await session.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      (function wait() { window.__velmorBench ? done(window.__velmorBench) : setTimeout(wait, 100); })();`);
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/editor.json"), JSON.stringify({ binary, ...result }, null, 2) + "\n");
  const verdict = (value, goal) => (value <= goal ? "within goal" : "OVER GOAL");
  console.log(`note: ${(result.noteBytes / 1024 / 1024).toFixed(1)} MiB`);
  console.log(`open to first paint: ${result.openMs} ms (goal ${result.goals.openMs} ms, ${verdict(result.openMs, result.goals.openMs)})`);
  const bursts = [
    ["first keystrokes near the end", result.firstKeystrokes],
    ["keystrokes after a 5 s pause", result.pausedKeystrokes],
  ];
  for (const [label, k] of bursts) {
    console.log(
      `${label}: median ${k.medianMs} ms to screen (max ${k.maxMs} ms), applying ${k.applyMedianMs} ms (goal ${result.goals.keystrokeMs} ms, ${verdict(k.applyMedianMs, result.goals.keystrokeMs)})`,
    );
  }
} catch (e) {
  console.error(String(e));
  exitCode = 1;
} finally {
  await app?.close();
  home.remove();
  server.close();
}
process.exit(exitCode);
