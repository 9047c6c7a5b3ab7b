#!/usr/bin/env node
// Settings › Export with 1,000 installed font families, in the real window:
//   - opening a font row's list, from the click until the frame showing it is
//     drawn (goal: 200 ms);
//   - one keystroke in the list's search, from the input until the frame
//     showing what it leaves is drawn (goal: one frame, 16.7 ms); each run
//     types another prefix, so that its ten names are ones the page has not
//     drawn yet, as when a user types;
//   - for both, until every name shown is in its own face: names the page has
//     not drawn before come plain first and get their face in the frames after;
// each beside the same list with every name in the page's own face, and
// beside a frame with nothing to draw (on a loaded machine the wait for any
// frame is far above 16.7 ms, so the keystroke's own cost is what it holds
// the thread and what it adds to that frame).
// The families are copies of one small font under names of their own, in the
// fonts folder of a private home, so fontconfig lists them as installed.
//
//   scripts/with-display.sh node bench/export/font_list.mjs [--binary PATH]

import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { makeHome } from "../../e2e/lib/app.mjs";
import { openSettings } from "../../e2e/lib/settings.mjs";
import { describeProgram, launchProgram, median, programOrExit } from "../lib/window.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const FAMILIES = 1000;
const RUNS = 5;
const SOURCE = "/usr/share/fonts/opentype/urw-base35/D050000L.otf";
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");

/** The font under another family name of the same length, in every encoding its tables hold. */
function renamed(bytes, from, to) {
  let out = Buffer.from(bytes);
  for (const enc of ["latin1", "utf16le"]) {
    const a = Buffer.from(from, enc);
    const b = Buffer.from(to, enc);
    if (enc === "utf16le") a.swap16(), b.swap16();
    for (let at = out.indexOf(a); at >= 0; at = out.indexOf(a, at + 1)) b.copy(out, at);
  }
  return out;
}

const program = programOrExit();
const home = makeHome();
const fonts = join(home.root, "data", "fonts");
mkdirSync(fonts, { recursive: true });
const source = readFileSync(SOURCE);
for (let i = 0; i < FAMILIES; i++) writeFileSync(join(fonts, `bench-${i}.otf`), renamed(source, "D050000L", `B${String(i).padStart(7, "0")}`));
copyFileSync(SOURCE, join(fonts, "original.otf"));
let app;

try {
  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 600000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  const listed = await s.invoke("list_system_fonts");
  const benchFamilies = listed.filter((f) => /^B\d{7}$/.test(f)).length;
  console.log(`families installed ${listed.length} (${benchFamilies} made for the bench)`);
  await openSettings(s, "Export");
  const trigger = 'button.searchable-select[aria-label="English font"]';
  // The page has its list once the open list scrolls over all the families.
  // The names are kept in the page's face meanwhile, so that the first run
  // below is the first to draw any face.
  await s.waitFor(
    (t, families) => {
      const sheet = document.head.appendChild(document.createElement("style"));
      sheet.textContent = ".searchable-select-list [role=option] * { font-family: inherit !important; }";
      document.querySelector(t).click();
      const found = document.querySelector(".searchable-select-rows")?.scrollHeight > families * 40;
      document.querySelector(t).click();
      sheet.remove();
      return found;
    },
    { what: "the font list", ms: 120000 },
    trigger,
    FAMILIES,
  );

  // The peer: the same list, the same rows and keys, with every name in the
  // page's own face. What the two differ by is what drawing the faces costs.
  const measure = (plain, typed) =>
    s.executeAsync(
      async (t, plain, typed) => {
        // Once the next frame is drawn: a message posted from its animation
        // callback is handled only after its style, layout and paint.
        const painted = () =>
          new Promise((done) =>
            requestAnimationFrame(() => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => done(performance.now());
              channel.port2.postMessage(null);
            }),
          );
        // Once every bench family shown is drawn in its face (its label has its font-family).
        const faced = () =>
          new Promise((done) => {
            const check = () => {
              const names = [...document.querySelectorAll("[role=option] .searchable-select-text > span")].filter((n) => /^B\d{7}$/.test(n.textContent));
              if (names.every((n) => n.style.fontFamily)) done(performance.now());
              else requestAnimationFrame(check);
            };
            check();
          });
        let sheet = document.getElementById("bench-plain");
        if (plain && !sheet) {
          sheet = document.head.appendChild(document.createElement("style"));
          sheet.id = "bench-plain";
          sheet.textContent = ".searchable-select-list [role=option] * { font-family: inherit !important; }";
        } else if (!plain) sheet?.remove();
        // A frame with nothing to draw: the floor under both figures, which
        // on a loaded machine is far above a frame's 16.7 ms.
        const i0 = performance.now();
        const idle = (await painted()) - i0;
        const t0 = performance.now();
        document.querySelector(t).click();
        const open = (await painted()) - t0;
        const openFaces = (await faced()) - t0;
        const drawn = document.querySelectorAll("[role=option]").length;
        const search = document.querySelector(".searchable-select-search");
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const k0 = performance.now();
        setter.call(search, typed);
        search.dispatchEvent(new Event("input", { bubbles: true }));
        // How long the key held the thread: the filter and the rows it leaves.
        const held = performance.now() - k0;
        const key = (await painted()) - k0;
        const keyFaces = (await faced()) - k0;
        const rows = document.querySelectorAll("[role=option]").length;
        document.querySelector(t).click();
        await painted();
        return { idle, open, openFaces, drawn, key, keyFaces, held, rows };
      },
      trigger,
      plain,
      typed,
    );
  const ours = [];
  const peer = [];
  for (let i = 0; i < RUNS; i++) {
    for (const [plain, into] of [
      [false, ours],
      [true, peer],
    ]) {
      // Ten families neither run has shown: B0000500-509 and on for ours, B0000600-609 and on for the peer.
      const r = await measure(plain, `B${String((plain ? 60 : 50) + i).padStart(6, "0")}`);
      if (!r.ok) throw new Error(r.error);
      into.push({ ...r.value, load: load() });
    }
  }
  const f = (x) => x.toFixed(1).padStart(6);
  for (const [i, o] of ours.entries()) {
    const p = peer[i];
    console.log(
      `run ${i + 1}  idle frame ${f(o.idle)} ms   open ${f(o.open)} ms (plain ${f(p.open)}), faces ${f(o.openFaces)} ms, ${o.drawn} rows drawn   ` +
        `keystroke ${f(o.key)} ms (plain ${f(p.key)}), faces ${f(o.keyFaces)} ms, held the thread ${f(o.held)} ms, ${o.rows} rows left   load ${o.load}`,
    );
  }
  const summary = (runs) => ({
    runs,
    idleMedianMs: median(runs.map((r) => r.idle)),
    firstOpenMs: runs[0].open,
    openMedianMs: median(runs.map((r) => r.open)),
    openFacesMedianMs: median(runs.map((r) => r.openFaces)),
    keyMedianMs: median(runs.map((r) => r.key)),
    keyFacesMedianMs: median(runs.map((r) => r.keyFaces)),
    heldMedianMs: median(runs.map((r) => r.held)),
  });
  const result = {
    program: describeProgram(program),
    families: listed.length,
    faces: summary(ours),
    plain: summary(peer),
    goals: { openMs: 200, keyMs: 16.7 },
  };
  const { faces: a, plain: b } = result;
  console.log(
    `median idle frame ${a.idleMedianMs.toFixed(1)} ms; open ${a.openMedianMs.toFixed(1)} ms (plain ${b.openMedianMs.toFixed(1)}, goal 200; first ${a.firstOpenMs.toFixed(1)}), ` +
      `all faces ${a.openFacesMedianMs.toFixed(1)} ms; keystroke ${a.keyMedianMs.toFixed(1)} ms (plain ${b.keyMedianMs.toFixed(1)}, goal 16.7), ` +
      `all faces ${a.keyFacesMedianMs.toFixed(1)} ms, holding the thread ${a.heldMedianMs.toFixed(1)} ms`,
  );
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/export-font-list.json"), JSON.stringify(result, null, 2));
} finally {
  await app?.close();
  await home.remove();
}
