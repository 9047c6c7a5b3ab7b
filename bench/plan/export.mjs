#!/usr/bin/env node
// Plan export benchmark on the generated 2,000-task plan over three years:
//   - the workbook by week, beside openpyxl writing the same cells, fills,
//     merges and panes (goal: faster than openpyxl);
//   - building the stand-alone HTML page (goal: 300 ms).
//
//   node bench/plan/export.mjs
//
// Figures, with the load average, go to bench/results/plan-export.json.

import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const results = join(repo, "bench/results");
mkdirSync(results, { recursive: true });

const build = spawnSync("npx", ["vite", "build", "--config", join(here, "vite.export.config.mjs")], { cwd: join(repo, "web"), stdio: "inherit" });
if (build.status !== 0) process.exit(build.status ?? 1);
const { runExportBench } = await import(pathToFileURL(join(results, "plan-export-node/exportBench.mjs")).href);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const workbook = join(results, "plan-export-week.xlsx");
const load = () => loadavg().map((n) => n.toFixed(2)).join(" ");

const loadBefore = load();
const ours = await runExportBench(workbook);
const peer = JSON.parse(execFileSync("/usr/bin/python3", [join(here, "openpyxl_peer.py"), workbook, "3"], { encoding: "utf8" }));
const report = {
  tasks: ours.tasks,
  cells: peer.cells,
  workbookMedianMs: Math.round(median(ours.workbookMs)),
  openpyxlMedianMs: Math.round(median(peer.ms)),
  ratio: +(median(ours.workbookMs) / median(peer.ms)).toFixed(2),
  htmlMedianMs: Math.round(median(ours.htmlMs)),
  htmlBytes: ours.htmlBytes,
  workbookBytes: ours.workbookBytes,
  load: { before: loadBefore, after: load() },
};
writeFileSync(join(results, "plan-export.json"), JSON.stringify(report, null, 2) + "\n");
console.log(`workbook by week, ${report.tasks} tasks, ${report.cells} cells: ${report.workbookMedianMs} ms (ExcelJS, Node) vs ${report.openpyxlMedianMs} ms (openpyxl) = ${report.ratio}x`);
console.log(`HTML page: ${report.htmlMedianMs} ms (goal 300), ${report.htmlBytes} characters`);
console.log(`load average: ${report.load.before} before, ${report.load.after} after`);
