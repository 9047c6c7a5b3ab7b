#!/usr/bin/env node
// Tabs in the real window, with a stored session of 50 Markdown notes
// (20 to 180 KB each, 5 MB in all):
//   - the start: from the process's start to the first frame after the active
//     note was painted (the page marks that frame), beside a start without a
//     session (goal: at most 100 ms later) and a bare WebKitGTK window (goal:
//     at most 2 times), and from navigation (goal: 200 ms);
//   - Ctrl+Tab through all 50 once (each tab shown for the first time; goal:
//     50 ms from key to frame) and again (goal: median within one frame,
//     16 ms; worst 33 ms);
//   - Ctrl+Shift+Tab and Ctrl+Tab among the last five tabs shown (goal: median
//     within one frame, 16 ms);
//   - the web process's memory (PSS) with one tab shown and with all 50
//     shown, each once it stops falling (goal: at most 1.5 times);
//   - typing while the window's own save of the session runs: words typed
//     at 8 keys a second, each after a pause just longer than the save's
//     wait, so its first letters come while that save is on its way; key to
//     the next frame for the keys during a save, beside the keys of the same
//     run outside one and the idle frame (goal: 16 ms).
//
//   scripts/with-display.sh node bench/tabs/run.mjs [--binary PATH] [--start | --typing] [--runs N] [--trace]
//
// --start measures the start alone; --typing the typing alone; --runs
// takes each kind of start N times (their medians are given); --trace
// prints where the time from navigation to the painted note went: the
// page's own steps and marks, and the chunks it had asked for by then.
//
// The measurements are also written to bench/results/tabs.json.

import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, join } from "node:path";
import { makeHome, repo } from "../../e2e/lib/app.mjs";
import { findFile } from "../../e2e/lib/folders.mjs";
import { describeProgram, launchProgram, median, minimalWindowStart, pickProgram, processStartEpochMs } from "../lib/window.mjs";

// The page's own mark (web/src/app/EditorPanes.tsx).
const FIRST_NOTE_MARK = "velmor:first-note-painted";

const program = pickProgram();
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });
const valueOf = (r) => {
  if (!r.ok) throw new Error(r.error);
  return r.value;
};
const NOTES = 50;
const runsAt = process.argv.indexOf("--runs");
const RUNS = runsAt >= 0 ? Math.max(1, Math.floor(Number(process.argv[runsAt + 1])) || 1) : 1;

/** The summed PSS, in MiB, of the web processes the program started (its children named WebKitWebProces…). */
function webProcessPssMiB(parent) {
  let kib = 0;
  let found = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== parent || !name.startsWith("WebKitWebProces")) continue;
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${entry}/smaps_rollup`, "utf8"));
      if (pss) {
        kib += Number(pss[1]);
        found++;
      }
    } catch {
      // A process that ended meanwhile.
    }
  }
  if (!found) throw new Error("no web process of the program was found");
  return kib / 1024;
}

/**
 * The web processes' PSS once the page has been left alone: memory freed by
 * the page goes back to the system only after its collector has run, so it
 * is read each second until it stops falling, for at most 20 s.
 */
async function settledPssMiB(parent) {
  let low = webProcessPssMiB(parent);
  for (let i = 0; i < 20; i++) {
    await new Promise((done) => setTimeout(done, 1000));
    const now = webProcessPssMiB(parent);
    if (now > low - 1) return Math.min(low, now);
    low = now;
  }
  return low;
}

/** A Markdown note of about `bytes` bytes: headings, paragraphs, a list and a table now and then. */
function noteText(i, bytes) {
  const parts = [`# Note ${i}\n\n`];
  let size = parts[0].length;
  for (let s = 1; size < bytes; s++) {
    const section =
      `## Section ${s}\n\n` +
      "The quick brown fox jumps over the lazy dog, and *again* it jumps, with `code` and a [link](https://example.org).\n\n" +
      "- first item\n- second item with **bold**\n- third item\n\n" +
      (s % 4 === 0 ? "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n\n" : "");
    parts.push(section);
    size += section.length;
  }
  return parts.join("");
}

/** The session document of 50 notes written beside it; the first note active. */
function makeSession(home) {
  const tabs = [];
  let total = 0;
  for (let i = 0; i < NOTES; i++) {
    const bytes = Math.round(20 * 1024 + ((160 * 1024) * i) / (NOTES - 1));
    const content = noteText(i, bytes);
    const path = join(home.root, `note-${String(i).padStart(2, "0")}.md`);
    writeFileSync(path, content);
    total += content.length;
    tabs.push({ id: `t${i}`, name: `note-${String(i).padStart(2, "0")}.md`, path, content, savedContent: content, diskMtime: null, diskSize: null });
  }
  return { doc: { version: 2, tabs, activeTabId: "t0", vaults: [], activeVaultId: null, recentFiles: [], untitledCounter: 1 }, total };
}

async function ready(s) {
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness", ms: 60000 });
}

/**
 * From navigation to the first frame whose active pane shows `text` (any
 * editor content for an empty one). The watch starts as soon as the page
 * can be reached; when the note is already on screen then, that moment
 * is an upper bound, and is said so.
 */
async function firstNotePaint(s, text) {
  return valueOf(
    await s.executeAsync(
      (text) =>
        new Promise((resolve) => {
          const shown = () => {
            const content = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
            return !!content && (text === "" || content.textContent.includes(text));
          };
          const early = shown();
          const look = () => {
            if (!shown()) return requestAnimationFrame(look);
            // The frame after the one that found it has painted it.
            requestAnimationFrame((t) => resolve({ ms: t, upperBound: early }));
          };
          look();
        }),
      text,
    ),
  );
}

/**
 * From the process's start to the first frame after the first note was
 * painted: the page marks that frame itself, so the time holds however late
 * the driver first reaches the page.
 */
async function startTime(home, text) {
  const app = await launchProgram(home, program);
  try {
    await firstNotePaint(app.session, text);
    // The page marks its frame two frames after the pane's effect ran; on a busy machine that can come after this look.
    await app.session.waitFor((name) => performance.getEntriesByName(name).length > 0, { what: `the page's ${FIRST_NOTE_MARK} mark`, ms: 30000 }, FIRST_NOTE_MARK);
    const mark = await app.session.execute(
      (name) => {
        const m = performance.getEntriesByName(name)[0];
        return m ? { epoch: performance.timeOrigin + m.startTime, sinceNavigation: m.startTime } : null;
      },
      FIRST_NOTE_MARK,
    );
    if (!mark) throw new Error(`the page made no ${FIRST_NOTE_MARK} mark`);
    if (!app.pid) throw new Error("the program's process was not found");
    const ms = mark.epoch - processStartEpochMs(app.pid);
    return { ms, sinceNavigation: mark.sinceNavigation, navigationAfterStart: ms - mark.sinceNavigation, timeline: await pageTimeline(app.session, mark.sinceNavigation) };
  } finally {
    await app.close();
  }
}


// The window's wait after the last change before it saves the session
// (web/src/tabs/sessionKeeper.ts).
const SESSION_SAVE_DELAY_MS = 1500;
const TYPING_ROUNDS = 10;
const KEY_GAP_MS = 125;

/**
 * Words typed at 8 keys a second into the active note, each word after a
 * pause just longer than the session's wait: the window's own save then
 * starts, and the next word's letters come while it is on its way, as when
 * one goes on typing after a moment's thought. Each key is sent on its own
 * at its time (a key typed during a hold waits in the window, as a person's
 * would, and its time counts). A save is seen from the page's request to
 * the core leaving until its answer; a key counts as during a save when it
 * was pressed then. (Counting every key whose wait meets a save would pick
 * the slow keys of a busy machine: the longer a key waits, the likelier it
 * meets one.)
 */
async function typeWhileSaving(s) {
  await s.execute(() => {
    const bench = (window.__bench ??= {});
    bench.keys = [];
    bench.saves = [];
    bench.lastRequest = performance.now();
    // The page's requests to the core go out through fetch; only those that write the session are marked.
    const send = window.fetch;
    window.fetch = function (url, init) {
      const call = /\/(save_session(?:_pieces)?)\?/.exec(String(url));
      const body = init?.body;
      // Pieces handed over ahead of a save write nothing.
      const ahead = call && body instanceof Uint8Array && new TextDecoder().decode(body.subarray(0, 80)).includes('"stage":true');
      const answer = send.apply(this, arguments);
      if (call) bench.lastRequest = performance.now();
      if (call && !ahead) {
        const save = { start: performance.now(), end: Infinity, bytes: body?.length ?? 0 };
        bench.saves.push(save);
        answer.finally(() => (save.end = performance.now()));
      }
      return answer;
    };
    window.addEventListener(
      "keydown",
      (e) => {
        if (e.key.length !== 1 || e.ctrlKey) return;
        // The press's own time, which waits in the window count; but never later than the page hearing it
        // (on this display the two clocks can part by tens of milliseconds).
        const at = Math.min(e.timeStamp, performance.now());
        // When the frame's callbacks run: its start can come before the key was heard.
        requestAnimationFrame(() => bench.keys.push({ at, frame: performance.now() }));
      },
      true,
    );
    document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").focus();
  });
  xdotool("key", "--clearmodifiers", "ctrl+End");
  // Whatever the window still sends after its start (a save, the notes handed to the core ahead) is done first.
  await s.waitFor(() => performance.now() - window.__bench.lastRequest > 1000 && !window.__bench.saves.some((v) => v.end === Infinity), { what: "the session quiet", ms: 60000 });
  await s.execute(() => (window.__bench.saves.length = 0));
  const idle = await s.executeAsync(
    () =>
      new Promise((done) => {
        const gaps = [];
        let last = null;
        const tick = (t) => {
          if (last !== null) gaps.push(t - last);
          last = t;
          if (gaps.length < 60) requestAnimationFrame(tick);
          else done(gaps);
        };
        requestAnimationFrame(tick);
      }),
  );
  const press = (key) => new Promise((done) => execFile("xdotool", ["key", "--clearmodifiers", key], () => done()));
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const word = ["t", "y", "p", "e", "d", "space"];
  for (let r = 0; r < TYPING_ROUNDS; r++) {
    const start = performance.now();
    for (let i = 0; i < word.length; i++) {
      await sleep(start + i * KEY_GAP_MS - performance.now());
      await press(word[i]);
    }
    // The save starts a moment before the next word.
    await sleep(SESSION_SAVE_DELAY_MS + 60);
  }
  await s.waitFor(() => window.__bench.saves.every((save) => save.end !== Infinity), { what: "the last save", ms: 60000 });
  const { keys, saves } = await s.execute(() => ({ keys: window.__bench.keys, saves: window.__bench.saves.map((v) => ({ ...v, end: v.end })) }));
  const rows = keys.map((k) => ({ ms: k.frame - k.at, saving: saves.some((v) => k.at >= v.start && k.at <= v.end) }));
  return { rows, saves: saves.length, saveBytes: saves.map((v) => v.bytes), idleFrameMs: median(valueOf(idle)) };
}

/** The typing row's figures and their line. */
function typingRow(typing) {
  const keyMs = typing.rows.map((k) => k.ms);
  const during = typing.rows.filter((k) => k.saving).map((k) => k.ms);
  const outside = typing.rows.filter((k) => !k.saving).map((k) => k.ms);
  const sorted = [...keyMs].sort((a, b) => a - b);
  const figures = {
    median: median(keyMs),
    p95: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))],
    worst: Math.max(...keyMs),
    keys: keyMs.length,
    whileSaving: during.length,
    medianWhileSaving: during.length ? median(during) : null,
    worstWhileSaving: during.length ? Math.max(...during) : null,
    medianOutside: outside.length ? median(outside) : null,
    worstOutside: outside.length ? Math.max(...outside) : null,
    saves: typing.saves,
    medianSaveBytes: typing.saveBytes.length ? median(typing.saveBytes) : null,
    idleFrameMs: typing.idleFrameMs,
  };
  const ms = (v) => (v === null ? "-" : v.toFixed(1));
  const verdict = figures.worstWhileSaving === null ? "no key met a save" : figures.worstWhileSaving <= 16 ? "within goal" : "OVER GOAL";
  const line =
    `typing while the session is saved (8 keys/s, ${figures.saves} saves of median ${((figures.medianSaveBytes ?? 0) / 1024).toFixed(0)} KiB sent): ` +
    `${figures.whileSaving} of ${figures.keys} keys during a save, key to frame median ${ms(figures.medianWhileSaving)} ms, worst ${ms(figures.worstWhileSaving)} ms (goal 16: ${verdict}); ` +
    `the other keys median ${ms(figures.medianOutside)} ms, worst ${ms(figures.worstOutside)} ms; all keys p95 ${ms(figures.p95)} ms; idle frame ${ms(figures.idleFrameMs)} ms`;
  return { figures, line };
}

/**
 * Where the time from navigation to the painted note went, as the page saw
 * it: the document's own steps, its first paint and the marks it made (the
 * start's steps, web/src/platform/startMarks.ts), up to the painted note.
 */
async function pageTimeline(s, until) {
  return s.execute((until) => {
    const rows = [];
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) {
      for (const k of ["responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"]) if (nav[k]) rows.push({ at: nav[k], what: `document ${k}` });
    }
    for (const p of performance.getEntriesByType("paint")) rows.push({ at: p.startTime, what: p.name });
    for (const m of performance.getEntriesByType("mark")) if (m.startTime <= until + 1) rows.push({ at: m.startTime, what: `mark ${m.name}` });
    rows.sort((a, b) => a.at - b.at);
    // This web view keeps no timing of its own scheme's files: the chunks
    // the page asked for by then are told by the links its loader added.
    const chunks = [...document.querySelectorAll("link[rel=modulepreload], script[src]")].map((l) => new URL(l.href || l.src).pathname.replace(/^\/assets\//, ""));
    rows.push({ at: until, what: `chunks asked for: ${chunks.join(" ")}` });
    return rows;
  }, until);
}

function printTimeline(title, t) {
  console.log(`${title}: the page's navigation began ${t.navigationAfterStart.toFixed(0)} ms after the process started`);
  for (const r of t.timeline) {
    console.log(`  ${r.at.toFixed(0).padStart(6)} ${r.what}`);
  }
}

const homes = [];
try {
  const typingOnly = process.argv.includes("--typing");
  // The stored session: written once through the core, then in its file.
  const home = makeHome();
  homes.push(home);
  const { doc, total } = makeSession(home);
  {
    const app = await launchProgram(home, program);
    try {
      await ready(app.session);
      await app.session.setTimeouts({ script: 120000 });
      valueOf(await app.session.executeAsync((text) => window.__VELMOR_IPC__.invoke("save_session", new TextEncoder().encode(text)), JSON.stringify(doc)));
    } finally {
      await app.close();
    }
  }
  if (typingOnly) {
    const app = await launchProgram(home, program);
    let typing;
    try {
      const s = app.session;
      await s.setTimeouts({ script: 120000 });
      await ready(s);
      await firstNotePaint(s, "# Note 0");
      const win = xdotool("search", "--onlyvisible", "--name", " - Velmor$").trim().split("\n")[0];
      xdotool("windowactivate", "--sync", win);
      typing = await typeWhileSaving(s);
    } finally {
      await app.close();
    }
    console.log(`program: ${describeProgram(program)}`);
    console.log(`load average: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
    console.log(typingRow(typing).line);
    process.exit(0);
  }
  const sessionFile = findFile(home.root, "session.json");
  // Each kind of start RUNS times, in turn, each from the same files: a
  // start now and then is slowed by whatever else the machine does, and the
  // median run stands for the kind.
  const starts = { withoutSession: [], withSession: [], wholeFirst: [] };
  for (let run = 0; run < RUNS; run++) {
    // A start without a session, from a profile that never ran.
    const fresh = makeHome();
    homes.push(fresh);
    starts.withoutSession.push(await startTime(fresh, ""));
    writeFileSync(sessionFile, JSON.stringify(doc));
    starts.withSession.push(await startTime(home, "# Note 0"));
    // The peer: the same notes in a document that names no active tab, which
    // the window can only start from whole (the first tab then shows).
    writeFileSync(sessionFile, JSON.stringify({ ...doc, activeTabId: "none" }));
    starts.wholeFirst.push(await startTime(home, "# Note 0"));
    writeFileSync(sessionFile, JSON.stringify(doc));
    console.error(
      `# run ${run + 1}: without a session ${starts.withoutSession[run].ms.toFixed(0)} ms, with ${NOTES} notes (${(total / 1024 / 1024).toFixed(1)} MB) ${starts.withSession[run].ms.toFixed(0)} ms, the whole document first ${starts.wholeFirst[run].ms.toFixed(0)} ms`,
    );
  }
  const medianRun = (list) => [...list].sort((a, b) => a.ms - b.ms)[Math.floor((list.length - 1) / 2)];
  const withoutSession = medianRun(starts.withoutSession);
  const withSession = medianRun(starts.withSession);
  const wholeFirst = medianRun(starts.wholeFirst);
  const navigationToNote = median(starts.withSession.map((r) => r.sinceNavigation));
  const minimal = join(dirname(program.path), "minimal_window");
  const bareStarts = [];
  if (existsSync(minimal)) for (let i = 0; i < 3; i++) bareStarts.push(await minimalWindowStart(minimal));
  const bareMs = bareStarts.length ? median(bareStarts) : null;
  const startRows = {
    withoutSession: withoutSession.ms,
    withSession: withSession.ms,
    later: withSession.ms - withoutSession.ms,
    navigationToNoteMs: navigationToNote,
    wholeDocumentFirst: wholeFirst.ms,
    wholeDocumentFirstNavigationMs: wholeFirst.sinceNavigation,
    bareWindow: bareMs,
    ratioToBare: bareMs ? withSession.ms / bareMs : null,
  };
  const verdict = (v, goal) => (v <= goal ? "within goal" : "OVER GOAL");
  const printStart = () => {
    console.log(`load average: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
    if (RUNS > 1) console.log(`starts: the median of ${RUNS} runs of each kind`);
    console.log(`start, process start to the first frame after the active note was painted: ${withSession.ms.toFixed(0)} ms with ${NOTES} notes, ${withoutSession.ms.toFixed(0)} ms without; ${startRows.later.toFixed(0)} ms later (goal 100: ${verdict(startRows.later, 100)})`);
    console.log(
      bareMs
        ? `  a bare WebKitGTK window, process start to first paint: ${bareMs.toFixed(0)} ms; ratio ${startRows.ratioToBare.toFixed(2)} (goal 2: ${verdict(startRows.ratioToBare, 2)})`
        : `  a bare WebKitGTK window: not measured (${minimal} is not built)`,
    );
    console.log(`  navigation to the active note painted: ${navigationToNote.toFixed(0)} ms (goal 200: ${verdict(navigationToNote, 200)})`);
    console.log(`  the same notes when the whole document must be read first: ${wholeFirst.ms.toFixed(0)} ms from process start, ${wholeFirst.sinceNavigation.toFixed(0)} ms from navigation`);
  };
  if (process.argv.includes("--trace")) {
    printTimeline(`start with ${NOTES} notes`, withSession);
    printTimeline("start without a session", withoutSession);
  }
  if (process.argv.includes("--start")) {
    console.log(`program: ${describeProgram(program)}`);
    printStart();
    process.exit(0);
  }

  // Ctrl+Tab through all of them, twice, each key to the frame that shows the next note.
  const app = await launchProgram(home, program);
  let tabRounds;
  let typing;
  let memory;
  let recent;
  try {
    const s = app.session;
    await s.setTimeouts({ script: 120000 });
    await ready(s);
    await firstNotePaint(s, "# Note 0");
    if (!app.pid) throw new Error("the program's process was not found");
    memory = { oneShownMiB: await settledPssMiB(app.pid) };
    await s.execute(() => {
      const activeName = () => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent;
      // The tab shown before the key; the root may have drawn the next one
      // already by the time this listener hears the key.
      window.__bench = { switches: [], shown: activeName() };
      // The window's key registry keeps a key it acts on from every other
      // keydown listener; the key's release, sent right after its press,
      // carries the moment it was typed.
      window.addEventListener(
        "keyup",
        (e) => {
          // Ctrl's release comes first, so the Tab's carries no Ctrl.
          if (e.key !== "Tab") return;
          const at = e.timeStamp;
          const before = window.__bench.shown;
          const look = () => {
            const selected = activeName();
            const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
            const n = selected ? Number(selected.slice(5, 7)) : NaN;
            if (!selected || selected === before || !pane || !pane.textContent.includes(`# Note ${n}`)) return requestAnimationFrame(look);
            window.__bench.shown = selected;
            requestAnimationFrame((t) => window.__bench.switches.push(t - at));
          };
          look();
        },
        true,
      );
      document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").focus();
    });
    const win = xdotool("search", "--onlyvisible", "--name", " - Velmor$").trim().split("\n")[0];
    xdotool("windowactivate", "--sync", win);
    const round = async () => {
      const start = await s.execute(() => window.__bench.switches.length);
      for (let i = 0; i < NOTES; i++) {
        xdotool("key", "--clearmodifiers", "ctrl+Tab");
        await s.waitFor((n) => window.__bench.switches.length >= n, { what: `switch ${i + 1}`, ms: 30000 }, start + i + 1);
      }
      return s.execute((from) => window.__bench.switches.slice(from), start);
    };
    const first = await round();
    memory.allShownMiB = await settledPssMiB(app.pid);
    const again = await round();
    memory.afterTwoRoundsMiB = await settledPssMiB(app.pid);
    tabRounds = { first, again };
    // Back and forth among the last tabs shown, as one goes between the notes one works in.
    {
      const start = await s.execute(() => window.__bench.switches.length);
      let n = 0;
      for (const key of ["ctrl+shift+Tab", "ctrl+Tab"]) {
        for (let i = 0; i < 4; i++) {
          xdotool("key", "--clearmodifiers", key);
          n++;
          await s.waitFor((count) => window.__bench.switches.length >= count, { what: `recent switch ${n}`, ms: 30000 }, start + n);
        }
      }
      recent = await s.execute((from) => window.__bench.switches.slice(from), start);
    }
    console.error(`# first showing: median ${median(first).toFixed(1)} ms, worst ${Math.max(...first).toFixed(1)} ms`);
    console.error(`# again: median ${median(again).toFixed(1)} ms, worst ${Math.max(...again).toFixed(1)} ms`);

    typing = await typeWhileSaving(s);
  } finally {
    await app.close();
  }

  const typed = typingRow(typing);
  const result = {
    program: describeProgram(program),
    notes: NOTES,
    sessionBytes: total,
    startMs: startRows,
    firstShowingMs: { median: median(tabRounds.first), worst: Math.max(...tabRounds.first) },
    ctrlTabMs: { median: median(tabRounds.again), worst: Math.max(...tabRounds.again) },
    recentTabsMs: { median: median(recent), worst: Math.max(...recent) },
    webMemoryMiB: { ...memory, ratio: memory.allShownMiB / memory.oneShownMiB },
    typingDuringSaveMs: typed.figures,
    goals: { startLaterMs: 100, firstShowingMs: 50, ctrlTabMedianMs: 16, ctrlTabWorstMs: 33, typingMs: 16, memoryRatio: 1.5 },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/tabs.json"), JSON.stringify(result, null, 2) + "\n");
  console.log(`program: ${result.program}`);
  printStart();
  console.log(`a tab shown for the first time: median ${result.firstShowingMs.median.toFixed(1)} ms, worst ${result.firstShowingMs.worst.toFixed(1)} ms (goal 50: ${verdict(result.firstShowingMs.worst, 50)})`);
  console.log(`Ctrl+Tab key to frame, the second round through all ${NOTES} (editors of tabs shown long ago are made again): median ${result.ctrlTabMs.median.toFixed(1)} ms (goal 16: ${verdict(result.ctrlTabMs.median, 16)}), worst ${result.ctrlTabMs.worst.toFixed(1)} ms (goal 33: ${verdict(result.ctrlTabMs.worst, 33)})`);
  console.log(`Ctrl+Tab among the last five tabs shown: median ${result.recentTabsMs.median.toFixed(1)} ms (goal 16: ${verdict(result.recentTabsMs.median, 16)}), worst ${result.recentTabsMs.worst.toFixed(1)} ms`);
  console.log(
    `web process memory (PSS): ${memory.oneShownMiB.toFixed(0)} MiB with one tab shown, ${memory.allShownMiB.toFixed(0)} MiB with all ${NOTES} shown (${result.webMemoryMiB.ratio.toFixed(2)}×, goal 1.5: ${verdict(result.webMemoryMiB.ratio, 1.5)}), ${memory.afterTwoRoundsMiB.toFixed(0)} MiB after a second round`,
  );
  console.log(typed.line);
} finally {
  for (const h of homes) await h.remove();
}
