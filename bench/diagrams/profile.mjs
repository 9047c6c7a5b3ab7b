#!/usr/bin/env node
// Where a diagram's first and second view go, seen from the page: resource
// timings, the renderer frame's load, its "ready" and "rendered" answers and
// the picture decoded, each relative to the view's appearance.
//   scripts/with-display.sh node bench/diagrams/profile.mjs [--binary PATH] [--shapes N] [--after-warm-up]
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome } from "../../e2e/lib/app.mjs";
import { shapes } from "./shapes.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const argv = process.argv.slice(2);
const binary = argv.includes("--binary") ? argv[argv.indexOf("--binary") + 1] : join(repo, "target/release/velmor");
const n = argv.includes("--shapes") ? Number(argv[argv.indexOf("--shapes") + 1]) : 200;

const home = makeHome();
const files = [0, 1].map((i) => join(home.root, `bench-${i}.drawio`));
for (const f of files) writeFileSync(f, shapes(n));
const handOver = (p) => new Promise((ok) => spawn(binary, ["--automation", p], { env: { ...process.env, ...home.env }, stdio: "ignore" }).on("exit", ok));
const app = await launch(home, { program: binary });
try {
  const s = app.session;
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness", ms: 60000 });
  await s.execute(() => {
    const log = (window.__log = []);
    const t = () => performance.now();
    window.addEventListener("message", (e) => {
      const d = e.data;
      if (d && typeof d === "object" && typeof d.type === "string") log.push([t(), `message ${d.type}`]);
    }, true);
    // The page's own scheme leaves no resource timings: its fetches are timed here.
    const fetched = window.fetch;
    window.fetch = async (...args) => {
      const name = String(args[0]).slice(-40);
      log.push([t(), `fetch ${name}`]);
      const r = await fetched(...args);
      const text = r.text.bind(r);
      r.text = async () => {
        const body = await text();
        log.push([t(), `fetched ${name} ${body.length}`]);
        return body;
      };
      return r;
    };
    const seen = new WeakSet();
    new MutationObserver(() => {
      for (const f of document.querySelectorAll("iframe[title='Diagram renderer']")) {
        if (seen.has(f)) continue;
        seen.add(f);
        log.push([t(), "frame added"]);
        f.addEventListener("load", () => log.push([t(), "frame load"]));
      }
      for (const view of document.querySelectorAll(".diagram-view")) {
        if (seen.has(view)) continue;
        seen.add(view);
        log.push([t(), "VIEW"]);
        const poll = () => {
          const img = view.querySelector(".diagram-picture img");
          if (img && img.complete && img.naturalWidth > 0) log.push([t(), "img complete"]);
          else {
            if (img && !img.__seen) { img.__seen = 1; log.push([t(), "img in DOM"]); }
            requestAnimationFrame(poll);
          }
        };
        poll();
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  // The renderer starts in idle time once the window is up: a first view
  // after it has started is timed apart from one that races its start.
  // With --after-warm-up the file opens once the idle start has drawn its first page.
  if (argv.includes("--after-warm-up")) {
    await s.waitFor(() => window.__log.some((l) => l[1] === "message rendered"), { what: "the warm-up drawing", ms: 60000 });
  }
  for (let i = 0; i < 2; i++) {
    await handOver(files[i]);
    await s.waitFor((k) => window.__log.filter((l) => l[1] === "img complete").length > k, { what: `view ${i}`, ms: 60000 }, i);
  }
  const log = (await s.execute(() => window.__log)).sort((a, b) => a[0] - b[0]);
  let zero = 0;
  for (const [at, what] of log) {
    if (what === "VIEW") zero = at;
    console.log(`${(at - zero).toFixed(1).padStart(8)}  ${what}`);
  }
} finally {
  await app.close();
  await home.remove();
}
