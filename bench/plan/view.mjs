#!/usr/bin/env node
// The plan view in the real window, on the generated plan of 2,000 tasks:
//   - the first screen: "Open as Plan" pressed to the next frame (goal: 100 ms),
//     and to the end of that frame's style, layout and paint;
//   - the chart scrolled from top to bottom, 160 pixels a frame: the 95th
//     percentile of the frame times from requestAnimationFrame (goal: 16.7 ms);
//   - one character typed into a task name on screen, key to the next frame
//     (goal: 50 ms);
//   - a bar drag moved by one day: the pointer move to the frame that shows
//     the preview (goal: one frame, 16.7 ms).
//
//   scripts/with-display.sh node bench/plan/view.mjs [--binary PATH]
//
// The figures are also written to bench/results/plan-view.json.

import { spawn, spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, makeHome } from "../../e2e/lib/app.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const argv = process.argv.slice(2);
const binary = argv.includes("--binary")
  ? argv[argv.indexOf("--binary") + 1]
  : [join(repo, "target/release/velmor"), join(repo, "target/debug/velmor")].find((p) => existsSync(p));
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const build = spawnSync("npx", ["vite", "build", "--config", join(here, "vite.view.config.mjs")], { cwd: join(repo, "web"), stdio: "inherit" });
if (build.status !== 0) process.exit(build.status ?? 1);
const { largePlanNote } = await import(pathToFileURL(join(repo, "bench/results/plan-view/largePlanNote.mjs")).href);

const home = makeHome();
let app;
/** An async function run in the page; its answer, or the page's error thrown here. */
async function page(fn, ...args) {
  const r = await app.session.executeAsync(fn, ...args);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}
try {
  const note = join(home.root, "large-plan.md");
  writeFileSync(note, largePlanNote());
  app = await launch(home, { program: binary });
  const s = app.session;
  await s.setTimeouts({ script: 300000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  const child = spawn(binary, ["--automation", note], { env: { ...process.env, ...home.env }, stdio: "ignore" });
  await new Promise((ok) => child.on("exit", ok));
  await s.waitFor(() => !!document.querySelector("[data-testid=project-plan] .plan-row"), { what: "the plan view", ms: 60000 });

  const picker = await s.execute(() => {
    const i = document.createElement("input");
    i.type = "date";
    return { type: i.type, showPicker: typeof i.showPicker };
  });

  // 1. First screen, five times: Source, then "Open as Plan" to the next frame.
  const sync = await s.execute(() => {
    const t0 = performance.now();
    [...document.querySelectorAll(".plan-toolbar button")].find((b) => b.textContent === "Source").click();
    const t1 = performance.now();
    document.querySelector(".plan-source-bar button").click();
    return { toSource: t1 - t0, toPlan: performance.now() - t1, rows: document.querySelectorAll(".plan-task-pane .plan-row").length };
  });
  console.error(`# switching in one task: ${JSON.stringify(sync)}`);
  const firstScreen = [];
  const firstPainted = [];
  for (let i = 0; i < 5; i++) {
    await s.execute(() => [...document.querySelectorAll(".plan-toolbar button")].find((b) => b.textContent === "Source").click());
    await s.waitFor(() => !!document.querySelector(".plan-source-bar button"), { what: "the source view" });
    const r = await page(async () => {
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const t0 = performance.now();
      document.querySelector(".plan-source-bar button").click();
      const frame = await new Promise((ok) => requestAnimationFrame(ok));
      const rows = document.querySelectorAll(".plan-task-pane .plan-row").length;
      // A message posted from the frame's callback arrives once that frame's style, layout and paint are done.
      const painted = await new Promise((ok) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => ok(performance.now());
        channel.port2.postMessage(0);
      });
      return { ms: frame - t0, painted: painted - t0, rows, total: document.querySelector(".plan-grid-body")?.style.height };
    });
    firstScreen.push(r.ms);
    firstPainted.push(r.painted);
    if (i === 0) console.error(`# first screen draws ${r.rows} rows of a body ${r.total} high`);
  }

  // 2a. The floor of this window on this machine: the same scroll over a plain
  // box of the chart's size with a screenful of rectangles, nothing rendered by script.
  const floor = await page(async () => {
    const chart = document.querySelector(".plan-chart-pane");
    const box = chart.getBoundingClientRect();
    const host = document.createElement("div");
    host.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;overflow:scroll;z-index:99;background:#fff`;
    const inner = document.createElement("div");
    inner.style.cssText = `position:relative;width:${chart.scrollWidth}px;height:${chart.scrollHeight}px`;
    for (let i = 0; i < 2000; i++) {
      const r = document.createElement("div");
      r.style.cssText = `position:absolute;left:${(i * 37) % 3000}px;top:${i * 32 + 8}px;width:120px;height:16px;background:#e6f1fb;border:1px solid #185fa5;border-radius:4px`;
      inner.append(r);
    }
    host.append(inner);
    document.body.append(host);
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const frames = [];
    let last = performance.now();
    await new Promise((ok) => {
      const step = (t) => {
        frames.push(t - last);
        last = t;
        if (host.scrollTop + host.clientHeight >= host.scrollHeight - 1) return ok();
        host.scrollTop += 160;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    host.remove();
    return frames.slice(1);
  });

  // 2. The chart from top to bottom, 160 pixels a frame.
  const scroll = await page(async () => {
    const pane = document.querySelector(".plan-chart-pane");
    pane.scrollTop = 0;
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const frames = [];
    let last = performance.now();
    await new Promise((ok) => {
      const step = (t) => {
        frames.push(t - last);
        last = t;
        if (pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1) return ok();
        pane.scrollTop += 160;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    return { frames: frames.slice(1), bottomRow: document.querySelector(".plan-task-pane .plan-row:last-child")?.dataset.row, scrollTop: pane.scrollTop };
  });

  // 3. Letters typed into a task name on screen: key to the next frame.
  await s.execute(() => {
    window.__typing = [];
    window.__typed = [];
    let keyAt = 0;
    window.addEventListener(
      "keydown",
      (e) => {
        const at = performance.now();
        keyAt = at;
        if (e.key.length === 1) requestAnimationFrame((frame) => window.__typing.push(frame - at));
      },
      true,
    );
    // The input event's handlers (the view's own work for the key) end before this listener runs.
    window.addEventListener("input", () => window.__typed.push(performance.now() - keyAt));
    document.querySelector(".plan-chart-pane").scrollTop = 0;
  });
  // A cell shows plain text until it is pressed; the press makes it a field with the focus.
  await s.waitFor(() => !!document.querySelector('.plan-task-pane [data-row="3"] [data-col="task"] .plan-field'), { what: "a name on screen", ms: 120000 });
  await (await s.find('.plan-task-pane [data-row="3"] [data-col="task"] .plan-field')).click();
  await s.waitFor(() => document.activeElement === document.querySelector('.plan-task-pane [data-row="3"] [data-col="task"] input'), { what: "the name's field focused" });
  const win = xdotool("search", "--onlyvisible", "--name", " - Velmor$").trim().split("\n")[0];
  xdotool("windowactivate", "--sync", win);
  xdotool("key", "--clearmodifiers", "End");
  xdotool("type", "--delay", 120, "abcdefghij");
  const typing = await s.waitFor(() => window.__typing.length >= 10 && window.__typing, { what: "ten letters", ms: 120000 });
  const handled = await s.execute(() => window.__typed);
  console.error(`# typing: key to the end of its input handlers, median ${median(handled).toFixed(1)} ms`);

  // 4. A bar dragged one day at a time: pointer move to the frame that shows the preview.
  const drag = await page(async () => {
    const bar = [...document.querySelectorAll(".gantt-body .gantt-task .gantt-bar")][2];
    bar.scrollIntoView({ block: "center", inline: "center" });
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const task = bar.closest("[data-task-id]").dataset.taskId;
    const now = () => document.querySelector(`.gantt-body [data-task-id="${task}"] .gantt-bar`).getAttribute("x");
    const dayWidth = 16 * (document.querySelector(".plan-toolbar .plan-on")?.textContent === "Day" ? 30 / 16 : 1);
    const box = bar.getBoundingClientRect();
    const x0 = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    bar.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, clientX: x0, clientY: y, button: 0, pointerId: 1 }));
    const times = [];
    for (let i = 1; i <= 10; i++) {
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const before = now();
      const t0 = performance.now();
      window.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: x0 + i * dayWidth, clientY: y, pointerId: 1 }));
      let frame;
      for (;;) {
        frame = await new Promise((ok) => requestAnimationFrame(ok));
        if (now() !== before) break;
        if (frame - t0 > 1000) break;
      }
      times.push(frame - t0);
    }
    window.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, clientX: x0, clientY: y, pointerId: 1 }));
    return times;
  });

  const result = {
    binary,
    tasks: 2000,
    datePicker: picker,
    firstScreen: { medianMs: median(firstScreen), runs: firstScreen, goalMs: 100 },
    firstScreenPainted: { medianMs: median(firstPainted), runs: firstPainted },
    scroll: { frames: scroll.frames.length, p95Ms: p95(scroll.frames), medianMs: median(scroll.frames), goalMs: 16.7, bottomRow: scroll.bottomRow },
    scrollFloor: { frames: floor.length, p95Ms: p95(floor), medianMs: median(floor) },
    typing: { medianMs: median(typing), maxMs: Math.max(...typing), runs: typing, goalMs: 50 },
    dragPreview: { medianMs: median(drag), maxMs: Math.max(...drag), runs: drag, goalMs: 16.7 },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/plan-view.json"), JSON.stringify(result, null, 2) + "\n");
  const f = (n) => n.toFixed(1);
  console.log(`date input: type=${picker.type}, showPicker ${picker.showPicker}`);
  console.log(`first screen      median ${f(result.firstScreen.medianMs)} ms   (goal 100 ms)   runs ${firstScreen.map(f).join(", ")}`);
  console.log(`  ... painted     median ${f(result.firstScreenPainted.medianMs)} ms   runs ${firstPainted.map(f).join(", ")}   (that frame's style, layout and paint done)`);
  console.log(`scroll            p95 ${f(result.scroll.p95Ms)} ms, median ${f(result.scroll.medianMs)} ms over ${result.scroll.frames} frames   (goal 16.7 ms)`);
  console.log(`scroll, plain box p95 ${f(result.scrollFloor.p95Ms)} ms, median ${f(result.scrollFloor.medianMs)} ms   (this window's floor)`);
  console.log(`typing            median ${f(result.typing.medianMs)} ms, max ${f(result.typing.maxMs)} ms   (goal 50 ms)`);
  console.log(`drag preview      median ${f(result.dragPreview.medianMs)} ms, max ${f(result.dragPreview.maxMs)} ms   (goal 16.7 ms)`);
} finally {
  await app?.close();
  home.remove();
}
