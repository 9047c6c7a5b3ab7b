#!/usr/bin/env node
// Diagrams in the real window: the first view of a 200-shape diagram (the
// tab opened to its picture drawn, opened as soon as the window is ready: the
// renderer starts in idle time from then, so the view races that start;
// goal 500 ms), beside a second view of the same file once the renderer runs
// (its peer); bench/diagrams/profile.mjs shows where a view's time goes;
// and the editor's start (Edit pressed to draw.io's "init"; goal 3 s; and
// to the cover gone, once draw.io has loaded the diagram), beside a second
// start in another tab.
//
//   scripts/with-display.sh node bench/diagrams/run.mjs [--binary PATH] [--runs N]
//
// The measurements are also written to bench/results/diagrams.json.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome } from "../../e2e/lib/app.mjs";
import { shapes } from "./shapes.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const argv = process.argv.slice(2);
const binary = argv.includes("--binary")
  ? argv[argv.indexOf("--binary") + 1]
  : [join(repo, "target/release/velmor"), join(repo, "target/debug/velmor")].find((p) => existsSync(p));
const runs = argv.includes("--runs") ? Number(argv[argv.indexOf("--runs") + 1]) : 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function one() {
  const home = makeHome();
  const files = [0, 1].map((i) => join(home.root, `bench-${i}.drawio`));
  for (const f of files) writeFileSync(f, shapes(200));
  const handOver = (p) => new Promise((ok) => spawn(binary, ["--automation", p], { env: { ...process.env, ...home.env }, stdio: "ignore" }).on("exit", ok));
  const app = await launch(home, { program: binary });
  try {
    const s = app.session;
    await s.setTimeouts({ script: 120000 });
    await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness", ms: 60000 });
    // From the moment the tab's view appears to its picture loaded, seen in the page.
    await s.execute(() => {
      window.__views = [];
      const seen = new WeakSet();
      new MutationObserver(() => {
        for (const view of document.querySelectorAll(".diagram-view")) {
          if (seen.has(view)) continue;
          seen.add(view);
          const start = performance.now();
          const poll = () => {
            const img = view.querySelector(".diagram-picture img");
            if (img && img.complete && img.naturalWidth > 0) window.__views.push(performance.now() - start);
            else requestAnimationFrame(poll);
          };
          poll();
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    const views = [];
    for (let i = 0; i < 2; i++) {
      await handOver(files[i]);
      await s.waitFor((n) => window.__views.length > n, { what: `view ${i}`, ms: 60000 }, i);
    }
    views.push(...(await s.execute(() => window.__views)));

    const starts = [];
    for (let i = 1; i >= 0; i--) {
      if (i === 0) await handOver(files[0]);
      await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) .diagram-mode"), { what: "the toolbar", ms: 30000 });
      const took = await s.executeAsync(
        () =>
          new Promise((done) => {
            const start = performance.now();
            const pane = document.querySelector("[data-tab-pane]:not([hidden])");
            // draw.io's "init", heard as the page hears it; the cover goes once
            // the page has handed it the diagram, which draw.io loads first.
            let init = null;
            const hear = (e) => {
              const frame = pane.querySelector(".diagram-editor-frame");
              if (init === null && frame && e.source === frame.contentWindow && typeof e.data === "string" && e.data.includes('"init"')) {
                init = performance.now() - start;
              }
            };
            window.addEventListener("message", hear);
            [...pane.querySelectorAll(".diagram-mode button")].find((b) => b.textContent === "Edit").click();
            const poll = () => {
              if (pane.querySelector(".diagram-editor-frame") && !pane.querySelector(".diagram-editor-cover")) {
                window.removeEventListener("message", hear);
                done({ init, shown: performance.now() - start });
              } else setTimeout(poll, 5);
            };
            poll();
          }),
      );
      starts.push(took.value);
    }
    return {
      firstView: views[0],
      secondView: views[1],
      firstInit: starts[0].init,
      secondInit: starts[1].init,
      firstStart: starts[0].shown,
      secondStart: starts[1].shown,
    };
  } finally {
    await app.close();
    await home.remove();
  }
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await one());
const load = execFileSync("cut", ["-d", " ", "-f1-3", "/proc/loadavg"], { encoding: "utf8" }).trim();
const summary = {
  binary,
  runs,
  load,
  firstViewMs: median(results.map((r) => r.firstView)),
  secondViewMs: median(results.map((r) => r.secondView)),
  firstEditorInitMs: median(results.map((r) => r.firstInit)),
  secondEditorInitMs: median(results.map((r) => r.secondInit)),
  firstEditorStartMs: median(results.map((r) => r.firstStart)),
  secondEditorStartMs: median(results.map((r) => r.secondStart)),
  all: results,
};
mkdirSync(join(repo, "bench/results"), { recursive: true });
writeFileSync(join(repo, "bench/results/diagrams.json"), JSON.stringify(summary, null, 2));
console.log(
  `200 shapes, first view ${summary.firstViewMs.toFixed(0)} ms (goal 500) vs warm ${summary.secondViewMs.toFixed(0)} ms; ` +
    `editor start to "init" ${summary.firstEditorInitMs.toFixed(0)} ms (goal 3000) vs second ${summary.secondEditorInitMs.toFixed(0)} ms; ` +
    `to the diagram shown ${summary.firstEditorStartMs.toFixed(0)} ms vs second ${summary.secondEditorStartMs.toFixed(0)} ms; load ${load}`,
);
