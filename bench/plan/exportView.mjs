#!/usr/bin/env node
// Plan exports in the real window, on the generated 2,000-task plan:
//   - the workbook by week built from the program's page: the longest gap
//     between two ticks of a 10 ms timer on the page meanwhile (goal: no
//     main-thread task over 100 ms);
//   - the exported page opened in the web view: first paint (goal: 500 ms),
//     a row press to the next frame (goal: 50 ms), and the chart scrolled
//     from top to bottom 160 px a frame, 95th-percentile frame time (goal:
//     16.7 ms).
//
//   scripts/with-display.sh node bench/plan/exportView.mjs [--binary PATH]
//
// Figures, with the load average, go to bench/results/plan-export-view.json.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, makeHome, rootReady } from "../../e2e/lib/app.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const results = join(repo, "bench/results");
const argv = process.argv.slice(2);
const binary = argv.includes("--binary")
  ? argv[argv.indexOf("--binary") + 1]
  : [join(repo, "target/release/velmor"), join(repo, "target/debug/velmor")].find((p) => existsSync(p));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((n) => n.toFixed(2)).join(" ");

mkdirSync(results, { recursive: true });
const build = spawnSync("npx", ["vite", "build", "--config", join(here, "vite.export.config.mjs")], { cwd: join(repo, "web"), stdio: "inherit" });
if (build.status !== 0) process.exit(build.status ?? 1);
const { largePlanPage } = await import(pathToFileURL(join(results, "plan-export-node/exportBench.mjs")).href);
const { note, html } = largePlanPage();

// The peer: a page with nothing but a tall scrolling box, so a figure can be read against what this window does with no work at all.
// Its one word gives its first paint something to show.
const BLANK = '<!DOCTYPE html><html><body style="margin:0;height:100vh;display:flex"><div id="paneGantt" style="flex:1;overflow:auto"><div id="tall" style="height:64000px;background:linear-gradient(#fff,#eee)">Blank</div></div></body></html>';
const server = createServer((req, res) => res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(req.url.startsWith("/blank") ? BLANK : html));
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const home = makeHome();
let app;
async function page(fn, ...args) {
  const r = await app.session.executeAsync(fn, ...args);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}
const report = { load: { before: load() } };
try {
  app = await launch(home, { program: binary });
  const s = app.session;
  await s.setTimeouts({ script: 600000 });
  await rootReady(s);
  await s.waitFor(() => typeof window.__velmorPlanWorkbook === "function", { what: "the page's test hooks" });

  // 1. The workbook, built while a timer ticks on the page.
  report.workbook = await page(async (text) => {
    const m = await window.__velmorPlanWorkbook();
    let last = performance.now();
    let longest = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
    }, 10);
    const t0 = performance.now();
    const bytes = await m.workbookBytes({ text, baseName: "Large plan", mode: "tasks", columns: null, zoom: "week", options: { today: "2026-06-15", locale: "en" } });
    const ms = performance.now() - t0;
    clearInterval(timer);
    return { ms: Math.round(ms), bytes: bytes.length, longestGapMs: Math.round(longest) };
  }, note);

  // 2. The peer page: the same scroll and a class change with nothing to draw.
  await s.driver.get(`http://127.0.0.1:${server.address().port}/blank.html`);
  await s.waitFor(() => !!document.getElementById("tall"), { what: "the blank page" });
  report.blank = await page(async () => {
    const pane = document.getElementById("paneGantt");
    const press = [];
    for (let i = 0; i < 7; i++) {
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const t0 = performance.now();
      document.getElementById("tall").classList.toggle("x");
      await new Promise((ok) => requestAnimationFrame(ok));
      press.push(Math.round(performance.now() - t0));
    }
    const frames = [];
    let last = performance.now();
    while (pane.scrollTop + pane.clientHeight < pane.scrollHeight - 1 && frames.length < 400) {
      pane.scrollTop += 160;
      const now = await new Promise((ok) => requestAnimationFrame(ok));
      frames.push(now - last);
      last = now;
    }
    frames.sort((a, b) => a - b);
    return { pressMs: press, scrollP95Ms: +frames[Math.floor(frames.length * 0.95)].toFixed(1), scrollMedianMs: +frames[Math.floor(frames.length / 2)].toFixed(1) };
  });

  // 3. The exported page, its first paint beside the peer's.
  const firstPaint = async (path, ready) => {
    const times = [];
    for (let i = 0; i < 3; i++) {
      await s.driver.get(`http://127.0.0.1:${server.address().port}${path}?${i}`);
      await s.waitFor(ready, { what: path, ms: 60000 });
      times.push(
        await page(async () => {
          await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
          const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
          return Math.round(paint ? paint.startTime : performance.getEntriesByType("navigation")[0].loadEventEnd);
        }),
      );
    }
    return times;
  };
  report.blank.firstPaintMs = await firstPaint("/blank.html", () => !!document.getElementById("tall"));
  report.firstPaintMs = await firstPaint("/plan.html", () => document.querySelectorAll(".plan-trow").length > 0);

  report.rowPressMs = await page(async () => {
    const times = [];
    for (let i = 0; i < 7; i++) {
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const rows = document.querySelectorAll(".plan-trow");
      const t0 = performance.now();
      rows[5 + i].querySelector(".plan-name-cell").click();
      await new Promise((ok) => requestAnimationFrame(ok));
      times.push(Math.round(performance.now() - t0));
    }
    return times;
  });

  report.scroll = await page(async () => {
    const pane = document.getElementById("paneGantt");
    pane.scrollTop = 0;
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const frames = [];
    let last = performance.now();
    while (pane.scrollTop + pane.clientHeight < pane.scrollHeight - 1) {
      pane.scrollTop += 160;
      const now = await new Promise((ok) => requestAnimationFrame(ok));
      frames.push(now - last);
      last = now;
    }
    frames.sort((a, b) => a - b);
    return { frames: frames.length, p95Ms: +frames[Math.min(frames.length - 1, Math.floor(frames.length * 0.95))].toFixed(1), medianMs: +frames[Math.floor(frames.length / 2)].toFixed(1) };
  });
} finally {
  await app?.close();
  await home.remove();
  server.close();
}
report.load.after = load();
writeFileSync(join(results, "plan-export-view.json"), JSON.stringify(report, null, 2) + "\n");
console.log(`workbook by week from the page: ${report.workbook.ms} ms, longest gap between 10 ms ticks ${report.workbook.longestGapMs} ms (goal: under 100)`);
console.log(`exported page: first paint ${median(report.firstPaintMs)} ms (goal 500), row press ${median(report.rowPressMs)} ms (goal 50), scroll p95 ${report.scroll.p95Ms} ms (goal 16.7)`);
console.log(`exported page: scroll median ${report.scroll.medianMs} ms`);
console.log(`peer page with nothing to draw: first paint ${median(report.blank.firstPaintMs)} ms, class change ${median(report.blank.pressMs)} ms, scroll p95 ${report.blank.scrollP95Ms} ms (median ${report.blank.scrollMedianMs})`);
console.log(`load average: ${report.load.before} before, ${report.load.after} after`);
