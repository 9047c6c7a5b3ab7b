#!/usr/bin/env node
// Pictures in the live preview, in the real window:
//   - a note with 200 pictures (1600 x 1200, PNG and JPEG in turn) opened in
//     mode "live": its first paint (goal: 300 ms) and every picture on screen
//     shown (goal: 500 ms), both from the moment the note reaches the page;
//   - a scripted scroll to the end, 240 px a frame: the 95th-percentile frame
//     (goal: within 16.7 ms) and the longest (goal: none over 50 ms), beside
//     the same pictures as a plain page in the same web view (goal: the
//     note's 95th percentile within 1.2 times the plain page's).
//
//   scripts/with-display.sh node bench/pictures/run.mjs [--binary PATH]
//
// The pictures are drawn by the web view itself (a gradient with noise, so
// they do not compress to nothing) and written through the core's own
// picture command. The measurements go to bench/results/pictures.json too.

import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { makeHome } from "../../e2e/lib/app.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const COUNT = 200;
const DISTINCT = 8; // distinct drawings per type; every file is its own

let program;
try {
  program = pickProgram();
} catch (e) {
  console.error(e.message);
  process.exit(2);
}
console.log(`program: ${describeProgram(program)}`);

const home = makeHome();
const folder = join(home.root, "notes");
mkdirSync(folder, { recursive: true });
let app;

const pct = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

try {
  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 600000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });

  // 1. The pictures, drawn in the page and written by the core.
  const names = (
    await s.executeAsync(
      async (dir, count, distinct) => {
        const encode = async (type, seed) => {
          const c = document.createElement("canvas");
          c.width = 1600;
          c.height = 1200;
          const g = c.getContext("2d");
          const grad = g.createLinearGradient(0, 0, 1600, 1200);
          grad.addColorStop(0, `hsl(${seed * 47} 70% 55%)`);
          grad.addColorStop(1, `hsl(${seed * 47 + 140} 70% 35%)`);
          g.fillStyle = grad;
          g.fillRect(0, 0, 1600, 1200);
          // Shapes rather than pixel noise: files the size of real photos and
          // drawings (a few hundred KB), not incompressible megabytes.
          let x = (seed + 1) * 2654435761;
          const rnd = () => ((x = (x * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
          for (let k = 0; k < 160; k++) {
            g.fillStyle = `hsla(${Math.floor(rnd() * 360)} 60% ${Math.floor(30 + rnd() * 40)}% / 0.6)`;
            g.beginPath();
            g.arc(rnd() * 1600, rnd() * 1200, 20 + rnd() * 160, 0, Math.PI * 2);
            g.fill();
          }
          g.fillStyle = "#fff";
          g.font = "bold 160px sans-serif";
          g.fillText(`#${seed}`, 120, 300);
          const blob = await new Promise((r) => c.toBlob(r, type, 0.85));
          const bytes = new Uint8Array(await blob.arrayBuffer());
          let text = "";
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return btoa(text);
        };
        const drawn = { png: [], jpg: [] };
        for (let k = 0; k < distinct; k++) {
          drawn.png.push(await encode("image/png", k));
          drawn.jpg.push(await encode("image/jpeg", k + distinct));
        }
        const out = [];
        for (let i = 0; i < count; i++) {
          const ext = i % 2 ? "jpg" : "png";
          const dataBase64 = drawn[ext][Math.floor(i / 2) % distinct];
          out.push(await window.__VELMOR_IPC__.invoke("save_image_bytes", { destDir: `${dir}/assets`, stem: `p${i}`, ext, dataBase64 }));
        }
        return out;
      },
      folder,
      COUNT,
      DISTINCT,
    )
  ).value;
  const note = join(folder, "pictures.md");
  writeFileSync(note, `# Pictures\n\n${names.map((n, i) => `Picture ${i}: some words before it.\n\n![picture ${i}](assets/${n})\n`).join("\n")}`);
  console.error(`# ${names.length} pictures written`);

  // 2. First paint and pictures shown, from the moment the note's pane appears.
  await s.execute(() => {
    window.__bench = { start: null, text: null, paint: null, shown: null };
    const panes = () => document.querySelectorAll("[data-tab-pane]").length;
    const before = panes();
    const onScreen = () => {
      const h = window.innerHeight;
      return Array.from(document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-md-image img")).filter((img) => {
        const r = img.getBoundingClientRect();
        return r.bottom > 0 && r.top < h;
      });
    };
    const watch = () => {
      const b = window.__bench;
      const now = performance.now();
      if (b.start === null && panes() > before) b.start = now;
      if (b.start !== null && b.text === null && document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent.includes("Picture 0")) b.text = now;
      if (b.start !== null && b.paint === null && onScreen().length > 0) {
        requestAnimationFrame(() => (b.paint = performance.now()));
      }
      if (b.paint !== null && b.shown === null) {
        const imgs = onScreen();
        if (imgs.length && imgs.every((img) => img.complete && img.naturalWidth > 0)) b.shown = performance.now();
      }
      if (b.shown === null) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  const child = spawn(program.path, ["--automation", note], { env: { ...process.env, ...home.env }, stdio: "ignore" });
  await new Promise((ok) => child.on("exit", ok));
  const open = await s.waitFor(() => window.__bench.shown !== null && window.__bench, { what: "the pictures on screen", ms: 120000 });
  const firstPaintMs = open.paint - open.start;
  const shownMs = open.shown - open.start;
  const sizes = await s.execute(() => Array.from(document.querySelectorAll(".cm-md-image img")).length);
  console.error(`# ${sizes} pictures drawn by the editor at first`);
  console.error(`# text on screen ${(open.text - open.start).toFixed(1)} ms, first paint ${firstPaintMs.toFixed(1)} ms, pictures shown ${shownMs.toFixed(1)} ms`);

  // 3. Scrolling to the end, the note and then the plain page.
  const scroll = (css) =>
    s.executeAsync(async (css) => {
      const el = document.querySelector(css);
      el.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const frames = [];
      let last = performance.now();
      await new Promise((done) => {
        const step = (t) => {
          frames.push(t - last);
          last = t;
          // The end is where the view stops moving; heights settle as
          // pictures load, so the end is asked anew on every frame. A cap
          // keeps a run that never settles from going on forever.
          const before = el.scrollTop;
          el.scrollTop = before + 240;
          const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
          if ((atEnd && frames.length > 2) || frames.length >= 3000) done();
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      return frames.slice(1);
    }, css);
  const noteFrames = (await scroll("[data-tab-pane]:not([hidden]) .cm-scroller")).value;

  await s.execute((dir, names) => {
    const page = document.createElement("div");
    page.id = "bench-plain";
    page.style.cssText = "position:fixed;inset:0;overflow:auto;background:#fff;z-index:99999;padding:16px;font:16px sans-serif";
    page.innerHTML = names
      .map((n, i) => `<p>Picture ${i}: some words before it.</p><p><img alt="picture ${i}" style="max-width:100%;max-height:24em;border-radius:4px" src="${window.__VELMOR_IPC__.convertFileSrc(`${dir}/assets/${n}`)}"></p>`)
      .join("");
    document.body.append(page);
  }, folder, names);
  await s.waitFor(() => Array.from(document.querySelectorAll("#bench-plain img")).slice(0, 4).every((i) => i.complete), { what: "the plain page's first pictures", ms: 120000 });
  const plainFrames = (await scroll("#bench-plain")).value;

  const summary = (frames) => ({
    frames: frames.length,
    p95Ms: pct(frames, 95),
    maxMs: Math.max(...frames),
    medianMs: median(frames),
  });
  const result = {
    program: describeProgram(program),
    pictures: COUNT,
    size: "1600x1200",
    open: { firstPaintMs, shownMs, goals: { firstPaintMs: 300, shownMs: 500 } },
    scroll: {
      note: summary(noteFrames),
      plainPage: summary(plainFrames),
      goals: { p95Ms: 16.7, maxMs: 50, p95AgainstPlain: 1.2 },
    },
  };
  result.scroll.p95AgainstPlain = result.scroll.note.p95Ms / result.scroll.plainPage.p95Ms;

  const f = (x) => x.toFixed(1);
  console.log(`first paint            ${f(firstPaintMs)} ms   (goal 300 ms)`);
  console.log(`on-screen pictures     ${f(shownMs)} ms   (goal 500 ms)`);
  console.log(`scroll, note           p95 ${f(result.scroll.note.p95Ms)} ms, max ${f(result.scroll.note.maxMs)} ms, ${noteFrames.length} frames   (goals 16.7 / 50 ms)`);
  console.log(`scroll, plain page     p95 ${f(result.scroll.plainPage.p95Ms)} ms, max ${f(result.scroll.plainPage.maxMs)} ms, ${plainFrames.length} frames`);
  console.log(`note against plain     ${result.scroll.p95AgainstPlain.toFixed(2)} x   (goal 1.2 x)`);
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/pictures.json"), JSON.stringify(result, null, 2));
} finally {
  await app?.close();
  await home.remove();
}
