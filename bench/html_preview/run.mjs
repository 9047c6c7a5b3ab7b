#!/usr/bin/env node
// A keystroke in a 1 MB HTML file in split view, in the real window: key to
// the next painted frame for letters typed at a user's pace (goal: within
// one frame, 16.7 ms), and the longest frame while the preview takes the
// newer text 300 ms after the last key (the text travels to the host and the
// frame parses it in the page's own process).
//
//   scripts/with-display.sh node bench/html_preview/run.mjs [--binary PATH]
//
// The measurements are also written to bench/results/html_preview_<view>.json.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome } from "../../e2e/lib/app.mjs";
import { until } from "../../e2e/lib/until.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const argv = process.argv.slice(2);
const binary = argv.includes("--binary")
  ? argv[argv.indexOf("--binary") + 1]
  : [join(repo, "target/release/velmor"), join(repo, "target/debug/velmor")].find((p) => existsSync(p));
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const FRAME_MS = 16.7;
// "--view source" measures the same keys with no preview, the editor's own share.
const view = argv.includes("--view") ? argv[argv.indexOf("--view") + 1] : "split";

const home = makeHome();
let app;
function handOver(paths) {
  const child = spawn(binary, ["--automation", ...paths], { env: { ...process.env, ...home.env }, stdio: "ignore" });
  return new Promise((ok) => child.on("exit", ok));
}

try {
  // About 1 MB of ordinary markup: sections with headings, paragraphs and lists.
  const section = (i) =>
    `<section id="s${i}">\n  <h2>Section ${i}</h2>\n  <p>The quick brown fox jumps over the lazy dog, again and again, in paragraph ${i}.</p>\n  <ul><li>one</li><li>two</li><li>three</li></ul>\n</section>\n`;
  let body = "";
  for (let i = 0; body.length < 1024 * 1024; i++) body += section(i);
  const file = join(home.root, "big.html");
  writeFileSync(file, `<!doctype html>\n<html><head><title>Big</title></head><body>\n${body}</body></html>\n`);

  app = await launch(home, { program: binary });
  const s = app.session;
  await s.setTimeouts({ script: 120000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await handOver([file]);
  await s.waitFor(() => document.title === "big.html - Velmor" && !!window.__velmorHtmlView, { what: "the file", ms: 60000 });
  await s.waitFor(() => document.querySelector("iframe.html-preview-frame")?.getAttribute("src"), { what: "the preview", ms: 60000 });
  await s.execute((v) => window.__velmorHtmlView(v), view);
  await s.waitFor((v) => !!document.querySelector(`[data-html-view=${v}]`), { what: `the ${view} view`, ms: 60000 }, view);

  await s.execute(() => {
    window.__bench = { keys: [], frames: [], last: performance.now(), srcChanges: 0 };
    const tick = (t) => {
      window.__bench.frames.push({ at: t, ms: t - window.__bench.last });
      window.__bench.last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.addEventListener(
      "keydown",
      (e) => {
        const at = performance.now();
        if (e.key.length === 1) requestAnimationFrame((frame) => window.__bench.keys.push(frame - at));
      },
      true,
    );
    const frame = document.querySelector("iframe.html-preview-frame");
    if (frame) {
      new MutationObserver(() => {
        window.__bench.srcChanges++;
        window.__bench.lastSrcAt = performance.now();
      }).observe(frame, { attributes: true, attributeFilter: ["src"] });
    } else {
      // No preview: done once every key has painted.
      window.__bench.keysWanted = 7;
    }
    document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").focus();
  });
  const win = xdotool("search", "--onlyvisible", "--name", " - Velmor$").trim().split("\n")[0];
  xdotool("windowactivate", "--sync", win);
  xdotool("key", "--clearmodifiers", "ctrl+End");
  const typedAt = await s.execute(() => performance.now());
  // A word at a brisk user's pace (8 letters a second), then the preview's update.
  xdotool("type", "--delay", 125, "preview");
  const done = await until(
    () => s.execute(() => (window.__bench.srcChanges > 0 || (window.__bench.keysWanted && window.__bench.keys.length >= window.__bench.keysWanted) ? window.__bench : null)),
    { what: "the preview's update", ms: 60000 },
  );
  // A few frames after the new address, so the frame's parse is counted.
  await s.executeAsync(() => new Promise((r) => setTimeout(r, 0)).then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r))))));
  const after = await s.execute(() => window.__bench);
  const updateFrames = done.lastSrcAt ? after.frames.filter((f) => f.at >= done.lastSrcAt - 400).map((f) => f.ms) : [];

  const result = {
    binary,
    view,
    fileBytes: body.length,
    keyToFrameMs: { median: median(after.keys), worst: Math.max(...after.keys), count: after.keys.length },
    longestFrameDuringUpdateMs: updateFrames.length ? Math.max(...updateFrames) : null,
    typedAt,
    goals: { keyToFrameMs: FRAME_MS },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, `bench/results/html_preview_${view}.json`), JSON.stringify(result, null, 2) + "\n");
  const verdict = (v, goal) => (v !== null && v <= goal ? "within goal" : "OVER GOAL");
  console.log(
    `1 MB HTML in ${view} view, key to frame: median ${result.keyToFrameMs.median.toFixed(1)} ms, worst ${result.keyToFrameMs.worst.toFixed(1)} ms over ${result.keyToFrameMs.count} keys (goal ${FRAME_MS} ms, ${verdict(result.keyToFrameMs.worst, FRAME_MS)})`,
  );
  console.log(`longest frame while the preview takes the newer text: ${result.longestFrameDuringUpdateMs?.toFixed(1)} ms (reported, no goal)`);
} finally {
  await app?.close();
  await home.remove();
}
