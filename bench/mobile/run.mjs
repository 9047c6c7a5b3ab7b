#!/usr/bin/env node
// The phone layout in the real window, on the real core, in a private home
// with "velmor.forceMobile" set. Three scenarios, each beside a small peer in
// the same run (a ratio survives a busy machine; a time alone does not):
//
//   filter   real keys into "Search this folder" of a 5,000-entry folder
//            (digits that narrow it, then Backspaces that widen it back),
//            key to the next painted frame; peer: the same keys in a 50-entry folder.
//   typing   real keys near the end of a 5 MB note, in bursts that each
//            start right after a pause long enough for the autosave to
//            begin, so the first keys of a burst land while 5 MB are written;
//            key to the next painted frame; peer: the same in a 5 KB note.
//   listing  opening a folder of 2,000 notes (200 MB), which the core reads
//            for the plan fence: every frame's length from the tap until the
//            rows are on screen, and the time beside `cat` of the same notes;
//            peer: a folder of 20 of them.
//
// Goals: 16 ms per key (filter, typing); no frame over 16 ms while listing,
// and the listing within 1.5x of `cat`.
//
//   node bench/mobile/run.mjs [--binary PATH] [--only filter|listing|typing]...
//
// The binary defaults to the release build, else the debug build (it says
// which). Run under a virtual display when there is none
// (scripts/with-display.sh node bench/mobile/run.mjs). The figures are also
// written to bench/results/mobile.json.

import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Keys } from "../../e2e/lib/webdriver.mjs";
import { makeHome } from "../../e2e/lib/app.mjs";
import { launchProgram, median, programOrExit } from "../lib/window.mjs";

// WebDriver's codes of the keys the flows' own table lacks.
const Key = { ...Keys, BACK_SPACE: "\uE003", END: "\uE010" };

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const program = programOrExit();
// --only filter|listing|typing (repeatable): just those scenarios.
const only = process.argv.flatMap((a, i, all) => (all[i - 1] === "--only" ? [a] : []));
if (spawnSync(join(repo, "e2e/install.sh"), { stdio: "inherit" }).status !== 0) process.exit(1);

const load = () => execFileSync("uptime", { encoding: "utf8" }).trim().replace(/.*load average: /, "");
const round = (x) => Math.round(x * 10) / 10;
const summary = (ms) => ({ median: round(median(ms)), p95: round([...ms].sort((a, b) => a - b)[Math.floor(ms.length * 0.95)]), max: round(Math.max(...ms)), keys: ms.length });

// ---------------------------------------------------------------------------
// The notes.

const home = makeHome();
const notes = join(home.env.XDG_DATA_HOME, "app.velmor.Velmor", "mobile-workspace", "notes");
const pad = (n) => String(n).padStart(5, "0");
function folderOf(name, count, bytes) {
  const dir = join(notes, name);
  mkdirSync(dir, { recursive: true });
  const line = "Plain words of a note, long enough to be a line of one. ";
  const body = `# A note\n\n${line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes)}\n`;
  const files = [];
  for (let i = 1; i <= count; i++) {
    const file = join(dir, `note-${pad(i)}.md`);
    writeFileSync(file, body);
    files.push(file);
  }
  return files;
}
mkdirSync(notes, { recursive: true });
folderOf("entries-5000", 5000, 200);
folderOf("entries-50", 50, 200);
const listed = folderOf("listing-2000", 2000, 100_000);
const listedPeer = folderOf("listing-20", 20, 100_000);
const paragraph = "A line of the long note, with words enough to wrap on a phone's screen at its usual size.\n";
writeFileSync(join(notes, "big.md"), `# Big\n\n${paragraph.repeat(Math.ceil((5 * 1024 * 1024) / paragraph.length))}`);
writeFileSync(join(notes, "small.md"), `# Small\n\n${paragraph.repeat(Math.ceil((5 * 1024) / paragraph.length))}`);

// ---------------------------------------------------------------------------
// Page-side probes.

// Each key's time as its event carries it, and the end of the first frame
// drawn after the page handled it: a frame's rendering runs after its
// animation callbacks, and a message posted from one is handled only once
// that rendering is over.
const INSTALL_PROBE = () => {
  const keys = [];
  const done = [];
  const waiting = [];
  const settle = () => {
    for (let i = waiting.length - 1; i >= 0; i--) if (waiting[i].count <= done.length) waiting.splice(i, 1)[0].resolve();
  };
  window.addEventListener(
    "keydown",
    (e) => {
      const now = performance.now();
      const k = { key: e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now };
      keys.push(k);
      // After the handlers of this key (React commits discrete input at the end of the event's task).
      setTimeout(() =>
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            k.painted = performance.now();
            done.push(k);
            settle();
          };
          channel.port2.postMessage(null);
        }),
      );
    },
    { capture: true },
  );
  window.__phoneBench = {
    painted: (count) => new Promise((resolve) => (waiting.push({ count, resolve }), settle())),
    since: (from) => keys.slice(from).map((k) => k.painted - k.key),
    count: () => keys.length,
  };
};

// Rows the list holds (a long folder draws only those near the view).
const rows = () => Number(document.querySelector(".mobile-list")?.dataset.rows ?? -1);

async function openFolder(s, name) {
  const button = await s.execute((n) => [...document.querySelectorAll(".mobile-folder")].find((b) => b.textContent.trim() === n) ?? null, name);
  if (!button) throw new Error(`no folder ${name}`);
  await s.click(button);
}
async function upToRoot(s) {
  while (await s.execute(() => !!document.querySelector('button[aria-label="Up one folder"]'))) {
    await s.click(await s.find('button[aria-label="Up one folder"]'));
  }
  await s.waitFor(() => [...document.querySelectorAll(".mobile-folder")].some((b) => b.textContent.trim() === "entries-5000"), { what: "the notes root", ms: 60000 });
}

/** Sends `keys` one at a time, each once the one before is on screen; their key-to-frame times. */
async function typeKeys(s, keys) {
  const from = await s.execute(() => window.__phoneBench.count());
  for (const [i, key] of keys.entries()) {
    await s.driver.actions().sendKeys(key).perform();
    const r = await s.executeAsync((n) => window.__phoneBench.painted(n), from + i + 1);
    if (!r.ok) throw new Error(r.error);
  }
  return s.execute((f) => window.__phoneBench.since(f), from);
}

// ---------------------------------------------------------------------------
// Scenarios.

const FILTER_KEYS = ["4", "3", "2", "1", Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE];
const FILTER_ROUNDS = 4;

async function filterIn(s, folder, entries) {
  await openFolder(s, folder);
  await s.waitFor((n) => Number(document.querySelector(".mobile-list")?.dataset.rows) === n && !!document.querySelector(".mobile-list > li"), { what: `${entries} rows`, ms: 120000 }, entries);
  await s.click(await s.find(".mobile-filter input"));
  const times = [];
  for (let i = 0; i < FILTER_ROUNDS; i++) times.push(...(await typeKeys(s, FILTER_KEYS)));
  // The keys did filter: "4321" leaves the names that hold it, and the Backspaces bring every row back.
  const shown = await s.execute(rows);
  if (shown !== entries) throw new Error(`${folder}: ${shown} rows after the filter was cleared, not ${entries}`);
  await upToRoot(s);
  return summary(times);
}

const BURST = 8;
const BURSTS = 5;
const AUTOSAVE_PAUSE_MS = 700; // the autosave starts 600 ms after the last key

async function typeIn(s, name, path) {
  const before = readFileSync(path).length;
  const tapped = Date.now();
  await s.click(await s.execute((n) => [...document.querySelectorAll(".swipe-face")].find((f) => f.querySelector(".mobile-list-name")?.textContent === n), name));
  await s.waitFor(() => !!document.querySelector('.mobile-doc button[aria-label="Edit"]'), { what: `${name} open`, ms: 600000 });
  const openMs = Date.now() - tapped;
  await s.click(await s.find('.mobile-doc button[aria-label="Edit"]'));
  await s.waitFor(() => !!document.querySelector(".mobile-doc .cm-content[contenteditable=true]"), { what: "the editor", ms: 600000 });
  const editMs = Date.now() - tapped - openMs;
  await s.click(await s.find(".mobile-doc .cm-content"));
  await s.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  const all = [];
  const duringSave = [];
  for (let b = 0; b < BURSTS; b++) {
    const times = await typeKeys(s, Array(BURST).fill("x"));
    all.push(...times);
    if (b > 0) duringSave.push(...times.slice(0, 3));
    await new Promise((ok) => setTimeout(ok, AUTOSAVE_PAUSE_MS)); // the pause is the scenario
  }
  await s.waitFor(() => document.querySelector(".mobile-save-state")?.textContent === "Saved", { what: "the last save", ms: 120000 });
  const after = readFileSync(path).length;
  if (after !== before + BURST * BURSTS) throw new Error(`${name}: ${after - before} bytes more on disk, not ${BURST * BURSTS}`);
  await s.click(await s.find('.mobile-doc button[aria-label="Back"]'));
  await s.waitFor(() => !document.querySelector(".mobile-doc .cm-content"), { what: "the list again", ms: 60000 });
  return { openMs, editMs, all: summary(all), firstKeysOfABurst: summary(duringSave) };
}

function catMs(files) {
  const start = performance.now();
  const r = spawnSync("cat", files, { stdio: ["ignore", "ignore", "inherit"], maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error("cat failed");
  return performance.now() - start;
}

// Every frame's end and length from the tap on, and when the listing's rows
// came: a long frame before them falls while the core reads the notes and
// hands the answer over, one after them while the page draws the rows.
const RECORD_LISTING = (count) => {
  const w = (window.__listing = { tap: performance.now(), frames: [], rowsAt: null, stop: false });
  let last = performance.now();
  const tick = (now) => {
    if (w.stop) return;
    w.frames.push([now, now - last]);
    last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const seen = new MutationObserver(() => {
    if (Number(document.querySelector(".mobile-list")?.dataset.rows) !== count || !document.querySelector(".mobile-list > li")) return;
    w.rowsAt = performance.now();
    seen.disconnect();
  });
  seen.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-rows"] });
};

async function listIn(s, folder, files) {
  const catTimes = [catMs(files), catMs(files), catMs(files)];
  await s.execute(RECORD_LISTING, files.length);
  const start = Date.now();
  await openFolder(s, folder);
  await s.waitFor((n) => Number(document.querySelector(".mobile-list")?.dataset.rows) === n && !!document.querySelector(".mobile-list > li"), { what: `${files.length} rows`, ms: 300000 }, files.length);
  // Counted from the tap: the listing in the core plus the rows on screen.
  const listMs = Date.now() - start;
  const { frames, rowsAt } = await s.execute(() => {
    window.__listing.stop = true;
    return window.__listing;
  });
  await upToRoot(s);
  // The first frame began before the tap.
  const lengths = frames.slice(1).map(([, ms]) => ms);
  const phase = (keep) => {
    const ms = frames.slice(1).filter(keep).map(([, f]) => f);
    return { frames: ms.length, longestFrameMs: ms.length ? round(Math.max(...ms)) : 0, framesOver17Ms: ms.filter((f) => f > 17).length };
  };
  return {
    listMs,
    catMs: round(median(catTimes)),
    ratioToCat: round(listMs / median(catTimes)),
    frames: lengths.length,
    longestFrameMs: round(Math.max(...lengths)),
    framesOver17Ms: lengths.filter((f) => f > 17).length,
    // A frame that ends after the rows came drew them, or came after.
    beforeRows: phase(([end]) => rowsAt === null || end <= rowsAt),
    withRows: phase(([end]) => rowsAt !== null && end > rowsAt),
  };
}

// ---------------------------------------------------------------------------

let app;
let exitCode = 0;
try {
  app = await launchProgram(home, program);
  await app.session.execute(() => localStorage.setItem("velmor.forceMobile", "true"));
  await app.close();
  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 300000 });
  await s.waitFor(() => !!document.querySelector("[data-testid=mobile-app] .mobile-tabbar"), { what: "the phone layout", ms: 60000 });
  await s.execute(INSTALL_PROBE);
  await upToRoot(s);

  const result = { binary: program.path, build: program.build, loadBefore: load() };
  const save = () => {
    mkdirSync(join(repo, "bench/results"), { recursive: true });
    writeFileSync(join(repo, "bench/results/mobile.json"), JSON.stringify(result, null, 2) + "\n");
  };
  const k = (r) => `median ${r.median} ms, p95 ${r.p95}, max ${r.max} (${r.keys} keys)`;
  const verdict = (value, goal) => (value <= goal ? "within goal" : "OVER GOAL");
  console.log(`load average before: ${result.loadBefore}`);

  const runs = (name) => only.length === 0 || only.includes(name);
  if (runs("filter")) {
    const filter = (result.filter = { load: load(), folder5000: await filterIn(s, "entries-5000", 5000), peer50: await filterIn(s, "entries-50", 50) });
    save();
    console.log(`filter, key to painted frame (load ${filter.load}):`);
    console.log(`  5,000 entries: ${k(filter.folder5000)} (${verdict(filter.folder5000.p95, 16)}, goal 16 ms)`);
    console.log(`  50 entries (peer): ${k(filter.peer50)}; ratio of medians ${round(filter.folder5000.median / filter.peer50.median)}`);
  }
  if (runs("listing")) {
  const listing = (result.listing = { load: load(), notes2000: await listIn(s, "listing-2000", listed), peer20: await listIn(s, "listing-20", listedPeer) });
  save();
  console.log(`listing, tap to rows on screen (load ${listing.load}):`);
  for (const [label, r] of [
    ["2,000 notes (200 MB)", listing.notes2000],
    ["20 notes (peer)", listing.peer20],
  ]) {
    console.log(
      `  ${label}: ${r.listMs} ms beside cat ${r.catMs} ms (x${r.ratioToCat}, goal x1.5); ${r.frames} frames, longest ${r.longestFrameMs} ms, ${r.framesOver17Ms} over 17 ms (goal: none over 16 ms)`,
    );
    const p = (x) => `${x.frames} frames, longest ${x.longestFrameMs} ms, ${x.framesOver17Ms} over 17 ms`;
    console.log(`    until the rows came: ${p(r.beforeRows)}; from them on: ${p(r.withRows)}`);
  }
  }
  if (runs("typing")) {
  const typing = (result.typing = { load: load(), peer5KB: await typeIn(s, "small", join(notes, "small.md")) });
  console.log(`typing while it autosaves, key to painted frame (load ${typing.load}):`);
  console.log(`  5 KB note (peer): opened in ${typing.peer5KB.openMs} ms, editing in ${typing.peer5KB.editMs} ms more; ${k(typing.peer5KB.all)}`);
  typing.note5MB = await typeIn(s, "big", join(notes, "big.md"));
  save();
  console.log(`  5 MB note: opened in ${typing.note5MB.openMs} ms, editing in ${typing.note5MB.editMs} ms more; ${k(typing.note5MB.all)} (${verdict(typing.note5MB.all.p95, 16)}, goal 16 ms)`);
  console.log(`    first keys after each pause, as the save runs: ${k(typing.note5MB.firstKeysOfABurst)}`);
  console.log(`    ratio of medians to the peer: ${round(typing.note5MB.all.median / typing.peer5KB.all.median)}`);
  }
  result.loadAfter = load();
  save();
  console.log(`load average after: ${result.loadAfter}`);
} catch (e) {
  console.error(e);
  exitCode = 1;
} finally {
  await app?.close();
  await home.remove();
}
process.exit(exitCode);
