#!/usr/bin/env node
// Settings › Export with 1,000 installed font families, in the real window:
//   - opening a font row's list, from the click to the second frame after it
//     (goal: 200 ms);
//   - one keystroke in the list's search, from the input to the frame after
//     it (goal: one frame, 16.7 ms).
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
  // The page has its list once a search finds the last family.
  await s.waitFor(
    (t) => {
      document.querySelector(t).click();
      const found = document.querySelector(".searchable-select-rows")?.children.length > 100;
      document.querySelector(t).click();
      return found;
    },
    { what: "the font list", ms: 120000 },
    trigger,
  );

  const opens = [];
  const keys = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await s.executeAsync(async (t) => {
      const frame = () => new Promise((done) => requestAnimationFrame(() => done(performance.now())));
      const t0 = performance.now();
      document.querySelector(t).click();
      await frame();
      const open = (await frame()) - t0;
      const search = document.querySelector(".searchable-select-search");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const k0 = performance.now();
      setter.call(search, "B00009");
      search.dispatchEvent(new Event("input", { bubbles: true }));
      const key = (await frame()) - k0;
      const rows = document.querySelectorAll("[role=option]").length;
      document.querySelector(t).click();
      await frame();
      return { open, key, rows };
    }, trigger);
    if (!r.ok) throw new Error(r.error);
    opens.push({ ms: r.value.open, load: load() });
    keys.push({ ms: r.value.key, rows: r.value.rows, load: load() });
  }
  for (const [i, o] of opens.entries()) console.log(`open list ${i + 1}     ${o.ms.toFixed(1)} ms   load ${o.load}   (goal 200 ms)`);
  for (const [i, k] of keys.entries()) console.log(`keystroke ${i + 1}     ${k.ms.toFixed(1)} ms, ${k.rows} rows left   load ${k.load}   (goal 16.7 ms)`);
  const result = {
    program: describeProgram(program),
    families: listed.length,
    open: { runs: opens, medianMs: median(opens.map((o) => o.ms)), goalMs: 200 },
    keystroke: { runs: keys, medianMs: median(keys.map((k) => k.ms)), goalMs: 16.7 },
  };
  console.log(`median open ${result.open.medianMs.toFixed(1)} ms, keystroke ${result.keystroke.medianMs.toFixed(1)} ms`);
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/export-font-list.json"), JSON.stringify(result, null, 2));
} finally {
  await app?.close();
  await home.remove();
}
