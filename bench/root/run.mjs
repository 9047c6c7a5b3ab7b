#!/usr/bin/env node
// Saving and the outside-change check in the real window, beside the bare
// write they are built on:
//   - Ctrl+S of a 5 MB note, key to "Saved", against "write_text_file" of
//     the same text alone (goal: within 1.5 times);
//   - letters typed while that save runs: key to the next painted frame
//     (goal: within one frame, 16 ms);
//   - the check of 50 open notes on a window focus: its span (goal: under
//     100 ms) and the longest frame meanwhile (goal: 16 ms).
//
//   scripts/with-display.sh node bench/root/run.mjs [--binary PATH]
//
// The measurements are also written to bench/results/root.json.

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

const home = makeHome();
let app;
function handOver(paths) {
  const child = spawn(binary, ["--automation", ...paths], { env: { ...process.env, ...home.env }, stdio: "ignore" });
  return new Promise((ok) => child.on("exit", ok));
}

try {
  const line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
  const note = join(home.root, "five.md");
  writeFileSync(note, line.repeat(Math.ceil((5 * 1024 * 1024) / line.length)));
  app = await launch(home, { program: binary });
  const s = app.session;
  await s.setTimeouts({ script: 120000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await handOver([note]);
  await s.waitFor(() => document.title === "five.md - Velmor", { what: "the note", ms: 60000 });

  console.error("# note open");
  // The bare write, three times, of the very text the save will write.
  const bare = [];
  for (let i = 0; i < 3; i++) {
    const r = await s.executeAsync(async (path) => {
      const text = await window.__VELMOR_IPC__.invoke("read_text_file", { path });
      const t0 = performance.now();
      await window.__VELMOR_IPC__.invoke("write_text_file", { path: path + ".copy", content: text + "x" });
      return performance.now() - t0;
    }, note);
    bare.push(r.value);
  }

  console.error(`# bare writes: ${bare.map((b) => b.toFixed(0)).join(", ")} ms`);
  // Key timestamps and the frame that follows each key, and the moment "Saved" shows.
  await s.execute(() => {
    window.__bench = { keys: [], saved: null, saveKey: null };
    window.addEventListener(
      "keydown",
      (e) => {
        const at = performance.now();
        if (e.ctrlKey && e.key === "s") window.__bench.saveKey = at;
        else if (e.key.length === 1) requestAnimationFrame((frame) => window.__bench.keys.push(frame - at));
      },
      true,
    );
    new MutationObserver(() => {
      if (window.__bench.saved === null && document.querySelector("[data-testid=status]").textContent === "Saved five.md") window.__bench.saved = performance.now();
    }).observe(document.querySelector("[data-testid=status]"), { childList: true, characterData: true, subtree: true });
    document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").focus();
  });
  const win = xdotool("search", "--onlyvisible", "--name", " - Velmor$").trim().split("\n")[0];
  xdotool("windowactivate", "--sync", win);
  xdotool("key", "--clearmodifiers", "ctrl+End");
  xdotool("type", "--delay", 20, "a");
  xdotool("key", "--clearmodifiers", "ctrl+s");
  xdotool("type", "--delay", 20, "typing during the save");
  const saved = await until(() => s.execute(() => window.__bench.saved !== null && window.__bench), { what: "Saved", ms: 60000 });
  const saveMs = saved.saved - saved.saveKey;
  const keyToFrame = saved.keys;

  console.error(`# save: ${saveMs.toFixed(0)} ms`);
  // 50 open notes, and one focus of the window.
  const paths = [];
  for (let i = 0; i < 50; i++) {
    const p = join(home.root, `n${i}.md`);
    writeFileSync(p, `# note ${i}\n\n${line.repeat(20)}`);
    paths.push(p);
  }
  await handOver(paths);
  await s.waitFor(() => document.querySelectorAll("[role=tab]").length >= 52, { what: "50 notes", ms: 120000 });
  // One note changes on disk behind the program's back: the check's span is
  // the focus to its notice on screen, which waits for that note's stat.
  writeFileSync(paths.at(-1), "changed elsewhere\n");
  const check = await s.executeAsync(async () => {
    const frames = [];
    let last = performance.now();
    let running = true;
    const tick = (t) => {
      frames.push(t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // A few quiet frames first, so the longest frame is the check's own.
    await new Promise((r) => {
      const quiet = () => (frames.length >= 5 ? r() : requestAnimationFrame(quiet));
      quiet();
    });
    const t0 = performance.now();
    const shown = new Promise((r) => {
      const seen = () => document.querySelector(".file-changed");
      if (seen()) return r(performance.now());
      const watch = new MutationObserver(() => {
        if (seen()) {
          watch.disconnect();
          r(performance.now());
        }
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    window.dispatchEvent(new Event("focus"));
    const at = await shown;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    running = false;
    const during = frames.slice(5);
    return { spanMs: at - t0, longestFrameMs: during.length ? Math.max(...during) : null };
  });

  const result = {
    binary,
    noteBytes: 5 * 1024 * 1024,
    bareWriteMs: median(bare),
    saveMs,
    saveRatio: saveMs / median(bare),
    keyToFrameMs: { median: median(keyToFrame), worst: Math.max(...keyToFrame), count: keyToFrame.length },
    focusCheck: check.value,
    goals: { saveRatio: 1.5, keyToFrameMs: 16, focusCheckMs: 100, frameMs: 16 },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/root.json"), JSON.stringify(result, null, 2) + "\n");
  const verdict = (v, goal) => (v !== null && v <= goal ? "within goal" : "OVER GOAL");
  console.log(`write_text_file alone: ${result.bareWriteMs.toFixed(0)} ms; Ctrl+S to "Saved": ${saveMs.toFixed(0)} ms (${result.saveRatio.toFixed(2)}x, goal 1.5x, ${verdict(result.saveRatio, 1.5)})`);
  console.log(`keys typed during the save, key to frame: median ${result.keyToFrameMs.median.toFixed(1)} ms, worst ${result.keyToFrameMs.worst.toFixed(1)} ms (goal 16 ms, ${verdict(result.keyToFrameMs.worst, 16)})`);
  const f = result.focusCheck ?? {};
  console.log(`focus check of 50 notes, one changed on disk: focus to its notice ${f.spanMs === null ? "unknown" : f.spanMs.toFixed(0) + " ms"} (goal 100 ms, ${verdict(f.spanMs, 100)}); longest frame ${f.longestFrameMs?.toFixed(1)} ms (goal 16 ms, ${verdict(f.longestFrameMs, 16)})`);
} finally {
  await app?.close();
  home.remove();
}
