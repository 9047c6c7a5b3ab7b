// Printing and PDF in the real window: the system print dialog opens over
// the program and Cancel closes it; a PDF export writes the chosen file with
// the note's diagram and nested numbers, read back with the poppler tools.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactPath, handOver, makeHome, rootReady, screenCapture, withApp } from "../lib/app.mjs";
import { chooseInDialog, windowNamed, windowShown, xdotool } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

const NOTE = [
  "# Trip plan",
  "",
  "```mermaid",
  "graph TD",
  "  Packing --> Boarding",
  "```",
  "",
  "1. Before",
  "2. During",
  "   1. Check in",
  "   2. Security",
  "   3. Gate",
  "",
].join("\n");

async function openNote(app, home) {
  const note = join(home.root, "trip.md");
  writeFileSync(note, NOTE);
  const s = app.session;
  await rootReady(s);
  await handOver(home, note);
  await s.waitFor(() => document.title.startsWith("trip.md") && !!window.__velmorEditor?.(), { what: "the note in its editor" });
  return note;
}

test("Print opens the system print dialog over the window and Cancel closes it", async () => {
  const home = makeHome();
  await withApp({ home }, async (app) => {
    const s = app.session;
    await openNote(app, home);
    const answer = await s.executeAsync((text) => window.__velmorPdf().then((m) => m.printDocument(text, null, "Trip plan")), NOTE);
    assert.deepEqual(answer, { ok: true, value: null });
    const dialog = await windowNamed("^Print$");
    screenCapture("print-dialog.png");
    xdotool("windowactivate", "--sync", dialog);
    xdotool("key", "Escape");
    await until(() => !windowShown("^Print$"), { what: "the print dialog to close", ms: 10000 });
    // The window answers again once the dialog is gone.
    assert.equal(await s.execute(() => document.title.startsWith("trip.md")), true);
  });
});

test("Export as PDF writes the chosen file with the diagram and the nested numbers", async () => {
  const home = makeHome();
  const out = join(home.root, "Trip plan.pdf");
  await withApp({ home }, async (app) => {
    const s = app.session;
    const note = await openNote(app, home);
    await s.execute((text, path) => {
      window.__pdfResult = null;
      window.__velmorPdf()
        .then((m) => m.exportPdfNative(text, path, "Trip plan"))
        .then((r) => (window.__pdfResult = r), (e) => (window.__pdfResult = `failed: ${e.message}`));
    }, NOTE, note);
    await chooseInDialog("^Save", out, "pdf-dialog-stuck.png");
    const result = await s.waitFor(() => window.__pdfResult, { what: "the export's outcome", ms: 60000 });
    assert.equal(result, "ok");
  });
  assert.ok(existsSync(out));
  const text = execFileSync("pdftotext", ["-layout", out, "-"], { encoding: "utf8" });
  for (const words of ["Trip plan", "Packing", "Boarding", "1.", "2.3", "Gate"]) assert.ok(text.includes(words), `${words} in\n${text}`);
  const info = execFileSync("pdfinfo", [out], { encoding: "utf8" });
  assert.match(info, /\(A4\)/);
  execFileSync("pdftoppm", ["-png", "-r", "60", "-f", "1", "-l", "1", out, artifactPath("pdf-export-page")]);
});

test("Diagrams for export draw in the real web view: plain labels, front matter read, PNGs on white at twice the size", async () => {
  const home = makeHome();
  await withApp({ home }, async (app) => {
    const s = app.session;
    await rootReady(s);
    const r = await s.executeAsync(async () => {
      const m = await window.__velmorMermaidExport();
      const pixels = async (data) => {
        const bitmap = await createImageBitmap(new Blob([data], { type: "image/png" }));
        const c = document.createElement("canvas");
        c.width = bitmap.width;
        c.height = bitmap.height;
        const g = c.getContext("2d");
        g.drawImage(bitmap, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let white = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === 255 && d[i + 1] === 255 && d[i + 2] === 255 && d[i + 3] === 255) white++;
        return { width: bitmap.width, height: bitmap.height, allWhite: white === d.length / 4 };
      };
      const blank = await m.rasterise('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 150"></svg>', 2);
      const flow = "graph TD\n  Packing --> Boarding";
      const svg = await m.mermaidSvgForExport(flow);
      const png = await m.mermaidPngForExport(flow);
      const titled = await m.mermaidSvgForExport("---\ntitle: Trip\n---\n" + flow);
      return {
        blank: { reported: [blank.width, blank.height], drawn: await pixels(blank.data) },
        foreignObject: svg.includes("foreignObject"),
        flow: png && (await pixels(png.data)),
        titled: titled !== null && titled.includes("Trip"),
      };
    });
    assert.equal(r.ok, true, r.error);
    const v = r.value;
    assert.deepEqual(v.blank, { reported: [300, 150], drawn: { width: 600, height: 300, allWhite: true } });
    assert.equal(v.foreignObject, false);
    assert.ok(v.flow && !v.flow.allWhite, JSON.stringify(v.flow));
    assert.equal(v.titled, true);
  });
});
