#!/usr/bin/env node
// Editor benchmark in the real window: builds the benchmark page, serves it
// on a loopback port, drives the program through WebKit's WebDriver and
// prints the measurements next to their goals.
//
//   node bench/editor/run.mjs [--binary PATH] [--arg ARG]...
//
// The binary defaults to the release build, else the debug build (it says
// which); it is started with "--automation" so WebDriver can take its window.
// Keys are real key presses sent through WebDriver, one at a time, each once
// the one before has reached the screen. Run under a virtual display when
// there is none (scripts/with-display.sh node bench/editor/run.mjs).
// The measurements are also written to bench/results/editor.json.

import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { makeHome } from "../../e2e/lib/app.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const pageDir = join(repo, "bench/results/editor-page");

function option(name) {
  const values = [];
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) if (argv[i] === name && i + 1 < argv.length) values.push(argv[++i]);
  return values;
}

const KEYSTROKES = 30;
const PAUSE_MS = 5000;

let program;
try {
  program = pickProgram();
} catch (e) {
  console.error(e.message);
  process.exit(2);
}
console.log(`program: ${describeProgram(program)}`);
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
  app = await launchProgram(home, program, extraArgs);
  const session = app.session;
  await session.setTimeouts({ script: 120000 });
  await session.driver.get(pageUrl);
  await session.waitFor(() => !!window.__velmorBench, { timeoutMs: 120000, message: "the note to open" });
  const opened = await session.execute(() => ({ noteBytes: window.__velmorBench.noteBytes, openMs: window.__velmorBench.openMs }));

  // Each key once the one before is on screen, as a fast typist's would come.
  let typed = 0;
  const burst = async () => {
    const from = typed;
    for (let i = 0; i < KEYSTROKES; i++) {
      await session.driver.actions().sendKeys("x").perform();
      typed++;
      const r = await session.executeAsync((n) => window.__velmorBench.typed(n), typed);
      if (!r.ok) throw new Error(r.error);
    }
    const r = await session.executeAsync((n) => window.__velmorBench.keystrokes(n), from);
    if (!r.ok) throw new Error(r.error);
    return summary(r.value);
  };
  const firstKeystrokes = await burst();
  await new Promise((resolve) => setTimeout(resolve, PAUSE_MS)); // the pause is the scenario
  const pausedKeystrokes = await burst();
  const t = await session.executeAsync(() => window.__velmorBench.tasks());
  if (!t.ok) throw new Error(t.error);
  const longest = Math.max(...t.value);
  const result = {
    binary: program.path,
    build: program.build,
    ...opened,
    firstKeystrokes,
    pausedKeystrokes,
    firstTwoSeconds: { longestTaskMs: round(longest), tasksOver50Ms: t.value.filter((g) => g > 50).length },
    goals: { openMs: 300, applyMs: 16, paintMedianMs: 16, paintP95Ms: 25, longestTaskMs: 50 },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/editor.json"), JSON.stringify(result, null, 2) + "\n");
  const verdict = (value, goal) => (value <= goal ? "within goal" : "OVER GOAL");
  const g = result.goals;
  console.log(`note: ${(result.noteBytes / 1024 / 1024).toFixed(1)} MiB`);
  console.log(`open to first paint: ${result.openMs} ms (goal ${g.openMs} ms, ${verdict(result.openMs, g.openMs)})`);
  console.log(
    `first 2 s after opening: longest task ${result.firstTwoSeconds.longestTaskMs} ms, ${result.firstTwoSeconds.tasksOver50Ms} over 50 ms (goal none over ${g.longestTaskMs} ms, ${verdict(longest, g.longestTaskMs)})`,
  );
  const bursts = [
    [`first ${KEYSTROKES} keystrokes near the end, right after opening`, firstKeystrokes],
    [`${KEYSTROKES} keystrokes after a ${PAUSE_MS / 1000} s pause`, pausedKeystrokes],
  ];
  for (const [label, k] of bursts) {
    console.log(`${label}:`);
    console.log(`  key to applied change: median ${k.applyMedianMs} ms, max ${k.applyMaxMs} ms (goal ${g.applyMs} ms, ${verdict(k.applyMedianMs, g.applyMs)})`);
    console.log(
      `  key to next painted frame: median ${k.paintMedianMs} ms, p95 ${k.paintP95Ms} ms, max ${k.paintMaxMs} ms (goals ${g.paintMedianMs} and ${g.paintP95Ms} ms, ${verdict(k.paintMedianMs, g.paintMedianMs)} / ${verdict(k.paintP95Ms, g.paintP95Ms)})`,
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

function round(x) {
  return Number(x.toFixed(1));
}

function summary(keys) {
  const apply = keys.map((k) => k.applyMs);
  const paint = keys.map((k) => k.paintMs);
  const p95 = (v) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.ceil(v.length * 0.95) - 1)];
  return {
    applyMedianMs: round(median(apply)),
    applyMaxMs: round(Math.max(...apply)),
    paintMedianMs: round(median(paint)),
    paintP95Ms: round(p95(paint)),
    paintMaxMs: round(Math.max(...paint)),
  };
}
