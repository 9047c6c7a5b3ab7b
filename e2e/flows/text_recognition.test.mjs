// Extract text in the real window, read by the real engine: a picture file
// through the media viewer (its text panel and Copy text), and a picture
// embedded in the note through the picture bar (the text lands under it).
// The pictures are drawn by ImageMagick at 300 dpi.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { flowsWithFolder, handOver, saveArtifact } from "../lib/app.mjs";
import { keys, pictureCentre } from "../lib/desktop.mjs";

const { flow, current } = flowsWithFolder("text-recognition");
let s;
const shot = async (name) => saveArtifact(name, await s.screenshot());
const READ_MS = 180000;

function drawText(path, text) {
  execFileSync("convert", [
    ...["-density", "300", "-units", "PixelsPerInch", "-background", "white", "-fill", "black"],
    ...["-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-pointsize", "14", `label:${text}`],
    ...["-bordercolor", "white", "-border", "40", path],
  ]);
}

/** Clicks the element the page function finds, at its centre, as a user would. */
async function clickOn(what, find) {
  const centre = `() => {
    const el = (${find})();
    if (!el || el.hidden || !el.isConnected) return null;
    el.scrollIntoView({ block: "nearest" });
    const r = el.getBoundingClientRect();
    return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
  }`;
  const at = await s.waitFor(centre, { what, ms: 30000 });
  await s.clickAt(at.x, at.y);
}

flow("Extract text reads a picture file in the viewer and an embedded picture from the picture bar", async () => {
  const folder = current.folder;
  mkdirSync(join(folder, "assets"));
  drawText(join(folder, "assets", "receipt.png"), "Velmor reads pictures\\nInvoice 4217 was paid");
  const embeddedFile = join(folder, "embedded.png");
  drawText(embeddedFile, "Embedded note 77");
  const dataUri = `data:image/png;base64,${readFileSync(embeddedFile).toString("base64")}`;
  const note = join(folder, "scans.md");
  writeFileSync(note, `# Scans\n\n![Receipt](assets/receipt.png)\n\n![](${dataUri})\n\nEnd\n`);

  s = await current.program.start();
  await handOver(current.program.home, note);
  await s.waitFor(() => document.title.startsWith("scans.md"), { what: "the note open" });
  await s.execute(() => window.__velmorEditor().focusLine(1e9));

  // The picture file, in the viewer.
  const at = await pictureCentre(s);
  await s.driver.actions().move({ x: at.x, y: at.y }).doubleClick().perform();
  await s.waitFor(() => document.querySelector(".dv-title")?.textContent === "Receipt", { what: "the viewer on the receipt" });
  await clickOn("Extract text offered", () => document.querySelector('.dv-btn[title="Extract the text in this image"]'));
  const text = await s.waitFor(() => document.querySelector(".dv-text-body")?.textContent || null, {
    what: "the receipt's text in the panel",
    ms: READ_MS,
  });
  assert.equal(text, "Velmor reads pictures\nInvoice 4217 was paid");
  await shot("text-recognition-viewer.png");
  await clickOn("Copy text", () => document.querySelector('.dv-btn[title="Copy the extracted text"]'));
  const copied = await s.waitFor(
    () => {
      const t = document.querySelector(".dv-toast")?.textContent;
      return t === "Text copied" || t === "Selected. Copy with Ctrl+C" ? t : null;
    },
    { what: "the copy reported" },
  );
  assert.equal(copied, "Text copied");
  await keys("Escape");
  await s.waitFor(() => !document.querySelector(".dv-text") && !!document.querySelector(".diagram-viewer"), {
    what: "Escape closing the panel first",
  });
  await keys("Escape");
  await s.waitFor(() => !document.querySelector(".diagram-viewer"), { what: "the viewer closed" });

  // The embedded picture, from its bar.
  await clickOn("the embedded picture", () => document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-md-image img")[1]);
  await clickOn("Extract text on the bar", () =>
    Array.from(document.querySelectorAll(".cm-md-image-bar .cm-md-image-link")).find((b) => b.textContent === "Extract text"),
  );
  const doc = await s.waitFor(
    () => {
      const view = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").cmTile.root.view;
      const t = view.state.doc.toString();
      return t.includes("Embedded note 77") ? t : null;
    },
    { what: "the embedded picture's text under it", ms: READ_MS },
  );
  assert.ok(doc.endsWith(`![](${dataUri})\n\nEmbedded note 77\n\nEnd\n`), doc.slice(-80));
  await shot("text-recognition-bar.png");
});
