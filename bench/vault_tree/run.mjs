#!/usr/bin/env node
// The vault tree in the real window, on a vault of 100,000 files in 5,000
// folders plus one folder of 5,000 files:
//   - from the listing's answer to the first rows painted (goal: under
//     150 ms), printed beside the listing's own time;
//   - opening and closing the 5,000-file folder (goal: one frame, 16 ms);
//   - "Expand all folders" (goal: under 50 ms);
//   - scrolling the fully open tree a page per frame (goal: 16 ms a frame);
//   - a reload on window focus that finds nothing new (goal: under 100 ms
//     in the page), and whether it replaced any row element (goal: none).
//
//   scripts/with-display.sh node bench/vault_tree/run.mjs [--binary PATH]
//
// The measurements are also written to bench/results/vault_tree.json.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { typeIntoChooser, windowNamed, windowShown } from "../../e2e/lib/desktop.mjs";
import { until } from "../../e2e/lib/until.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";

// Homes in a folder whose name nothing else in /tmp begins with, so the
// folder dialog's location field completes it at once.
process.env.GSETTINGS_BACKEND = "keyfile";
const homes = mkdtempSync("/tmp/zvault-bench-");
process.env.TMPDIR = homes;
const { makeHome, repo } = await import("../../e2e/lib/app.mjs");

const program = pickProgram();
/** The value of an executeAsync answer; its error, thrown. */
const valueOf = (r) => {
  if (!r.ok) throw new Error(r.error);
  return r.value;
};
const FOLDERS = 5000;
const PER_FOLDER = 20;
const BIG = 5000;

async function chooseFolder(path) {
  typeIntoChooser(await windowNamed("^Choose a folder$"), path);
  await until(() => !windowShown("^Choose a folder$"), "the dialog to close");
}

function makeVault(root) {
  const big = join(root, "000-big");
  mkdirSync(big, { recursive: true });
  for (let i = 0; i < BIG; i++) writeFileSync(join(big, `note-${String(i).padStart(4, "0")}.md`), "");
  for (let f = 0; f < FOLDERS; f++) {
    const dir = join(root, `folder-${String(f).padStart(4, "0")}`);
    mkdirSync(dir);
    for (let i = 0; i < PER_FOLDER; i++) writeFileSync(join(dir, `n${i}.md`), "");
  }
}

const home = makeHome();
let app;
try {
  const settings = join(home.env.XDG_CONFIG_HOME, "glib-2.0", "settings");
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, "keyfile"), "[org/gtk/settings/file-chooser]\nlocation-mode='filename-entry'\n");
  const vault = join(home.root, "big-vault");
  const small = join(home.root, "small-vault");
  mkdirSync(join(small, "a"), { recursive: true });
  writeFileSync(join(small, "a", "x.md"), "");
  console.error(`# writing ${FOLDERS * PER_FOLDER + BIG} files`);
  makeVault(vault);

  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 120000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });

  // The page's side of a listing: from the answer's arrival to the first rows painted.
  await s.execute(() => {
    window.__paint = () =>
      new Promise((resolve) => {
        const done = () => requestAnimationFrame(() => resolve(performance.now()));
        if (document.querySelector(".vault-tree [role=treeitem]")) return done();
        const seen = new MutationObserver(() => {
          if (!document.querySelector(".vault-tree [role=treeitem]")) return;
          seen.disconnect();
          done();
        });
        seen.observe(document.body, { childList: true, subtree: true });
      });
    // Each listing's request and the arrival of its answer, seen at the
    // bridge's transport (the bridge object itself is frozen).
    window.__listings = [];
    const fetchNow = window.fetch.bind(window);
    window.fetch = (url, init) => {
      const answer = fetchNow(url, init);
      if (!String(url).includes("vault_list_files")) return answer;
      const entry = { startTime: performance.now(), responseEnd: null };
      window.__listings.push(entry);
      return answer.then((r) => ((entry.responseEnd = performance.now()), r));
    };
    window.__listing = () => {
      const last = window.__listings[window.__listings.length - 1];
      return last && last.responseEnd !== null ? last : undefined;
    };
  });

  const openThroughDialog = async (path, fromMenu) => {
    await s.execute((menu) => {
      if (menu) {
        document.querySelector(".vault-switcher").click();
        Array.from(document.querySelectorAll(".tree-menu-item")).find((b) => b.textContent.trim() === "Open Folder…").click();
      } else {
        Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Open Folder").click();
      }
    }, fromMenu);
    await chooseFolder(path);
  };
  await openThroughDialog(small, false);
  await s.waitFor(() => document.querySelector(".vault-tree [role=treeitem]"), { what: "the small vault", timeoutMs: 60000 });

  // Listing to first rows: switching to the big vault, three times over.
  const firstRows = [];
  for (let round = 0; round < 3; round++) {
    if (round === 0) {
      await s.execute(() => (window.__listings.length = 0));
      await openThroughDialog(vault, true);
    } else {
      await s.execute(() => {
        document.querySelector(".vault-switcher").click();
        Array.from(document.querySelectorAll(".vault-menu-row .tree-menu-item")).find((b) => b.textContent.includes("small-vault")).click();
      });
      await s.waitFor(() => document.querySelector(".vault-tree [data-path$='/a']"), { what: "the small vault again", timeoutMs: 60000 });
      await s.execute(() => {
        window.__listings.length = 0;
        document.querySelector(".vault-switcher").click();
        Array.from(document.querySelectorAll(".vault-menu-row .tree-menu-item")).find((b) => b.textContent.includes("big-vault")).click();
      });
    }
    const r = await s.executeAsync(async () => {
      await new Promise((ok) => {
        const look = () => (document.querySelector(".vault-tree [data-path$='/000-big']") ? ok() : setTimeout(look, 5));
        look();
      });
      const painted = await window.__paint();
      const e = window.__listing();
      return { listingMs: e.responseEnd - e.startTime, answerToRowsMs: painted - e.responseEnd, rows: document.querySelectorAll(".vault-tree [role=treeitem]").length };
    });
    firstRows.push(valueOf(r));
    console.error(`# listing ${r.value.listingMs.toFixed(0)} ms, answer to first rows ${r.value.answerToRowsMs.toFixed(1)} ms`);
  }

  // One action in the page: the time until its rows are in the page (the
  // tree's own work: React's render and commit), and until the frame that
  // shows them (painting included, which this display does in software).
  const timed = (selector) =>
    s.executeAsync(async (sel) => {
      const el = document.querySelector(sel);
      const tree = document.querySelector(".vault-tree");
      let changed = null;
      const seen = new MutationObserver(() => (changed ??= performance.now()));
      seen.observe(tree, { childList: true, subtree: true, attributes: true });
      const t0 = performance.now();
      el.click();
      await new Promise((r) => requestAnimationFrame(r));
      const settled = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
      seen.disconnect();
      return { workMs: (changed ?? settled) - t0, toSettledMs: settled - t0, rows: document.querySelectorAll(".vault-tree [role=treeitem]").length };
    }, selector);

  // What a frame costs here with nothing to do.
  const idle = valueOf(
    await s.executeAsync(async () => {
      const frames = [];
      let last = await new Promise((r) => requestAnimationFrame(r));
      for (let i = 0; i < 60; i++) {
        const t = await new Promise((r) => requestAnimationFrame(r));
        frames.push(t - last);
        last = t;
      }
      frames.sort((a, b) => a - b);
      return { medianFrameMs: frames[30], worstFrameMs: frames[59] };
    }),
  );

  const bigRow = ".vault-tree [data-path$='/000-big']";
  const toggles = [];
  for (let i = 0; i < 6; i++) toggles.push(valueOf(await timed(bigRow)));
  const expandAllRuns = [];
  for (let i = 0; i < 3; i++) {
    await timed('[aria-label="Collapse all folders"]');
    expandAllRuns.push(valueOf(await timed('[aria-label="Expand all folders"]')));
  }
  const togglesOpen = [];
  for (let i = 0; i < 6; i++) togglesOpen.push(valueOf(await timed(bigRow)));

  // A page per frame down the whole open tree.
  const scroll = valueOf(
    await s.executeAsync(async () => {
      const box = document.querySelector(".vault-tree");
      const frames = [];
      const work = [];
      let last = await new Promise((r) => requestAnimationFrame(r));
      for (let page = 0; page < 300 && box.scrollTop + box.clientHeight < box.scrollHeight; page++) {
        const t0 = performance.now();
        box.scrollTop += box.clientHeight;
        box.dispatchEvent(new Event("scroll"));
        work.push(performance.now() - t0);
        const t = await new Promise((r) => requestAnimationFrame(r));
        frames.push(t - last);
        last = t;
      }
      frames.sort((a, b) => a - b);
      return { pages: frames.length, medianFrameMs: frames[Math.floor(frames.length / 2)], p95FrameMs: frames[Math.floor(frames.length * 0.95)], worstFrameMs: frames[frames.length - 1], worstWorkMs: Math.max(...work) };
    }),
  );

  // A focus reload that finds nothing new: no row element may be replaced.
  const reloads = [];
  for (let i = 0; i < 3; i++) {
    const r = await s.executeAsync(async () => {
      const before = new Set(document.querySelectorAll(".vault-tree [role=treeitem]"));
      window.__listings.length = 0;
      const t0 = performance.now();
      window.dispatchEvent(new Event("focus"));
      await new Promise((ok) => {
        const look = () => (window.__listing() ? ok() : setTimeout(look, 5));
        look();
      });
      const e = window.__listing();
      await new Promise((r) => requestAnimationFrame(r));
      const settled = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
      const after = [...document.querySelectorAll(".vault-tree [role=treeitem]")];
      return { listingMs: e.responseEnd - e.startTime, pageMs: settled - e.responseEnd, wholeMs: settled - t0, replaced: after.filter((el) => !before.has(el)).length, rows: after.length };
    });
    reloads.push(valueOf(r));
  }

  const result = {
    program: describeProgram(program),
    files: FOLDERS * PER_FOLDER + BIG,
    folders: FOLDERS + 1,
    idleFrame: idle,
    firstRows,
    toggleBigFolder: { collapsedTree: toggles, openTree: togglesOpen },
    expandAll: expandAllRuns,
    scroll,
    focusReload: reloads,
    goals: { answerToRowsMs: 150, toggleMs: 16, expandAllMs: 50, scrollFrameMs: 16, focusReloadPageMs: 100, replacedRows: 0 },
  };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/vault_tree.json"), JSON.stringify(result, null, 2) + "\n");

  const verdict = (v, goal) => (v <= goal ? "within goal" : "OVER GOAL");
  const med = (xs, key) => median(xs.map((x) => x[key]));
  const worst = (xs, key) => Math.max(...xs.map((x) => x[key]));
  console.log(`program: ${result.program}; ${result.files} files in ${result.folders} folders; an idle frame here: median ${idle.medianFrameMs.toFixed(1)} ms, worst ${idle.worstFrameMs.toFixed(1)} ms`);
  console.log(`listing (vault_list_files) ${med(firstRows, "listingMs").toFixed(0)} ms; its answer to the first rows painted ${med(firstRows, "answerToRowsMs").toFixed(1)} ms (goal 150 ms, ${verdict(med(firstRows, "answerToRowsMs"), 150)})`);
  for (const [what, runs] of [["collapsed tree", toggles], ["fully open tree", togglesOpen]]) {
    console.log(`open/close the ${BIG}-file folder, ${what}: rows in the page after ${med(runs, "workMs").toFixed(1)} ms median, ${worst(runs, "workMs").toFixed(1)} ms worst (goal 16 ms, ${verdict(worst(runs, "workMs"), 16)}); to the frame shown ${med(runs, "toSettledMs").toFixed(1)} ms`);
  }
  console.log(`Expand all folders: rows in the page after ${med(expandAllRuns, "workMs").toFixed(1)} ms median, ${worst(expandAllRuns, "workMs").toFixed(1)} ms worst, ${expandAllRuns[0].rows} row elements in the page (goal 50 ms, ${verdict(worst(expandAllRuns, "workMs"), 50)})`);
  console.log(`scrolling ${scroll.pages} pages: frame median ${scroll.medianFrameMs.toFixed(1)} ms, 95th ${scroll.p95FrameMs.toFixed(1)} ms, worst ${scroll.worstFrameMs.toFixed(1)} ms; scroll work worst ${scroll.worstWorkMs.toFixed(1)} ms (goal 16 ms a frame, ${verdict(scroll.p95FrameMs, 16.7)} at the 95th)`);
  console.log(`focus reload, nothing new: listing ${med(reloads, "listingMs").toFixed(0)} ms, page ${med(reloads, "pageMs").toFixed(1)} ms (goal 100 ms, ${verdict(med(reloads, "pageMs"), 100)}), whole ${med(reloads, "wholeMs").toFixed(0)} ms; rows replaced ${worst(reloads, "replaced")} (goal 0)`);
} finally {
  await app?.close();
  await home.remove();
  rmSync(homes, { recursive: true, force: true });
}
