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
// the one before has reached the screen. The 5 MB note is measured in mode
// "source" and in mode "live" (printed side by side), then a note holding a
// 200 x 10 table in mode "live", typed into a middle cell. Run under a virtual display when
// there is none (scripts/with-display.sh node bench/editor/run.mjs).
// The measurements are also written to bench/results/editor.json.

import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { makeHome } from "../../e2e/lib/app.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";
import { buildPage, pageDir, servePage } from "./page.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");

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
if (!buildPage()) process.exit(1);

// The beautify files sit beside the page, and the same bytes go to Debian's own tools.
if (spawnSync(join(repo, "scripts/install-deps.sh"), ["jq", "libxml2-utils"], { stdio: "inherit" }).status !== 0) process.exit(1);
const BEAUTIFY_BYTES = 20 * 1024 * 1024;
function bigJson() {
  const rows = [];
  let size = 2;
  for (let i = 0; size < BEAUTIFY_BYTES; i++) {
    const row = `{"id":${i},"big":1234567890123456789${i % 10},"name":"row \\"${i}\\"","tags":["a","b",${i % 7}],"v":${i}.50,"nested":{"ok":${i % 2 === 0},"n":null}}`;
    rows.push(row);
    size += row.length + 1;
  }
  return `[${rows.join(",")}]`;
}
function bigXml() {
  const rows = [];
  let size = 0;
  for (let i = 0; size < BEAUTIFY_BYTES; i++) {
    const row = `<row id="${i}"><name>row ${i} &amp; more</name><tags><tag>a</tag><tag>b</tag></tags><v>${i}.50</v></row>`;
    rows.push(row);
    size += row.length;
  }
  return `<?xml version="1.0"?><rows>${rows.join("")}</rows>`;
}
writeFileSync(join(pageDir, "big.json"), bigJson());
writeFileSync(join(pageDir, "big.xml"), bigXml());
/** Median wall time of a tool over the file, output thrown away. */
function toolMs(cmd, args) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const start = performance.now();
    const r = spawnSync(cmd, args, { stdio: ["ignore", "ignore", "inherit"], maxBuffer: 1 << 30 });
    if (r.status !== 0) throw new Error(`${cmd} failed`);
    times.push(performance.now() - start);
  }
  return median(times);
}

// 2. Serve it on a loopback port, nothing outside the page folder.
const server = await servePage();
const pageUrl = server.url;

// 3. Drive the program's window, started as the end-to-end flows start it
//    (its own private home), onto the benchmark page.
const home = makeHome();
let app;
let exitCode = 0;
/** Opens the page for one scenario and takes its measurements. */
async function measure(session, query, { extras = false } = {}) {
  await session.driver.get(`${pageUrl}?${query}`);
  await session.waitFor(() => !!window.__velmorBench, { ms: 120000, what: "the note to open" });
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
    ...opened,
    firstKeystrokes,
    pausedKeystrokes,
    firstTwoSeconds: { longestTaskMs: round(longest), tasksOver50Ms: t.value.filter((g) => g > 50).length },
  };
  if (extras === "big") {
    const c = await session.executeAsync(() => window.__velmorBench.caretMoves(20));
    const p = await session.executeAsync(() => window.__velmorBench.scrollPages(30));
    if (!c.ok || !p.ok) throw new Error(c.error ?? p.error);
    result.caretMoveMs = { median: round(median(c.value)), max: round(Math.max(...c.value)) };
    result.scrollFrameMs = { median: round(median(p.value)), max: round(Math.max(...p.value)) };
  }
  if (extras === "table") {
    const same = await session.execute(() => window.__velmorBench.sameTable());
    const a = await session.executeAsync(() => window.__velmorBench.addRow());
    if (!a.ok) throw new Error(a.error);
    result.tableKeptWhileTyping = same;
    result.addRowMs = a.value === null ? null : round(a.value);
  }
  return result;
}

try {
  app = await launchProgram(home, program, extraArgs);
  const session = app.session;
  await session.setTimeouts({ script: 120000 });
  const onlyAddons = option("--only").includes("addons");
  const addons = await measureAddons(session);
  printAddons(addons);
  if (onlyAddons) throw Object.assign(new Error("done"), { done: true });
  const scenarios = {
    source: await measure(session, "mode=source&note=big"),
    live: await measure(session, "mode=live&note=big", { extras: "big" }),
    liveTable: await measure(session, "mode=live&note=table", { extras: "table" }),
  };
  const goals = {
    openMs: 300,
    applyMs: 16,
    paintMedianMs: 16,
    paintP95Ms: 25,
    longestTaskMs: 50,
    caretMoveMs: 16,
    scrollFrameMs: 16,
    tableKeyMs: 16,
    addRowMs: 50,
  };
  const result = { binary: program.path, build: program.build, ...scenarios.source, scenarios, goals, addons };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/editor.json"), JSON.stringify(result, null, 2) + "\n");
  const verdict = (value, goal) => (value <= goal ? "within goal" : "OVER GOAL");
  const g = goals;
  const { source, live, liveTable } = scenarios;
  const pair = (pick) => `source ${pick(source)} | live ${pick(live)}`;
  console.log(`note: ${(source.noteBytes / 1024 / 1024).toFixed(1)} MiB`);
  console.log(`open to first paint: ${pair((r) => `${r.openMs} ms (${verdict(r.openMs, g.openMs)})`)} (goal ${g.openMs} ms)`);
  console.log(
    `first 2 s after opening, longest task: ${pair((r) => `${r.firstTwoSeconds.longestTaskMs} ms, ${r.firstTwoSeconds.tasksOver50Ms} over 50 ms (${verdict(r.firstTwoSeconds.longestTaskMs, g.longestTaskMs)})`)}`,
  );
  for (const [label, key] of [
    [`first ${KEYSTROKES} keystrokes near the end, right after opening`, "firstKeystrokes"],
    [`${KEYSTROKES} keystrokes after a ${PAUSE_MS / 1000} s pause`, "pausedKeystrokes"],
  ]) {
    console.log(`${label}:`);
    console.log(`  key to applied change, median: ${pair((r) => `${r[key].applyMedianMs} ms (max ${r[key].applyMaxMs})`)} (goal ${g.applyMs} ms)`);
    console.log(
      `  key to next painted frame: ${pair((r) => `median ${r[key].paintMedianMs}, p95 ${r[key].paintP95Ms}, max ${r[key].paintMaxMs} ms (${verdict(r[key].paintMedianMs, g.paintMedianMs)} / ${verdict(r[key].paintP95Ms, g.paintP95Ms)})`)} (goals ${g.paintMedianMs} and ${g.paintP95Ms} ms)`,
    );
  }
  console.log(`live: caret onto and off an emphasised word, to its painted frame: median ${live.caretMoveMs.median} ms, max ${live.caretMoveMs.max} ms (goal ${g.caretMoveMs} ms, ${verdict(live.caretMoveMs.median, g.caretMoveMs)})`);
  console.log(`live: page-by-page scrolling, frame length: median ${live.scrollFrameMs.median} ms, max ${live.scrollFrameMs.max} ms (goal ${g.scrollFrameMs} ms a frame, ${verdict(live.scrollFrameMs.median, g.scrollFrameMs)})`);
  console.log(`live, 200 x 10 table note (${(liveTable.noteBytes / 1024).toFixed(0)} KiB):`);
  console.log(`  open to first paint: ${liveTable.openMs} ms (goal ${g.openMs} ms, ${verdict(liveTable.openMs, g.openMs)})`);
  for (const key of ["firstKeystrokes", "pausedKeystrokes"]) {
    const k = liveTable[key];
    console.log(`  typing in a middle cell (${key === "firstKeystrokes" ? "right after opening" : "after a pause"}): applied median ${k.applyMedianMs} ms (max ${k.applyMaxMs}), painted median ${k.paintMedianMs} ms, p95 ${k.paintP95Ms} ms (goal ${g.tableKeyMs} ms, ${verdict(k.paintMedianMs, g.tableKeyMs)})`);
  }
  console.log(`  the table kept its drawing while typing: ${liveTable.tableKeptWhileTyping ? "yes" : "NO (redrawn)"}`);
  console.log(`  adding a row, press to painted frame: ${liveTable.addRowMs} ms (goal ${g.addRowMs} ms, ${verdict(liveTable.addRowMs ?? Infinity, g.addRowMs)})`);
} catch (e) {
  if (!e.done) {
    console.error(String(e));
    exitCode = 1;
  }
} finally {
  await app?.close();
  home.remove();
  server.close();
}
process.exit(exitCode);

/**
 * The outlined 5 MB note (typing in a heading near the end, the outline's
 * update, a jump, list repair) and beautify beside jq and xmllint.
 */
async function measureAddons(session) {
  console.log("outlined note: opening and typing…");
  const outline = await measure(session, "mode=source&note=outline");
  console.log(`  headings listed: ${await session.execute(() => document.querySelectorAll(".outline-row").length)}`);
  // Typing goes on until the outline shows it: the key-to-outline time of the last key.
  await session.driver.actions().sendKeys("y").perform();
  const shows = await session.executeAsync(() => window.__velmorBench.outline.shows("y"));
  const updates = await session.execute(() => window.__velmorBench.outline.updates());
  const jump = await session.executeAsync(() => window.__velmorBench.outline.jumpTo(4000));
  console.log("list repair, beautify…");
  const repair = await session.executeAsync(() => window.__velmorBench.outline.repair());
  const json = await session.executeAsync(() => window.__velmorBench.beautify("big.json", "json"));
  const xml = await session.executeAsync(() => window.__velmorBench.beautify("big.xml", "xml"));
  for (const r of [shows, jump, repair, json, xml]) if (!r.ok) throw new Error(r.error);
  const jqMs = toolMs("jq", [".", join(pageDir, "big.json")]);
  const xmllintMs = toolMs("xmllint", ["--format", join(pageDir, "big.xml")]);
  const result = {
    noteBytes: outline.noteBytes,
    keystrokes: outline.pausedKeystrokes,
    firstKeystrokes: outline.firstKeystrokes,
    outlineUpdateMs: { median: round(median(updates)), max: round(Math.max(...updates)) },
    keyToOutlineMs: round(shows.value),
    jumpMs: round(jump.value),
    repair: { changed: repair.value.changed, ms: round(repair.value.ms), applyMs: round(repair.value.applyMs), treeReady: repair.value.treeReady, tasksOver50Ms: repair.value.gapsOver50, longestTaskMs: round(repair.value.longestTaskMs) },
    beautify: {
      json: { ms: round(json.value.ms), jqMs: round(jqMs), ratio: round(json.value.ms / jqMs) },
      xml: { ms: round(xml.value.ms), xmllintMs: round(xmllintMs), ratio: round(xml.value.ms / xmllintMs) },
    },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/editor-addons.json"), JSON.stringify(result, null, 2) + "\n");
  return result;
}

function printAddons(a) {
  const v = (value, goal) => (value <= goal ? "within goal" : "OVER GOAL");
  console.log(`outlined note: ${(a.noteBytes / 1024 / 1024).toFixed(1)} MiB, 5,000 headings, outline docked at depth 6`);
  console.log(`  keystroke in a heading near the end, key to painted frame: median ${a.keystrokes.paintMedianMs} ms, p95 ${a.keystrokes.paintP95Ms} ms (goal 16 ms, ${v(a.keystrokes.paintMedianMs, 16)}); right after opening: median ${a.firstKeystrokes.paintMedianMs} ms`);
  console.log(`  outline update once the editor reports, to its painted frame: median ${a.outlineUpdateMs.median} ms, max ${a.outlineUpdateMs.max} ms (goal one frame, 16 ms, ${v(a.outlineUpdateMs.median, 16)})`);
  console.log(`  key to the outline showing the new text: ${a.keyToOutlineMs} ms (goal 150 ms + two frames = 183 ms, ${v(a.keyToOutlineMs, 183)})`);
  console.log(`  jump to heading 4,000, to its painted frame: ${a.jumpMs} ms (goal one frame, 16 ms, ${v(a.jumpMs, 16)})`);
  console.log(`  list repair: ${a.repair.ms} ms (goal 2000 ms, ${v(a.repair.ms, 2000)}), longest main-thread task ${a.repair.longestTaskMs} ms (goal 50 ms, ${v(a.repair.longestTaskMs, 50)}); applying the edit ${a.repair.applyMs} ms; tasks over 50 ms: ${a.repair.tasksOver50Ms.join(", ") || "none"}; the editor's tree ${a.repair.treeReady ? "covered the note" : "did not cover the note"}; changed: ${a.repair.changed}`);
  const b = a.beautify;
  console.log(`beautify 20 MB JSON: ${b.json.ms} ms, jq . ${b.json.jqMs} ms, ratio ${b.json.ratio} (goal 3, ${v(b.json.ratio, 3)})`);
  console.log(`beautify 20 MB XML: ${b.xml.ms} ms, xmllint --format ${b.xml.xmllintMs} ms, ratio ${b.xml.ratio} (goal 3, ${v(b.xml.ratio, 3)})`);
}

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
