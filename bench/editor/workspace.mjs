#!/usr/bin/env node
// Typing as the user feels it: keys sent to the program's window through the
// X server (never through WebDriver, which waits for each key to be handled
// and so hides keys queueing behind each other), into the real workspace
// (a vault in the sidebar, four tabs, the outline docked) and into the
// editor-alone benchmark page, in the same program and the same run.
//
//   scripts/with-display.sh node bench/editor/workspace.mjs [--binary PATH] [--note 50KB|5MB] [--mode live|source]
//
// --note and --mode narrow the run to one note or one mode (each may be
// given twice); by default every note is typed into in both modes.
//
// For a 50 KB and a 5 MB note, in live preview and in source: key to painted
// frame (median and 95th percentile) at 8 keys a second and slowly (each key
// once the one before is on screen and a moment has passed), the first three
// keys after the note is first shown, and the idle frame of the same display
// beside them. A key's time runs from the moment the runner starts sending
// it (the runner's clock, a millisecond or two before the X server has it) to the end of the first frame the page renders after
// handling it (the page's clock; both are the system's wall clock).
// The measurements are also written to bench/results/editor-workspace.json.

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { makeHome, repo } from "../../e2e/lib/app.mjs";
import { findFile } from "../../e2e/lib/folders.mjs";
import { launchProgram, median, programOrExit, recordFrames } from "../lib/window.mjs";
import { generateNote, typingOffset } from "./note.mjs";
import { buildPage, servePage } from "./page.mjs";

if (process.argv.includes("--help")) {
  console.log("usage: node bench/editor/workspace.mjs [--binary PATH] [--note 50KB|5MB]... [--mode live|source]...");
  process.exit(0);
}
const program = programOrExit();
const KEYS_FAST = 30;
const KEYS_SLOW = 12;
const FAST_GAP_MS = 125; // 8 keys a second
const SLOW_PAUSE_MS = 600;
const NOTES = [
  { label: "50 KB", bytes: 50 * 1024, file: "note-50k.md" },
  { label: "5 MB", bytes: 5 * 1024 * 1024, file: "note-5m.md" },
];
/** The values given after each `--name`, or all of `known` when none was. */
function picked(name, known) {
  const given = process.argv.flatMap((a, i) => (a === `--${name}` && process.argv[i + 1] ? [process.argv[i + 1].toLowerCase()] : []));
  if (given.length === 0) return known;
  const chosen = known.filter((k) => given.includes(String(k).toLowerCase().replace(/\s/g, "")));
  if (chosen.length !== given.length) {
    console.error(`--${name}: one of ${known.map((k) => String(k).replace(/\s/g, "")).join(", ")}`);
    process.exit(2);
  }
  return chosen;
}
const CHOSEN_NOTES = new Set(picked("note", NOTES.map((n) => n.label)));
const MODES = picked("mode", ["live", "source"]);
const GOALS = { aboveIdleMedianMs: 16.7, aboveIdleP95Ms: 33, firstKeyMs: 50, workspaceRatio: 1.2 };

const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const epoch = () => performance.timeOrigin + performance.now();
const round = (x) => (x === null || x === undefined ? null : Number(x.toFixed(1)));
const p95 = (v) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.ceil(v.length * 0.95) - 1)];
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });
const valueOf = (r) => {
  if (!r.ok) throw new Error(r.error);
  return r.value;
};

if (!buildPage()) process.exit(1);
const page = await servePage();

/**
 * Put into the page: every key press gets the end of the first frame
 * rendered after it was handled (an animation frame, then a message posted
 * from it, which runs once that frame's style, layout and paint are done).
 */
function installProbe() {
  const probe = { keys: [] };
  window.__keyProbe = probe;
  const now = () => performance.timeOrigin + performance.now();
  window.addEventListener(
    "keydown",
    (e) => {
      // A key the X server repeats because its release came late is the same press.
      if (e.repeat) return;
      const key = { handled: now(), painted: null };
      probe.keys.push(key);
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => (key.painted = now());
        channel.port2.postMessage(null);
      });
    },
    { capture: true },
  );
}

/** The window of the program, brought to the front so the X server's keys go to it. */
function focusWindow(pid) {
  const ids = xdotool("search", "--onlyvisible", "--pid", pid).trim().split("\n").filter(Boolean);
  if (ids.length === 0) throw new Error("the program's window was not found");
  xdotool("windowactivate", "--sync", ids[ids.length - 1]);
}

/**
 * Sends `count` keys, one every `gapMs` (or, with `slow`, each once the one
 * before is painted and `slow` ms have passed), and answers each key's time
 * from its sending to its painted frame.
 */
async function typeKeys(s, count, { gapMs = FAST_GAP_MS, slow = 0 } = {}) {
  const from = await s.execute(() => window.__keyProbe.keys.length);
  const sent = [];
  const start = epoch();
  for (let i = 0; i < count; i++) {
    if (slow) {
      await s.waitFor((n) => window.__keyProbe.keys.length >= n && window.__keyProbe.keys.at(-1).painted !== null, { what: `key ${i} on screen`, ms: 60000 }, from + i);
      await sleep(slow);
    } else {
      const due = start + i * gapMs - epoch();
      if (due > 0) await sleep(due);
    }
    // Timed from before xdotool starts: it returns only after the key's
    // release, by which time the page may have painted the letter. The
    // figure then holds xdotool's own start, a millisecond or two.
    sent.push(epoch());
    xdotool("key", "x");
  }
  await s.waitFor(
    (n) => window.__keyProbe.keys.length >= n && window.__keyProbe.keys.slice(-1)[0].painted !== null && window.__keyProbe.keys.every((k) => k.painted !== null),
    { what: `${count} keys on screen`, ms: 120000 },
    from + count,
  );
  const keys = await s.execute((f) => window.__keyProbe.keys.slice(f), from);
  if (keys.length !== count) throw new Error(`${count} keys sent, ${keys.length} heard`);
  return keys.map((k, i) => k.painted - sent[i]);
}

function summary(times) {
  return { medianMs: round(median(times)), p95Ms: round(p95(times)), maxMs: round(Math.max(...times)) };
}

/** The idle frame: the median length of the frames drawn while nothing happens, over a second. */
async function idleFrame(s) {
  const take = await recordFrames(s);
  await sleep(1500);
  const frames = (await take({ stop: true })).slice(2);
  return round(median(frames));
}

/** The three rows of one mode: the first keys (when asked), at 8 a second, and slowly. */
async function typingRows(s, firstKeys) {
  const row = {};
  if (firstKeys) row.firstThreeKeysMs = (await typeKeys(s, 3)).map(round);
  await sleep(1000);
  row.fast = summary(await typeKeys(s, KEYS_FAST));
  await sleep(2000); // deferred work of the burst (counts, outline, session) done before the slow keys
  row.slow = summary(await typeKeys(s, KEYS_SLOW, { slow: SLOW_PAUSE_MS }));
  return row;
}

/** The workspace's home: a vault of notes, a session of four tabs (a small note active), the outline pinned open. */
function makeWorkspace(home) {
  const vault = join(home.root, "vault");
  mkdirSync(join(vault, "projects"), { recursive: true });
  const small = (i) => `# Small note ${i}\n\nA few lines of text with **bold** and a [link](https://example.org).\n\n- one\n- two\n`;
  for (let i = 0; i < 20; i++) writeFileSync(join(vault, i % 2 ? "projects" : "", `small-${i}.md`), small(i));
  const tab = (id, name) => {
    const path = join(vault, name);
    const content = readFileSync(path, "utf8");
    return { id, name, path, content, savedContent: content, diskMtime: null, diskSize: null };
  };
  const notes = NOTES.map((n) => {
    const text = generateNote(n.bytes);
    writeFileSync(join(vault, n.file), text);
    return { ...n, text, line: text.slice(0, typingOffset(text.length)).split("\n").length };
  });
  const tabs = [tab("t0", "small-0.md"), ...notes.map((n, i) => tab(`t${i + 1}`, n.file)), tab("t9", "small-2.md")];
  const doc = { version: 2, tabs, activeTabId: "t0", vaults: [{ id: "v1", name: "vault", path: vault, colorHue: 200, addedAt: 0 }], activeVaultId: "v1", recentFiles: [], untitledCounter: 1 };
  return { doc, notes };
}

async function ready(s) {
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness", ms: 120000 });
}

const home = makeHome();
const result = { binary: program.path, build: program.build, loadBefore: load(), goals: GOALS, workspace: {}, editorAlone: {} };
let app;
let exitCode = 0;
try {
  const { doc, notes } = makeWorkspace(home);
  // The session and the outline's settings, written through a first start.
  app = await launchProgram(home, program);
  await ready(app.session);
  await app.session.setTimeouts({ script: 120000 });
  await app.session.invoke("save_session", { __bytes: [...Buffer.from(JSON.stringify(doc))] });
  await app.session.execute(() => {
    localStorage.setItem("velmor.outline.pinned", "true");
    localStorage.setItem("velmor.outline.open", "true");
  });
  await app.close();
  app = null;
  writeFileSync(findFile(home.root, "session.json"), JSON.stringify(doc));

  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 120000 });
  await ready(s);
  await s.waitFor(() => !!document.querySelector(".outline-panel--docked") && document.querySelectorAll("[role=tab]").length >= 4, { what: "the docked outline and the tabs", ms: 60000 });
  await s.execute(installProbe);
  focusWindow(app.pid);
  result.workspace.idleFrameMs = await idleFrame(s);
  console.log(`workspace idle frame: ${result.workspace.idleFrameMs} ms (load ${load()})`);

  const typed = notes.filter((n) => CHOSEN_NOTES.has(n.label));
  for (const note of typed) {
    if (MODES[0] !== "live") await s.execute((m) => window.__velmorSetMode(m), MODES[0]);
    // The note shown for the first time, the caret where the keys go.
    await s.click(await s.find(`[role=tab][data-tab-id="${doc.tabs.find((t) => t.name === note.file).id}"]`));
    await s.waitFor((name) => document.querySelector("[role=tab][aria-selected=true]")?.textContent.includes(name) && !!document.querySelector("[data-tab-pane]:not([hidden]) .cm-content"), { what: `${note.file} shown`, ms: 120000 }, note.file);
    await s.execute((line) => window.__velmorEditor().focusLine(line), note.line);
    valueOf(await s.executeAsync(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)))));
    focusWindow(app.pid);
    const rows = {};
    for (const [i, mode] of MODES.entries()) {
      if (i > 0) {
        await s.execute((m) => window.__velmorSetMode(m), mode);
        await sleep(1500);
      }
      rows[mode] = await typingRows(s, i === 0);
    }
    await s.execute(() => window.__velmorSetMode("live"));
    await sleep(1500);
    result.workspace[note.label] = rows;
    console.log(`workspace, ${note.label}: done (load ${load()})`);
  }

  // The editor alone, in the same program, on the same display.
  for (const note of typed) {
    const rows = {};
    for (const [i, mode] of MODES.entries()) {
      await s.driver.get(`${page.url}?mode=${mode}&note=big&bytes=${note.bytes}`);
      await s.waitFor(() => !!window.__velmorBench, { ms: 120000, what: "the editor page" });
      await s.execute(installProbe);
      focusWindow(app.pid);
      if (i === 0 && note === typed[0]) result.editorAlone.idleFrameMs = await idleFrame(s);
      rows[mode] = await typingRows(s, i === 0);
    }
    result.editorAlone[note.label] = rows;
    console.log(`editor alone, ${note.label}: done (load ${load()})`);
  }
  result.loadAfter = load();
  report(result);
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/editor-workspace.json"), JSON.stringify(result, null, 2) + "\n");
} catch (e) {
  console.error(String(e?.stack ?? e));
  exitCode = 1;
} finally {
  await app?.close();
  home.remove();
  page.close();
}
process.exit(exitCode);

function report(r) {
  const verdict = (ok) => (ok ? "within goal" : "OVER GOAL");
  const idle = r.workspace.idleFrameMs;
  console.log(`\nload average ${r.loadBefore} before, ${r.loadAfter} after; idle frame: workspace ${idle} ms, editor alone ${r.editorAlone.idleFrameMs} ms`);
  for (const { label } of NOTES.filter((n) => CHOSEN_NOTES.has(n.label))) {
    for (const mode of MODES) {
      const w = r.workspace[label][mode];
      const e = r.editorAlone[label][mode];
      console.log(`${label}, ${mode}:`);
      for (const [name, key] of [["8 keys/s", "fast"], ["slowly", "slow"]]) {
        const above = { median: round(w[key].medianMs - idle), p95: round(w[key].p95Ms - idle) };
        const ratio = round(w[key].medianMs / e[key].medianMs);
        const goals =
          mode === "live" && key === "fast"
            ? ` (goals ${GOALS.aboveIdleMedianMs} / ${GOALS.aboveIdleP95Ms} ms above idle: ${verdict(above.median <= GOALS.aboveIdleMedianMs)} / ${verdict(above.p95 <= GOALS.aboveIdleP95Ms)})`
            : "";
        console.log(
          `  ${name}: workspace median ${w[key].medianMs} ms, p95 ${w[key].p95Ms}, max ${w[key].maxMs} (${above.median} / ${above.p95} above idle)${goals}; editor alone median ${e[key].medianMs}, p95 ${e[key].p95Ms}; workspace / editor alone ${ratio} (goal ${GOALS.workspaceRatio}, ${verdict(ratio <= GOALS.workspaceRatio)})`,
        );
      }
      if (w.firstThreeKeysMs) {
        console.log(`  first three keys after opening: workspace ${w.firstThreeKeysMs.join(", ")} ms (goal ${GOALS.firstKeyMs} ms, ${verdict(Math.max(...w.firstThreeKeysMs) <= GOALS.firstKeyMs)}); editor alone ${e.firstThreeKeysMs.join(", ")} ms`);
      }
    }
  }
}
