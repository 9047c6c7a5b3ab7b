#!/usr/bin/env node
// Word export, in the real window, of the long benchmark note with its
// diagrams left out (about 200 pages, 20 pictures beside the note):
//   - building the .docx in the page, beside Debian's pandoc turning the same
//     text into a .docx (`pandoc -f gfm -t docx`), as a ratio (goal: within 2×);
//   - the window's frames meanwhile: the longest gap between two frames is
//     the longest the page could not answer (goal: no task over 100 ms),
//     beside the idle window's longest gap in the same run (on a loaded
//     machine the idle window misses frames too).
//
//   scripts/with-display.sh node bench/export/docx.mjs [--binary PATH]
//
// The load average is printed beside every figure; figures also go to
// bench/results/export-docx.json.

import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { makeHome } from "../../e2e/lib/app.mjs";
import { png } from "../../e2e/lib/png.mjs";
import { describeProgram, launchProgram, median, programOrExit, recordFrames } from "../lib/window.mjs";
import { generateNote } from "./note.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const RUNS = 3;
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");

const program = programOrExit();
const home = makeHome();
const folder = join(home.root, "notes");
mkdirSync(join(folder, "assets"), { recursive: true });
for (let i = 1; i <= 20; i++) writeFileSync(join(folder, "assets", `pic-${i}.png`), png(800, 600, { rgb: [20 * i, 120, 200] }));
const text = generateNote({ diagrams: false });
const notePath = join(folder, "bench.md");
writeFileSync(notePath, text);
let app;

try {
  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 600000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await s.waitFor(() => typeof window.__velmorDocx === "function", { what: "the Word chunk's hook" });
  const frames = await recordFrames(s);
  await frames();
  await s.executeAsync(() => new Promise((resolve) => setTimeout(resolve, 3000)));
  const idleGaps = await frames();

  // Ours and pandoc take turns, so that a change in the machine's load
  // falls on both alike.
  const withPandoc = spawnSync("pandoc", ["--version"]).status === 0;
  const ours = [];
  const peer = [];
  for (let i = 0; i < RUNS; i++) {
    await frames();
    const r = await s.executeAsync(async (content, path) => {
      const m = await window.__velmorDocx();
      const t0 = performance.now();
      const base64 = await m.buildDocxBase64(content, path, "sarabun-th");
      return { ms: performance.now() - t0, bytes: Math.floor((base64.length * 3) / 4) };
    }, text, notePath);
    if (!r.ok) throw new Error(r.error);
    const gaps = await frames();
    ours.push({ ...r.value, longestFrameMs: Math.max(...gaps), load: load() });

    if (!withPandoc) continue;
    const out = join(home.root, `pandoc-${i}.docx`);
    const t0 = performance.now();
    const run = spawnSync("pandoc", ["-f", "gfm", "-t", "docx", `--resource-path=${folder}`, "-o", out, notePath], { stdio: "ignore" });
    if (run.status !== 0) throw new Error("pandoc failed");
    peer.push({ ms: performance.now() - t0, load: load() });
  }

  const f = (x) => x.toFixed(0);
  for (const [i, o] of ours.entries()) console.log(`docx build ${i + 1}      ${f(o.ms)} ms (${(o.bytes / 1e6).toFixed(1)} MB), longest frame ${f(o.longestFrameMs)} ms   load ${o.load}`);
  for (const [i, p] of peer.entries()) console.log(`pandoc ${i + 1}          ${f(p.ms)} ms   load ${p.load}`);
  const idleLongestFrameMs = Math.max(...idleGaps);
  console.log(`idle window (peer)    longest frame ${f(idleLongestFrameMs)} ms`);
  const result = {
    program: describeProgram(program),
    noteBytes: text.length,
    idleLongestFrameMs,
    docx: { runs: ours, medianMs: median(ours.map((o) => o.ms)), goalLongestFrameMs: 100 },
    pandoc: peer.length ? { runs: peer, medianMs: median(peer.map((p) => p.ms)) } : null,
  };
  if (result.pandoc) {
    result.docx.againstPandoc = result.docx.medianMs / result.pandoc.medianMs;
    console.log(`docx against pandoc   ${result.docx.againstPandoc.toFixed(2)} x   (goal 2 x)`);
  } else {
    console.log("pandoc not installed: no peer row");
  }
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/export-docx.json"), JSON.stringify(result, null, 2));
} finally {
  await app?.close();
  await home.remove();
}
