// Command round trips and start-up time, measured in the real window:
// the round trip of a small command, the time from navigation to the first
// paint beside a minimal page's in the same web view, and the time from the
// process's start to the first paint beside a bare WebKitGTK window's
// (bench/window/minimal_window.cpp, built beside the program).
//   bench/ipc_roundtrip.sh [--binary PATH]   (runs this under a virtual display)
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { makeHome } from "../e2e/lib/app.mjs";
import { describeProgram, launchProgram, median, minimalWindowStart, pickProgram, processStartEpochMs } from "./lib/window.mjs";

const ROUNDS = 1000;
// Starts of each program; the figures are their medians.
const STARTS = Number(process.env.STARTS ?? 5);

// What a page shows first: the first contentful paint, else the first paint;
// with the steps of the navigation before it. The page's own scheme gives no
// resource timings, so the steps are those of the document: parsed when it
// turns interactive; its main module fetched, evaluated and its first render
// asked for when DOMContentLoaded starts (module scripts run just before).
const firstPaint = () => {
  const paints = performance.getEntriesByType("paint");
  const paint = paints.find((e) => e.name === "first-contentful-paint") ?? paints[0];
  if (!paint) return null;
  const nav = performance.getEntriesByType("navigation")[0];
  return {
    sinceNavigation: paint.startTime,
    epoch: performance.timeOrigin + paint.startTime,
    interactive: nav?.domInteractive ?? null,
    evaluated: nav?.domContentLoadedEventStart ?? null,
  };
};

const program = pickProgram();
console.log(`program: ${describeProgram(program)}`);
const home = makeHome();
// The peer page: one line of text, nothing to load.
const server = createServer((req, res) =>
  res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>minimal</title><p>A minimal page."),
);
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
let app;
let exitCode = 0;

try {
  const sinceNavigation = [];
  const sinceStart = [];
  const steps = [];
  let r = null;
  let minimal = null;
  let mainModule = null;
  for (let i = 0; i < STARTS; i++) {
    app = await launchProgram(home, program);
    const s = app.session;
    // The page may be ready before it first paints.
    await s.waitFor(firstPaint, { timeoutMs: 60000, message: "the page's first paint" });
    const paint = await s.execute(firstPaint);
    sinceNavigation.push(paint.sinceNavigation);
    if (paint.interactive != null && paint.evaluated != null) steps.push(paint);
    if (app.pid) sinceStart.push(paint.epoch - processStartEpochMs(app.pid));
    if (i === 0) {
      r = await s.executeAsync(async (rounds) => {
        const ipc = window.__VELMOR_IPC__;
        for (let i = 0; i < 50; i++) await ipc.invoke("app_platform", {}); // warm up
        // The web view's clock is coarse (about 1 ms), so each sample is the
        // mean of ten calls made one after the other.
        const times = [];
        for (let i = 0; i < rounds / 10; i++) {
          const t0 = performance.now();
          for (let k = 0; k < 10; k++) await ipc.invoke("app_platform", {});
          times.push((performance.now() - t0) / 10);
        }
        times.sort((a, b) => a - b);
        return { median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)] };
      }, ROUNDS);
      if (!r.ok) throw new Error(r.error);
      // The first module as the program serves it, so the figure is that of the build measured.
      const main = await s.executeAsync(async () => {
        const src = document.querySelector('script[type="module"][src]')?.src;
        if (!src) return null;
        const bytes = new Uint8Array(await (await fetch(src)).arrayBuffer());
        const gzip = new Blob([bytes]).stream().pipeThrough(new CompressionStream("gzip"));
        return { name: src.slice(src.lastIndexOf("/") + 1), size: bytes.length, gzip: (await new Response(gzip).arrayBuffer()).byteLength };
      });
      if (!main.ok) throw new Error(main.error);
      mainModule = main.value;
      // The same web view, sent to a minimal page.
      await s.driver.get(`http://127.0.0.1:${server.address().port}/`);
      await s.waitFor(firstPaint, { message: "the minimal page's first paint" });
      minimal = await s.execute(firstPaint);
    }
    await app.close();
    app = null;
  }

  const bare = join(dirname(program.path), "minimal_window");
  const bareStarts = [];
  if (existsSync(bare)) {
    for (let i = 0; i < STARTS; i++) bareStarts.push(await minimalWindowStart(bare));
  }

  const v = r.value;
  console.log(`load average at the end: ${(await import("node:os")).loadavg().map((x) => x.toFixed(2)).join(" ")}`);
  console.log(
    `invoke round trip over ${ROUNDS} calls (samples of 10): median ${v.median.toFixed(3)} ms, p99 ${v.p99.toFixed(3)} ms (goal: median under 1 ms)`,
  );
  if (mainModule) {
    console.log(`main module ${mainModule.name}: ${(mainModule.size / 1024).toFixed(0)} KB, gzip ${(mainModule.gzip / 1024).toFixed(0)} KB`);
  }
  const nav = median(sinceNavigation);
  if (minimal) {
    console.log(
      `navigation to first paint, median of ${STARTS} starts: ${nav.toFixed(0)} ms; a minimal page in the same web view: ${minimal.sinceNavigation.toFixed(0)} ms; ratio ${(nav / minimal.sinceNavigation).toFixed(2)} (goal: at most 200 ms)`,
    );
  }
  if (steps.length) {
    const m = (f) => median(steps.map(f)).toFixed(0);
    console.log(
      `  of which, medians: document parsed ${m((p) => p.interactive)} ms; main module fetched and evaluated ${m((p) => p.evaluated - p.interactive)} ms; ` +
        `first render, its effects and the paint ${m((p) => p.sinceNavigation - p.evaluated)} ms`,
    );
  }
  if (sinceStart.length && bareStarts.length) {
    const ours = median(sinceStart);
    const theirs = median(bareStarts);
    console.log(
      `process start to first paint, median of ${STARTS} starts: ${ours.toFixed(0)} ms; a bare WebKitGTK window: ${theirs.toFixed(0)} ms; ratio ${(ours / theirs).toFixed(2)} (goal: at most 1.1)`,
    );
  } else {
    console.log(
      `process start to first paint: ${sinceStart.length ? `${median(sinceStart).toFixed(0)} ms` : "not measured (the program's process was not found)"}; ` +
        `a bare WebKitGTK window: ${bareStarts.length ? `${median(bareStarts).toFixed(0)} ms` : `not measured (${bare} is not built)`}`,
    );
  }
} catch (e) {
  console.error(String(e?.stack ?? e));
  exitCode = 1;
} finally {
  await app?.close();
  home.remove();
  server.close();
}
process.exit(exitCode);
