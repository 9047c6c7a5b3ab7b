// Files and folders dragged from another program onto the window: the
// overlay while they are over it, a folder and a note at once, pictures
// into a note never saved, and a file the program cannot open.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { rootReady, saveArtifact, startHelper, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { dragFiles, keys, recordStatuses, statusShown } from "../lib/desktop.mjs";

// A picture of one pixel.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

async function ready(s) {
  await rootReady(s);
  await recordStatuses(s);
  // The host's drag events, as the page hears them.
  await s.execute(() => {
    window.__drags = [];
    window.__VELMOR_IPC__.listen("velmor://drag-drop", (e) => window.__drags.push(e.payload));
  });
}

const OVER_WINDOW = [
  [90, 80],
  [140, 120],
  [500, 400],
  [600, 450],
  [610, 455],
];

/** Drops `paths` on the window's middle from a source program. */
async function dropFiles(s, paths, whileOver) {
  const source = startHelper("drag_source.py", [20, 20, ...paths]);
  try {
    await dragFiles(s, source, OVER_WINDOW, { lastHeard: () => window.__drags.at(-1), whileOver });
  } finally {
    await source.stop();
  }
  return source;
}

test("the overlay shows while files are over the window; a folder and a note at once give a vault and a tab", () =>
  withApp({}, async ({ session: s }, home) => {
    await ready(s);
    const folder = join(home.root, "Orchard");
    mkdirSync(folder);
    writeFileSync(join(folder, "apples.md"), "# Apples\n");
    const note = join(home.root, "pears.md");
    writeFileSync(note, "# Pears\n");
    await dropFiles(s, [folder, note], async () => {
      await s.waitFor(() => document.querySelector(".drop-overlay-card")?.textContent === "Drop to open in Velmor", "the overlay");
      assert.equal(await s.execute(() => document.querySelector(".drop-overlay").getAttribute("aria-hidden")), "true");
      saveArtifact("layout-drop-overlay.png", await s.screenshot());
    });
    await s.waitFor(() => !document.querySelector(".drop-overlay"), "the overlay gone after the drop");
    await s.waitFor(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).some((e) => e.textContent === "pears.md"), "the note's tab");
    await s.waitFor(() => document.querySelector(".vault-sidebar")?.textContent.includes("apples.md"), "the folder as a vault");
    assert.equal(await s.execute(() => document.querySelector(".vault-sidebar").textContent.includes("Orchard")), true);
  }));

test("two pictures onto a note never saved are embedded; a file the program cannot open is refused", () =>
  withApp({}, async ({ session: s }, home) => {
    await ready(s);
    const a = join(home.root, "one.png");
    const b = join(home.root, "two.PNG");
    writeFileSync(a, PNG);
    writeFileSync(b, PNG);
    await keys("ctrl+t");
    await statusShown(s, "Created new-1.md");
    await s.waitFor(() => {
      const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
      pane?.focus();
      return !!pane && document.activeElement === pane;
    }, "the buffer's editor");
    await dropFiles(s, [a, b]);
    await statusShown(s, "Added 2 image(s) (embedded until you save)");
    await s.waitFor(() => document.title === "new-1.md * - Velmor", "the buffer changed");

    const tool = join(home.root, "tool.exe");
    writeFileSync(tool, "MZ");
    await dropFiles(s, [tool]);
    await statusShown(s, "Dropped item isn't a file or folder Velmor can open");
  }));
