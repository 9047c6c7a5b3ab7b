#!/usr/bin/env node
// Plan benchmark: a generated plan of 2,000 tasks timed through opening,
// one cell change, the Resources view and a calendar without working days,
// in Node and (with --window) in the program's own window, side by side.
//
//   node bench/plan/run.mjs [--window] [--binary PATH] [--arg ARG]...
//
// The window run needs a built program (release, else debug) and a display;
// under Xvfb: xvfb-run -a node bench/plan/run.mjs --window. Figures are also
// written to bench/results/plan.json.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { serveFolder } from "../lib/serve.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const web = join(repo, "web");
const results = join(repo, "bench/results");
const argv = process.argv.slice(2);

function option(name) {
  const values = [];
  for (let i = 0; i < argv.length; i++) if (argv[i] === name && i + 1 < argv.length) values.push(argv[++i]);
  return values;
}

function viteBuild(config) {
  const build = spawnSync("npx", ["vite", "build", "--config", join(here, config)], { cwd: web, stdio: "inherit" });
  if (build.status !== 0) process.exit(build.status ?? 1);
}

// 1. Node: bundle the benchmark body with the front end's tools and run it here.
viteBuild("vite.node.config.mjs");
const { runPlanBench } = await import(pathToFileURL(join(results, "plan-node/planBench.mjs")).href);
const node = runPlanBench(`Node ${process.version}`);

// 2. The window: the same body on a page in the program's web view.
let windowResult = null;
if (argv.includes("--window")) windowResult = await runInWindow();

function runInWindowBinary() {
  return (
    option("--binary")[0] ??
    [join(repo, "target/release/velmor"), join(repo, "target/debug/velmor")].find((p) => existsSync(p))
  );
}

async function runInWindow() {
  const binary = runInWindowBinary();
  if (!binary) {
    console.error("No program binary found: build it first or pass --binary PATH.");
    process.exit(2);
  }
  if (spawnSync(join(repo, "e2e/install.sh"), { stdio: "inherit" }).status !== 0) process.exit(1);
  viteBuild("vite.page.config.mjs");
  const { launch, makeHome } = await import("../../e2e/lib/app.mjs");
  const pageDir = join(results, "plan-page");
  const server = await serveFolder(pageDir);
  const home = makeHome();
  let app;
  try {
    app = await launch(home, { program: binary, args: option("--arg") });
    await app.session.setTimeouts({ script: 300000 });
    await app.session.driver.get(server.url);
    const result = await app.session.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      (function wait() { window.__velmorBench ? done(window.__velmorBench) : setTimeout(wait, 100); })();`);
    if (result.error) throw new Error(result.error);
    return { binary, ...result };
  } finally {
    await app?.close();
    home.remove();
    server.close();
  }
}

// 3. Report.
mkdirSync(results, { recursive: true });
writeFileSync(join(results, "plan.json"), JSON.stringify({ node, window: windowResult }, null, 2) + "\n");
const cell = (f) => `${f.minMs} / ${f.medianMs} / ${f.maxMs} ms`.padEnd(26);
const verdict = (f) => (f.medianMs <= f.goalMs ? "within goal" : "OVER GOAL");
console.log(`plan: ${node.sizes.tasks} tasks, ${node.sizes.summaries} summaries, ${node.sizes.dependencies} dependencies, ` +
  `${node.sizes.holidayYears} years of holidays, ${node.sizes.resources} resources; ${(node.noteBytes / 1024).toFixed(0)} KiB; ` +
  `min / median / max of ${node.runs} runs; the goal applies to the median`);
console.log(`${"".padEnd(50)} ${node.engine.padEnd(38)} ${windowResult ? windowResult.engine.padEnd(38) : ""}goal`);
node.figures.forEach((f, i) => {
  const w = windowResult?.figures[i];
  console.log(
    `${f.label.padEnd(50)} ${cell(f)} ${verdict(f).padEnd(11)} ${w ? `${cell(w)} ${verdict(w).padEnd(11)}` : ""}${f.goalMs} ms`,
  );
});
const over = [node, windowResult].filter(Boolean).some((r) => r.figures.some((f) => f.medianMs > f.goalMs));
process.exit(over ? 1 : 0);
