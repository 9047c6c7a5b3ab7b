#!/usr/bin/env node
// The knowledge-base panel in the real window, on a corpus of
// bench/kb_corpus.hpp (10,000 notes of 50 KiB in 100 folders unless told):
//   - from the `kb_list` answer to the first rows painted (goal: 150 ms),
//     printed beside the listing's own time;
//   - a search keystroke to the next frame (goal: 16 ms), and from
//     `kb_search`'s answer to its results painted (goal: 50 ms); a search
//     the panel hands to its worker is timed from its ask to the rows it
//     sends back, as the page sees neither the fetch nor the answer;
//   - a type filter, the drafts filter, the sort and the 20 s pending poll:
//     no frame over 16 ms;
//   - one autosave's refresh: how many `kb_list` calls it makes (goal: one)
//     and the page's work after its answer (goal: under 50 ms);
//   - the versions dialog's diff of two 1,000-line entries (goal: shown
//     within 100 ms of the click).
//
//   scripts/with-display.sh node bench/kb_panel/run.mjs [--binary PATH] [--notes N] [--note-bytes B]
//
// The corpus is made by the kb_search benchmark (target/release/kb_search)
// the first time it runs; a size other than the default has a folder of its
// own (the command to make it is printed when it is missing). This program changes one note of it for the
// autosave and puts its bytes and time back afterwards.
// The measurements are also written to bench/results/kb_panel.json
// (kb_panel-N.json for N notes other than 10,000).

import { existsSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, repo } from "../../e2e/lib/app.mjs";
import { keys, typeText } from "../../e2e/lib/desktop.mjs";
import { until } from "../../e2e/lib/until.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";

const program = pickProgram();
const option = (name, otherwise) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : otherwise;
};
const NOTES = option("--notes", 10000);
const NOTE_BYTES = option("--note-bytes", 50 * 1024);
// The generator starts its folder afresh when it holds another size, so each size keeps its own.
const CORPUS =
  process.env.VELMOR_BENCH_CORPUS ||
  (NOTES === 10000 && NOTE_BYTES === 50 * 1024 ? "/tmp/velmor-bench-corpus" : `/tmp/velmor-bench-corpus-${NOTES}-${NOTE_BYTES}`);
if (!existsSync(join(CORPUS, `.complete-${NOTES}-${NOTE_BYTES}`))) {
  throw new Error(
    `No complete corpus in ${CORPUS}: run VELMOR_BENCH_CORPUS=${CORPUS} VELMOR_BENCH_NOTES=${NOTES} VELMOR_BENCH_NOTE_BYTES=${NOTE_BYTES} target/release/kb_search --once (it makes it), then this again.`,
  );
}
const valueOf = (r) => {
  if (!r.ok) throw new Error(r.error);
  return r.value;
};
const LINES = 1000;

/** An entry and a copy another device kept beside it, each of 1,000 lines, one line in ten differing. */
function makeDiffKb(root) {
  mkdirSync(root, { recursive: true });
  const id = "01JF8ZQ4M3K2V5X7Y9A0B1C2D3";
  const head = (title) => `---\nid: ${id}\nschema: 2\ntitle: ${title}\ntags: []\ntype: personal\ncreated: 2026-12-01T10:00:00Z\nupdated: 2026-12-01T10:00:00Z\nstatus: curated\n---\n`;
  const body = (side) =>
    Array.from({ length: LINES - 11 }, (_, i) => (i % 10 === 3 ? `Line ${i} as ${side} wrote it, with a few more words.` : `Line ${i} that both versions share, word for word.`)).join("\n");
  writeFileSync(join(root, `${id}.md`), head("Long entry") + body("this device"));
  writeFileSync(join(root, `${id} (conflict Laptop 1794200000).md`), head("Long entry") + body("the laptop"));
}

/** In the page: every bridge call's command, start and answer, seen at the transport. */
function recordCalls(s) {
  return s.execute(() => {
    window.__calls = [];
    const fetchNow = window.fetch.bind(window);
    window.fetch = (url, init) => {
      const answer = fetchNow(url, init);
      const m = /\/([a-z_|:-]+)\?call=/.exec(decodeURIComponent(String(url)));
      if (!m) return answer;
      const entry = { cmd: m[1], start: performance.now(), end: null, query: null };
      if (m[1] === "kb_search" && typeof init?.body === "string") entry.query = JSON.parse(init.body).query;
      window.__calls.push(entry);
      return answer.then((r) => ((entry.end = performance.now()), r));
    };
    // A search the panel hands to its worker: the ask for its rows, to the
    // reply with them on the page. The worker fetches the answer itself, so
    // the page's fetch above never sees it; what the page was sent is counted.
    const WorkerNow = window.Worker;
    window.Worker = class extends WorkerNow {
      constructor(url, options) {
        super(url, options);
        this.addEventListener("message", (e) => {
          const d = e.data;
          if (d?.type !== "view") return;
          const entry = window.__calls.find((x) => x.worker === this && x.seq === d.seq);
          if (!entry) return;
          entry.end = performance.now();
          entry.rowsSent = d.rows.length;
        });
      }
      postMessage(message, transfer) {
        if (message?.type === "view") window.__calls.push({ cmd: "kb_search", start: performance.now(), end: null, query: message.query, seq: message.seq, worker: this, viaWorker: true });
        return super.postMessage(message, transfer);
      }
    };
    // The time the page spends parsing large answers (the bridge parses each answer's JSON on the page's thread).
    window.__parses = [];
    const parseNow = JSON.parse.bind(JSON);
    JSON.parse = (text, reviver) => {
      if (typeof text !== "string" || text.length < 100000) return parseNow(text, reviver);
      const t0 = performance.now();
      const value = parseNow(text, reviver);
      window.__parses.push({ start: t0, ms: performance.now() - t0, chars: text.length });
      return value;
    };
    // Every frame's time, from now on; the gaps are the frames' lengths.
    window.__frames = [];
    const tick = (t) => {
      window.__frames.push(t);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__framesBetween = (from, to) => {
      const ts = window.__frames.filter((t) => t >= from && t <= to);
      const gaps = ts.slice(1).map((t, i) => t - ts[i]);
      return { frames: gaps.length, worstFrameMs: gaps.length ? Math.max(...gaps) : 0 };
    };
  });
}

const home = makeHome();
let app;
let restore = null;
try {
  const diffKb = join(home.root, "diff-kb");
  makeDiffKb(diffKb);

  // The knowledge base's folder is the corpus, chosen in a first start.
  app = await launchProgram(home, program);
  await app.session.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  // Folder sync set up but never run by itself, so the panel polls what is waiting.
  const hub = join(home.root, "hub");
  mkdirSync(hub);
  await app.session.execute(
    (k, h) => {
      localStorage.setItem("velmor.kb.root", k);
      localStorage.setItem("velmor.sync.autoSync", "false");
      localStorage.setItem("velmor.sync.device", "Bench");
      localStorage.setItem("velmor.sync.hub.provider", "local");
      localStorage.setItem("velmor.sync.hub.localPath", h);
      localStorage.setItem("velmor.sync.kbSync", "true");
      localStorage.setItem("velmor.sync.kbLastSyncMs", String(Date.now()));
    },
    CORPUS,
    hub,
  );
  await app.close();
  app = await launchProgram(home, program);
  let s = app.session;
  await s.setTimeouts({ script: 120000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await recordCalls(s);

  // What a frame costs here with nothing to do.
  const idle = valueOf(
    await s.executeAsync(async () => {
      const t0 = performance.now();
      await new Promise((r) => setTimeout(r, 3000));
      const f = window.__framesBetween(t0, performance.now());
      const ts = window.__frames.filter((t) => t >= t0);
      const gaps = ts.slice(1).map((t, i) => t - ts[i]).sort((a, b) => a - b);
      return { ...f, medianFrameMs: gaps[Math.floor(gaps.length / 2)] };
    }),
  );

  // The list: the panel shown (its kb_list), to the first rows painted; hidden and shown again.
  const firstRows = [];
  for (let round = 0; round < 4; round++) {
    const r = await s.executeAsync(async () => {
      const button = document.querySelector('button[aria-label="Knowledge Base"]');
      if (document.querySelector("[data-testid=kb-sidebar]")) {
        button.click();
        await new Promise((ok) => {
          const look = () => (!document.querySelector("[data-testid=kb-sidebar]") ? ok() : requestAnimationFrame(look));
          look();
        });
      }
      window.__calls.length = 0;
      button.click();
      const list = await new Promise((ok) => {
        const look = () => {
          const c = window.__calls.find((x) => x.cmd === "kb_list" && x.end !== null);
          return c ? ok(c) : setTimeout(look, 1);
        };
        look();
      });
      await new Promise((ok) => {
        const look = () => (document.querySelector(".kb-row") ? ok() : setTimeout(look, 1));
        look();
      });
      const painted = await new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
      const parse = window.__parses.filter((x) => x.start >= list.start).at(-1);
      return { listMs: list.end - list.start, answerToRowsMs: painted - list.end, parseMs: parse?.ms ?? 0, rowElements: document.querySelectorAll(".kb-row").length };
    });
    if (round > 0) firstRows.push(valueOf(r)); // the first start also warms the page's code
    console.error(`# kb_list ${r.value.listMs.toFixed(0)} ms; answer to first rows ${r.value.answerToRowsMs.toFixed(1)} ms (its parse ${r.value.parseMs.toFixed(1)} ms); ${r.value.rowElements} row elements`);
  }

  // Search: each keystroke to its frame, then kb_search's answer to the results painted.
  const searches = [];
  for (const word of ["lighthouse", "garden"]) {
    const r = await s.executeAsync(async (w) => {
      const input = document.querySelector(".kb-search");
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      input.focus();
      window.__calls.length = 0;
      const keys = [];
      const keyWork = [];
      let lastKey = 0;
      for (let i = 1; i <= w.length; i++) {
        const t0 = performance.now();
        lastKey = t0;
        setValue.call(input, w.slice(0, i));
        input.dispatchEvent(new Event("input", { bubbles: true }));
        // The page's own work: the event's handlers and the render they cause, done before the next task.
        await new Promise((ok) => setTimeout(ok, 0));
        keyWork.push(performance.now() - t0);
        const painted = await new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
        keys.push(painted - t0);
      }
      const call = await new Promise((ok) => {
        const look = () => {
          // The search for the whole word: earlier ones are dropped by the panel when a later one starts.
          const c = window.__calls.find((x) => x.cmd === "kb_search" && x.query === w && x.end !== null);
          return c ? ok(c) : setTimeout(look, 1);
        };
        look();
      });
      await new Promise((ok) => {
        const look = () => (document.querySelector(".kb-row .kb-snippet") || document.querySelector(".kb-none") ? ok() : setTimeout(look, 0));
        look();
      });
      const inPage = performance.now();
      const parse = window.__parses.filter((x) => x.start >= call.start).at(-1);
      const painted = await new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
      const hits = document.querySelectorAll(".kb-row").length;
      // Back to the whole list for the next word.
      setValue.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((ok) => {
        const look = () => (document.querySelector(".kb-row") && !document.querySelector(".kb-row .kb-snippet") ? ok() : setTimeout(look, 1));
        look();
      });
      const searchCalls = window.__calls.filter((x) => x.cmd === "kb_search").length;
      return { word: w, searchCalls, viaWorker: !!call.viaWorker, rowsSent: call.rowsSent ?? null, keyToFrameMs: keys, keyWorkMs: keyWork, searchMs: call.end - call.start, answerToRowsInPageMs: inPage - call.end, answerToResultsMs: painted - call.end, keyToResultsMs: painted - lastKey, sentToResultsMs: painted - call.start, parseMs: parse?.ms ?? 0, answerChars: parse?.chars ?? 0, rowElements: hits };
    }, word);
    searches.push(valueOf(r));
    console.error(`# search "${word}": keys worst ${Math.max(...r.value.keyToFrameMs).toFixed(1)} ms; kb_search ${r.value.searchMs.toFixed(0)} ms; answer to results ${r.value.answerToResultsMs.toFixed(1)} ms`);
  }

  // Filters and sort: a click to the frame that shows it, and the longest frame meanwhile.
  const click = (css, label) =>
    s.executeAsync(
      async (c, l) => {
        const find = () => Array.from(document.querySelectorAll(c)).find((b) => l === null || b.textContent.trim() === l);
        const t0 = performance.now();
        find().click();
        await new Promise((r) => requestAnimationFrame(r));
        const settled = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
        return { toSettledMs: settled - t0, ...window.__framesBetween(t0, settled), rowElements: document.querySelectorAll(".kb-row").length };
      },
      css,
      label,
    );
  const filters = {};
  const step = async (name, css, label) => {
    const r = valueOf(await click(css, label));
    (filters[name] ??= []).push(r);
  };
  for (let i = 0; i < 3; i++) {
    await step("open type menu", ".kb-menu-button", "Type");
    await step("type filter on", '.kb-menu [role="menuitemcheckbox"]', "Work");
    await step("type filter off", '.kb-menu [role="menuitemcheckbox"]', "✓ Work");
    await step("close type menu", ".kb-menu-button", "Type");
    await step("drafts on", 'button[title^="Show only drafts"]', null);
    await step("drafts off", 'button[title^="Show only drafts"]', null);
    for (const [to, label] of [["updated", "Updated date"], ["created", "Created date"]]) {
      await step("open sort menu", 'button[title="Sort order"]', null);
      await step(`sort ${to}`, '.kb-menu [role="menuitemradio"]', label);
    }
  }

  // The pending poll: the frames from now through its next 20 s tick and the answer's render.
  const poll = valueOf(
    await s.executeAsync(async () => {
      window.__calls.length = 0;
      const t0 = performance.now();
      const answered = await new Promise((ok) => {
        const look = () => {
          const c = window.__calls.find((x) => x.cmd === "sync_pending" && x.end !== null);
          return c ? ok(c) : setTimeout(look, 50);
        };
        look();
      });
      // Two frames after the answer: its render, and the frame that shows it.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      // The frames around the poll itself: from the frame before its request to the one after its answer shows.
      const before = window.__frames.filter((t) => t <= answered.start).at(-1) ?? t0;
      return { pollMs: answered.end - answered.start, ...window.__framesBetween(before, performance.now()) };
    }),
  );

  // One autosave of an open entry: the calls it makes and the page's work after its listing.
  const note = await s.execute(() => document.querySelector(".kb-row").dataset.path);
  const before = { bytes: readFileSync(note), mtime: statSync(note).mtime };
  restore = () => {
    writeFileSync(note, before.bytes);
    utimesSync(note, before.mtime, before.mtime);
  };
  await s.execute((p) => document.querySelector(`.kb-row[data-path="${p}"]`).click(), note);
  await s.waitFor(() => !!document.querySelector(".kb-entry-body .cm-content"), { what: "the note in the panel's editor" });
  await s.click(await s.find(".kb-entry-body .cm-content"));
  await s.waitFor(() => !!document.querySelector(".kb-entry-body .cm-focused"), { what: "the caret in the entry" });
  const autosaves = [];
  for (let i = 0; i < 3; i++) {
    await s.execute(() => (window.__calls.length = 0));
    await keys("ctrl+End");
    await typeText(` saved ${i}`);
    const r = await s.executeAsync(async () => {
      // The save, then the refresh it causes, until no call is unanswered for half a second.
      await new Promise((ok) => {
        const look = () => (window.__calls.some((x) => x.cmd === "write_text_file" && x.end !== null) ? ok() : setTimeout(look, 5));
        look();
      });
      await new Promise((ok) => {
        let quietSince = performance.now();
        const look = () => {
          if (window.__calls.some((x) => x.end === null)) quietSince = performance.now();
          if (performance.now() - quietSince > 500) return ok();
          setTimeout(look, 10);
        };
        look();
      });
      const lists = window.__calls.filter((x) => x.cmd === "kb_list");
      const lastList = lists.reduce((a, b) => (a === null || b.end > a.end ? b : a), null);
      const from = lastList?.end ?? window.__calls.find((x) => x.cmd === "write_text_file").end;
      const frames = window.__framesBetween(from, performance.now());
      return { kbListCalls: lists.length, calls: window.__calls.map((x) => x.cmd), pageAfterListMs: frames.worstFrameMs };
    });
    autosaves.push(valueOf(r));
    console.error(`# autosave: ${r.value.kbListCalls} kb_list call(s) [${r.value.calls.join(", ")}]; longest frame after the listing ${r.value.pageAfterListMs.toFixed(1)} ms`);
  }
  // Wait for the last save to land before putting the note back.
  await until(() => readFileSync(note, "utf8").includes(" saved 2"), { what: "the last autosave on disk", ms: 15000 });
  await app.close();
  app = null;
  restore();
  restore = null;

  // The versions dialog on two 1,000-line versions, in a small knowledge base of its own.
  app = await launchProgram(home, program);
  s = app.session;
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await s.execute((k) => localStorage.setItem("velmor.kb.root", k), diffKb);
  await app.close();
  app = await launchProgram(home, program);
  s = app.session;
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await recordCalls(s);
  await s.execute(() => document.querySelector('button[aria-label="Knowledge Base"]').click());
  await s.waitFor(() => !!document.querySelector(".kb-versions-badge"), { what: "the versions badge", ms: 30000 });
  const diffs = [];
  for (let i = 0; i < 4; i++) {
    const r = await s.executeAsync(async () => {
      window.__calls.length = 0;
      const t0 = performance.now();
      document.querySelector(".kb-versions-badge").click();
      await new Promise((ok) => {
        const look = () => (document.querySelector(".kb-diff") ? ok() : setTimeout(look, 1));
        look();
      });
      const painted = await new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
      const reads = window.__calls.filter((x) => x.cmd === "read_text_file");
      const lastRead = Math.max(...reads.map((x) => x.end));
      const lines = document.querySelectorAll(".kb-diff > *").length;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      await new Promise((ok) => {
        const look = () => (!document.querySelector(".kb-diff") ? ok() : setTimeout(look, 5));
        look();
      });
      return { clickToDiffMs: painted - t0, readsMs: lastRead - t0, answerToDiffMs: painted - lastRead, lineElements: lines };
    });
    if (i > 0) diffs.push(valueOf(r));
    console.error(`# diff: click to shown ${r.value.clickToDiffMs.toFixed(1)} ms (reads ${r.value.readsMs.toFixed(1)} ms)`);
  }

  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  const keyWorst = Math.max(...searches.flatMap((x) => x.keyToFrameMs));
  const result = {
    program: describeProgram(program),
    notes: NOTES,
    noteBytes: NOTE_BYTES,
    loadAverage: load,
    idleFrame: idle,
    firstRows,
    searches,
    filters,
    pendingPoll: poll,
    autosaves,
    diffs,
    goals: { answerToRowsMs: 150, keyToFrameMs: 16, answerToResultsMs: 50, sentToResultsMs: NOTES >= 100000 ? 300 : 100, filterFrameMs: 16, autosaveKbListCalls: 1, autosavePageMs: 50, diffMs: 100 },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, `bench/results/kb_panel${NOTES === 10000 ? "" : `-${NOTES}`}.json`), JSON.stringify(result, null, 2) + "\n");

  const verdict = (v, goal) => (v <= goal ? "within goal" : "OVER GOAL");
  const med = (xs, key) => median(xs.map((x) => x[key]));
  console.log(`program: ${result.program}; ${NOTES} notes; load average ${load}; an idle frame here: median ${idle.medianFrameMs.toFixed(1)} ms, worst ${idle.worstFrameMs.toFixed(1)} ms`);
  console.log(`kb_list ${med(firstRows, "listMs").toFixed(0)} ms; its answer to the first rows painted ${med(firstRows, "answerToRowsMs").toFixed(1)} ms median (goal 150 ms, ${verdict(med(firstRows, "answerToRowsMs"), 150)}), of which parsing the answer ${med(firstRows, "parseMs").toFixed(1)} ms; ${firstRows[0].rowElements} row elements`);
  const keyWorkWorst = Math.max(...searches.flatMap((x) => x.keyWorkMs));
  console.log(`search keystroke to frame: worst ${keyWorst.toFixed(1)} ms (goal 16 ms, ${verdict(keyWorst, 16.7)}); the page's own work for a keystroke: worst ${keyWorkWorst.toFixed(1)} ms`);
  for (const x of searches) {
    const carried = x.viaWorker
      ? `through the worker, which sent the page ${x.rowsSent} rows`
      : `the answer's ${(x.answerChars / 1e6).toFixed(1)} M characters parsed on the page in ${x.parseMs.toFixed(1)} ms`;
    console.log(`search "${x.word}": kb_search ${x.searchMs.toFixed(0)} ms; its answer to the results painted ${x.answerToResultsMs.toFixed(1)} ms (goal 50 ms, ${verdict(x.answerToResultsMs, 50)}), in the page after ${x.answerToRowsInPageMs.toFixed(1)} ms; ${x.rowElements} row elements; ${carried}`);
    // The panel waits 200 ms after the last keystroke before it asks; the goal is for what follows the wait.
    const goal = NOTES >= 100000 ? 300 : 100;
    console.log(`search "${x.word}": last keystroke to results painted ${x.keyToResultsMs.toFixed(1)} ms, of which the panel's 200 ms wait; the search sent to its results painted ${x.sentToResultsMs.toFixed(1)} ms (goal ${goal} ms, ${verdict(x.sentToResultsMs, goal)})`);
  }
  for (const [name, runs] of Object.entries(filters)) {
    const worst = Math.max(...runs.map((x) => x.worstFrameMs));
    console.log(`${name}: to the frame shown ${med(runs, "toSettledMs").toFixed(1)} ms median; longest frame ${worst.toFixed(1)} ms (goal 16 ms, ${verdict(worst, 16.7)})`);
  }
  if (poll) console.log(`pending poll: sync_pending ${poll.pollMs.toFixed(0)} ms; longest frame from the wait's start to the answer shown ${poll.worstFrameMs.toFixed(1)} ms (goal 16 ms, ${verdict(poll.worstFrameMs, 16.7)})`);
  // A slow machine may type slower than the autosave's pause: each save has its own refresh.
  const worstList = Math.max(...autosaves.map((x) => x.kbListCalls / Math.max(1, x.calls.filter((c) => c === "write_text_file").length)));
  const worstPage = Math.max(...autosaves.map((x) => x.pageAfterListMs));
  console.log(`autosave refresh: ${worstList} kb_list call(s) a save (goal 1, ${verdict(worstList, 1)}); longest frame after the listing ${worstPage.toFixed(1)} ms (goal 50 ms, ${verdict(worstPage, 50)})`);
  console.log(`diff of two ${LINES}-line versions: click to shown ${med(diffs, "clickToDiffMs").toFixed(1)} ms median (goal 100 ms, ${verdict(med(diffs, "clickToDiffMs"), 100)}); reads ${med(diffs, "readsMs").toFixed(1)} ms; ${diffs[0].lineElements} line elements`);
} finally {
  await app?.close();
  restore?.();
  await home.remove();
}
