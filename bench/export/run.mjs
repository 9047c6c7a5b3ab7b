#!/usr/bin/env node
// Printing to PDF, in the real window, with a generated note of about 200
// printed pages (headings, nested lists, tables, code, 20 pictures beside the
// note, 5 diagrams):
//   - building the printable page (goal: 1.5 s), the first build (diagrams
//     drawn) and later ones;
//   - the PDF command to its event, beside Debian's chromium printing the
//     same saved page headless (goal: within 1.5 times chromium's);
//   - the window's frames meanwhile: the 95th-percentile frame (goal: within
//     16.7 ms), beside the idle window's in the same run.
//
//   scripts/with-display.sh node bench/export/run.mjs [--binary PATH]
//
// The load average is printed beside every figure; the comparison with
// chromium is a ratio taken in the same run. Figures go to
// bench/results/export.json too. The peer, Debian's chromium, is installed
// through scripts/install-deps.sh when it is missing.

import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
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
const pct = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
};

const program = programOrExit();

const home = makeHome();
const folder = join(home.root, "notes");
mkdirSync(join(folder, "assets"), { recursive: true });
for (let i = 1; i <= 20; i++) writeFileSync(join(folder, "assets", `pic-${i}.png`), png(800, 600, { rgb: [20 * i, 120, 200] }));
const text = generateNote();
const notePath = join(folder, "bench.md");
writeFileSync(notePath, text);
let app;

try {
  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 600000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });

  // Frames are recorded in the page for as long as the benchmark runs.
  const frames = await recordFrames(s);

  // The window's frames with nothing to do, as the peer of the frames below:
  // on a loaded machine the idle window misses frames too.
  await frames();
  await s.executeAsync(() => new Promise((resolve) => setTimeout(resolve, 3000)));
  const idleFrames = await frames();

  const builds = [];
  let buildFrames = [];
  for (let i = 0; i < RUNS; i++) {
    await frames();
    const r = await s.executeAsync(async (content, path) => {
      const m = await window.__velmorPdf();
      const t0 = performance.now();
      const html = await m.buildPrintHtml(content, path, "Export benchmark");
      const ms = performance.now() - t0;
      window.__benchPage = html;
      return { ms, bytes: html.length };
    }, text, notePath);
    if (!r.ok) throw new Error(r.error);
    builds.push({ ...r.value, load: load() });
    buildFrames = buildFrames.concat(await frames());
  }
  const page = await s.execute(() => window.__benchPage);
  const pagePath = join(home.root, "page.html");
  writeFileSync(pagePath, page);

  const exports = [];
  let exportFrames = [];
  for (let i = 0; i < RUNS; i++) {
    await frames();
    const out = join(home.root, `out-${i}.pdf`);
    const r = await s.executeAsync(async (path) => {
      const m = await window.__velmorPdf();
      const t0 = performance.now();
      await m.htmlToPdfFile(window.__benchPage, path);
      return performance.now() - t0;
    }, out);
    if (!r.ok) throw new Error(r.error);
    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [out], { encoding: "utf8" }))?.[1] ?? 0);
    exports.push({ ms: r.value, pages, bytes: statSync(out).size, load: load() });
    exportFrames = exportFrames.concat(await frames());
  }

  if (spawnSync("chromium", ["--version"]).status !== 0) spawnSync(join(repo, "scripts/install-deps.sh"), ["chromium"], { stdio: "inherit" });
  const chromium = spawnSync("chromium", ["--version"]).status === 0 ? "chromium" : null;
  const peer = [];
  if (chromium) {
    for (let i = 0; i < RUNS; i++) {
      const out = join(home.root, `chromium-${i}.pdf`);
      const t0 = performance.now();
      spawnSync(chromium, ["--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer", `--print-to-pdf=${out}`, `file://${pagePath}`], { stdio: "ignore" });
      const ms = performance.now() - t0;
      if (!existsSync(out)) throw new Error("chromium wrote no PDF");
      peer.push({ ms, load: load() });
    }
  }

  const f = (x) => x.toFixed(0);
  const result = {
    program: describeProgram(program),
    noteBytes: text.length,
    pageBytes: page.length,
    build: { runs: builds, firstMs: builds[0].ms, medianMs: median(builds.map((b) => b.ms)), goalMs: 1500 },
    export: { runs: exports, medianMs: median(exports.map((e) => e.ms)), pages: exports[0].pages },
    chromium: peer.length ? { runs: peer, medianMs: median(peer.map((p) => p.ms)) } : null,
    frames: {
      idle: { p95Ms: pct(idleFrames, 95), maxMs: Math.max(...idleFrames), count: idleFrames.length },
      build: { p95Ms: pct(buildFrames, 95), maxMs: Math.max(...buildFrames), count: buildFrames.length },
      export: { p95Ms: pct(exportFrames, 95), maxMs: Math.max(...exportFrames), count: exportFrames.length },
      goalP95Ms: 16.7,
    },
  };
  for (const [i, b] of builds.entries()) console.log(`page build ${i + 1}           ${f(b.ms)} ms (${(b.bytes / 1e6).toFixed(1)} MB)   load ${b.load}   (goal 1500 ms)`);
  for (const [i, e] of exports.entries()) console.log(`command to event ${i + 1}     ${f(e.ms)} ms, ${e.pages} pages, ${(e.bytes / 1e6).toFixed(1)} MB   load ${e.load}`);
  for (const [i, p] of peer.entries()) console.log(`chromium headless ${i + 1}    ${f(p.ms)} ms   load ${p.load}`);
  if (result.chromium) {
    result.export.againstChromium = result.export.medianMs / result.chromium.medianMs;
    console.log(`export against chromium  ${result.export.againstChromium.toFixed(2)} x   (goal 1.5 x)`);
  } else {
    console.log("chromium not installed: no peer row");
  }
  console.log(`frames idle (peer)       p95 ${result.frames.idle.p95Ms.toFixed(1)} ms, max ${result.frames.idle.maxMs.toFixed(1)} ms`);
  console.log(`frames while building    p95 ${result.frames.build.p95Ms.toFixed(1)} ms, max ${result.frames.build.maxMs.toFixed(1)} ms   (goal p95 16.7 ms)`);
  console.log(`frames while exporting   p95 ${result.frames.export.p95Ms.toFixed(1)} ms, max ${result.frames.export.maxMs.toFixed(1)} ms`);
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/export.json"), JSON.stringify(result, null, 2));
} finally {
  await app?.close();
  await home.remove();
}
