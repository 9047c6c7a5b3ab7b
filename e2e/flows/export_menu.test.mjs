// The Export menu of a note in the real window, used as a new user would:
// each item's status texts and file, a Word file that opens elsewhere (read
// by python-docx, xmllint and LibreOffice), the embedded copy that refuses
// the note's own name, and the fonts of Settings › Export in the files.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactPath, handOver, makeHome, repo, rootReady, screenCapture, withApp } from "../lib/app.mjs";
import { chooseInDialog, recordStatuses, completionRetry, statusShown, typeIntoChooser, windowNamed, windowShown, xdotool } from "../lib/desktop.mjs";
import { png } from "../lib/png.mjs";
import { openSettings } from "../lib/settings.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

const THAI = "ยอดขายเดือนนี้เติบโตจากเดือนก่อน";

function note(webPicture) {
  return [
    "# Monthly report",
    "",
    `English first. ${THAI}`,
    "",
    "## Details",
    "",
    "### Steps",
    "",
    "1. Plan",
    "   1. Draft",
    "   2. Review",
    "2. Ship",
    "",
    "- [x] Checked task",
    "- [ ] Open task",
    "",
    "| Name | Amount | Note |",
    "|---|---|---|",
    "| Short |",
    "",
    "```",
    "total = 1,020,000",
    "```",
    "",
    "> A quoted line",
    "",
    "![local](photo.png) ![drawing](shape.svg) ![web](" + webPicture + ")",
    "",
    "```mermaid",
    "graph TD",
    "  Plan --> Ship",
    "```",
    "",
    "Page\fbreak",
    "",
  ].join("\n");
}

/** A server on this computer with one picture, which a Word file must never fetch. */
async function loopbackPicture() {
  let asked = 0;
  const server = createServer((_, res) => {
    asked++;
    res.writeHead(200, { "content-type": "image/png" });
    res.end(png(40, 40, { rgb: [200, 0, 0] }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/web.png`, asked: () => asked, close: () => server.close() };
}

function writeFixture(folder, webPicture) {
  writeFileSync(join(folder, "photo.png"), png(1200, 800));
  writeFileSync(join(folder, "shape.svg"), '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 400"><rect width="800" height="400" fill="#3a7"/></svg>');
  const path = join(folder, "Report.md");
  writeFileSync(path, note(webPicture));
  return path;
}

async function openNote(app, home, path) {
  const s = app.session;
  await rootReady(s);
  await handOver(home, path);
  await s.waitFor(() => document.title.startsWith("Report.md") && !!window.__velmorEditor?.(), { what: "the note in its editor" });
  await recordStatuses(s);
}

/** Opens the Export menu with a click and picks the item. */
async function exportItem(s, label) {
  await s.click(await s.find('button[aria-label="Export"]'));
  await s.waitFor(() => !!document.querySelector(".tb-menu[role=menu]"), { what: "the Export menu" });
  const item = await s.execute((l) => [...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === l), label);
  await s.click(item);
}

/**
 * Chooses a file that exists in the save dialog: the chooser asks before
 * replacing it, and the user answers Replace (its default button).
 */
async function chooseExisting(path) {
  const dialog = await windowNamed("^Save");
  typeIntoChooser(dialog, path);
  const retry = completionRetry(dialog);
  await until(
    () => {
      if (xdotool("getactivewindow").trim() !== dialog.trim()) return true;
      retry();
      return false;
    },
    { what: "the question before replacing", ms: 10000 },
  );
  screenCapture("export-replace-question.png");
  xdotool("key", "Return");
  await until(() => !windowShown("^Save"), { what: "the dialog to close", ms: 10000 });
}

function readDocx(path) {
  return JSON.parse(execFileSync("/usr/bin/python3", [join(repo, "e2e", "lib", "read_docx.py"), path], { encoding: "utf8" }));
}

test("Word (.docx): the statuses, and a file that python-docx, xmllint and LibreOffice read", async () => {
  const home = makeHome();
  const web = await loopbackPicture();
  const path = writeFixture(home.root, web.url);
  const out = join(home.root, "Report.docx");
  try {
    await withApp({ home }, async (app) => {
      const s = app.session;
      await openNote(app, home, path);
      await exportItem(s, "Word (.docx)");
      await statusShown(s, "Exporting DOCX…");
      await chooseInDialog("^Save", out, "docx-dialog-stuck.png");
      await statusShown(s, "Exported Report.docx");
      screenCapture("export-docx-done.png");
    });
  } finally {
    web.close();
  }
  assert.ok(existsSync(out));
  assert.equal(web.asked(), 0, "the loopback server was asked for its picture");
  const d = readDocx(out);

  // Every XML part is well-formed.
  const parts = join(home.root, "parts");
  mkdirSync(parts);
  execFileSync("unzip", ["-q", out, "-d", parts]);
  for (const part of d.parts) execFileSync("xmllint", ["--noout", join(parts, part)]);

  assert.ok(d.paragraphs.includes(`English first. ${THAI}`), JSON.stringify(d.paragraphs));
  assert.ok(d.paragraphs.includes("Pagebreak"), "the form feed is dropped, the text kept");
  assert.ok(d.paragraphs.includes("☑ Checked task") && d.paragraphs.includes("☐ Open task"));
  const marked = d.runs.filter(([, cs]) => cs).map(([text]) => text);
  assert.deepEqual(marked, [THAI]);
  assert.ok(d.levelTexts.includes("%1.") && d.levelTexts.includes("%1.%2"), JSON.stringify(d.levelTexts));
  assert.deepEqual(d.sizes, { body: "32", Heading1: "52", Heading2: "44", Heading3: "38" });
  // The local PNG, the SVG and the diagram; never the loopback picture.
  assert.equal(d.media.length, 3, JSON.stringify(d.media));
  for (const [w] of d.extents) assert.ok(w <= 600, JSON.stringify(d.extents));
  assert.deepEqual(d.extents.slice(0, 2), [
    [600, 400],
    [600, 300],
  ]);

  // LibreOffice makes a PDF of it that shows the numbers, the box and the Thai sentence.
  const pdfDir = join(home.root, "pdf");
  execFileSync("soffice", [`-env:UserInstallation=file://${join(home.root, "lo")}`, "--headless", "--convert-to", "pdf", "--outdir", pdfDir, out], { stdio: "ignore", timeout: 120000 });
  const pdf = join(pdfDir, "Report.pdf");
  const text = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" });
  // pdftotext may place a Thai vowel or tone mark after a space or the next
  // letter; the letters themselves come in order.
  const letters = (t) => t.replace(/[\s\u0E31\u0E34-\u0E3A\u0E47-\u0E4E]+/g, "");
  for (const words of ["1.1", "☑", THAI, "Monthly report"]) assert.ok(letters(text).includes(letters(words)), `${words} in\n${text}`);
  execFileSync("pdftoppm", ["-png", "-r", "60", "-f", "1", "-l", "1", pdf, artifactPath("export-docx-libreoffice-page")]);
});

test("PDF, Markdown with pictures and Print: each item's statuses and its file; the note's own name is refused", async () => {
  const home = makeHome();
  const path = writeFixture(home.root, "https://example.invalid/none.png");
  const before = readFileSync(path);
  await withApp({ home }, async (app) => {
    const s = app.session;
    await openNote(app, home, path);

    await exportItem(s, "PDF");
    await statusShown(s, "Exporting PDF…");
    await chooseInDialog("^Save", join(home.root, "Report.pdf"), "pdf-dialog-stuck.png");
    await statusShown(s, "Exported Report.pdf");

    await exportItem(s, "Markdown (images embedded)");
    await statusShown(s, "Exporting Markdown with images…");
    await chooseInDialog("^Save", join(home.root, "Copy.md"), "md-dialog-stuck.png");
    await s.waitFor(() => window.__statusesShown.some((t) => /^Exported with 2 image\(s\) embedded \(\d+ KB\)$/.test(t)), { what: "the embedded copy's status" });

    await exportItem(s, "Markdown (images embedded)");
    await chooseExisting(path);
    await statusShown(s, "Not exported: that name is the note itself. Pick another name");
    screenCapture("export-same-file.png");

    await exportItem(s, "Print");
    await statusShown(s, "Opening print dialog…");
    const dialog = await windowNamed("^Print$");
    await statusShown(s, "Print dialog opened");
    xdotool("windowactivate", "--sync", dialog);
    xdotool("key", "Escape");
    await until(() => !windowShown("^Print$"), { what: "the print dialog to close", ms: 10000 });
  });
  assert.ok(execFileSync("pdftotext", [join(home.root, "Report.pdf"), "-"], { encoding: "utf8" }).includes("Monthly report"));
  const copy = readFileSync(join(home.root, "Copy.md"), "utf8");
  assert.equal((copy.match(/data:image\/png;base64,/g) ?? []).length, 1);
  assert.equal((copy.match(/data:image\/svg\+xml;base64,/g) ?? []).length, 1);
  assert.deepEqual(readFileSync(path), before, "the note is byte for byte what it was");
});

/** Picks a font in a row of the open Export page by typing into its search, as a user would. */
async function pickFont(s, row, name) {
  await s.click(await s.find(`button.searchable-select[aria-label="${row}"]`));
  const search = await s.find('input[aria-label="Search fonts, or type a name"]');
  await s.type(search, name);
  const option = await s.waitFor((n) => [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.startsWith(n)), { what: `the entry ${name}` }, name);
  await s.click(option);
}

const buttonNamed = (s, scope, text) =>
  s.waitFor((sc, t) => [...document.querySelectorAll(`${sc} button`)].find((b) => b.textContent === t && !b.disabled), { what: `the ${text} button` }, scope, text);

test("Settings › Export: the fonts saved reach the PDF and the Word file; leaving unsaved changes asks first", async () => {
  const home = makeHome();
  const path = writeFixture(home.root, "https://example.invalid/none.png");
  await withApp({ home }, async (app) => {
    const s = app.session;
    await openNote(app, home, path);
    await openSettings(s, "Export");
    await s.waitFor(() => !!document.querySelector(".export-style-editor"), { what: "the Export page" });
    await pickFont(s, "Thai font", "Loma");
    screenCapture("export-settings-pdf.png");
    await s.click(await buttonNamed(s, ".export-save-bar", "Save"));
    await s.click(await buttonNamed(s, ".settings-tabs", "Word (.docx)"));
    await pickFont(s, "English font", "DejaVu Serif");
    screenCapture("export-settings-word.png");
    await s.click(await buttonNamed(s, ".export-save-bar", "Save"));

    // An unsaved change holds the dialog with the question.
    await pickFont(s, "English font", "DejaVu Sans");
    xdotool("key", "Escape");
    await s.waitFor(() => document.querySelector("[role=alertdialog]")?.textContent.includes("You have unsaved export settings."), { what: "the question" });
    screenCapture("export-settings-leave.png");
    await s.click(await buttonNamed(s, "[role=alertdialog]", "Discard"));
    await s.waitFor(() => !document.querySelector('[role=dialog][aria-label="Settings"]'), { what: "the dialog to close" });

    await exportItem(s, "PDF");
    await chooseInDialog("^Save", join(home.root, "Fonts.pdf"), "fonts-pdf-dialog-stuck.png");
    await statusShown(s, "Exported Report.pdf");
    await exportItem(s, "Word (.docx)");
    await chooseInDialog("^Save", join(home.root, "Fonts.docx"), "fonts-docx-dialog-stuck.png");
    await statusShown(s, "Exported Report.docx");
  });
  assert.match(execFileSync("pdffonts", [join(home.root, "Fonts.pdf")], { encoding: "utf8" }), /Loma/);
  assert.equal(readDocx(join(home.root, "Fonts.docx")).fonts.ascii, "DejaVu Serif");
});
