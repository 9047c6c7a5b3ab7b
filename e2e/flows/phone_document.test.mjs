// The phone layout's document screen in the real window: the outline sheet
// jumps to a heading, the formatting toolbar formats and undoes what the
// keys selected, a QR code and a picture land in ./assets beside the note,
// and a JSON file is beautified from the syntax bar.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { makeHome, saveArtifact, screenCapture } from "../lib/app.mjs";
import { png } from "../lib/png.mjs";
import { windowNamed, xdotool } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { startPhone } from "../lib/phone.mjs";
import { until } from "../lib/until.mjs";

const shot = async (s, name) => saveArtifact(name, await s.screenshot());

const FILLER = Array.from({ length: 80 }, (_, i) => `Line ${i + 1} of the middle part.`).join("\n\n");
const GUIDE = `# Start\n\nIntro.\n\n## Middle\n\n${FILLER}\n\n# End\n\nLast words`;

/** A tap on the row of `shown`, as the row's own pointer handling sees one. */
async function openRow(s, shown) {
  await s.waitFor((n) => [...document.querySelectorAll(".mobile-list-name")].some((e) => e.textContent === n), { what: `the row ${shown}` }, shown);
  await s.execute((n) => {
    const face = [...document.querySelectorAll(".swipe-face")].find((f) => f.querySelector(".mobile-list-name")?.textContent === n);
    for (const type of ["pointerdown", "pointerup"]) face.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1 }));
  }, shown);
  await s.waitFor(() => !!document.querySelector(".mobile-doc .cm-content"), { what: "the open document" });
}

const button = (s, css) => s.find(`.mobile-doc ${css}`);
const onDisk = (path) => readFileSync(path, "utf8");

test("phone document: outline, formatting toolbar, QR code, picture and Beautify", async () => {
  const home = makeHome();
  const notes = join(home.env.XDG_DATA_HOME, "app.velmor.Velmor", "mobile-workspace", "notes");
  mkdirSync(notes, { recursive: true });
  writeFileSync(join(notes, "guide.md"), GUIDE);
  writeFileSync(join(notes, "data.json"), '{"name":"velmor","tags":["a","b"]}');
  const app = await startPhone(home);
  const s = app.session;
  try {
    // The outline lists the headings in a sheet; choosing one brings it into view and closes the sheet.
    await openRow(s, "guide");
    await s.click(await button(s, 'button[aria-label="Outline"]'));
    await s.waitFor(() => document.querySelectorAll(".outline-row").length === 3, { what: "three headings in the outline" });
    await shot(s, "phone-outline.png");
    const rows = await s.execute(() => [...document.querySelectorAll(".outline-row .outline-text")].map((r) => r.textContent));
    assert.deepEqual(rows, ["Start", "Middle", "End"]);
    const end = (await s.driver.findElements({ css: ".outline-row" }))[2];
    await s.click(end);
    await s.waitFor(() => !document.querySelector(".outline-panel"), { what: "the outline to close" });
    await s.waitFor(
      () => {
        const line = [...document.querySelectorAll(".mobile-doc .cm-line")].find((l) => l.textContent.includes("End"));
        const scroller = document.querySelector(".mobile-doc .cm-scroller").getBoundingClientRect();
        if (!line) return false;
        const box = line.getBoundingClientRect();
        return box.top >= scroller.top && box.bottom <= scroller.bottom;
      },
      { what: "the heading End in view" },
    );
    await shot(s, "phone-outline-jumped.png");

    // Edit: the toolbar bolds the word the keys selected, and Undo takes it back.
    await s.click(await button(s, 'button[aria-label="Edit"]'));
    await s.waitFor(() => !!document.querySelector(".mobile-doc .formatting-toolbar") && !!document.querySelector(".mobile-doc .cm-content[contenteditable=true]"), { what: "the formatting toolbar" });
    // The driver's keys: a busy display can repeat a key that xdotool holds.
    const editor = await button(s, ".cm-content");
    await s.click(editor);
    await s.type(editor, Key.chord(Key.CONTROL, Key.END));
    await s.type(editor, `${Key.ENTER}${Key.ENTER}See you soon`);
    await s.waitFor(() => document.querySelector(".mobile-doc .cm-content").textContent.endsWith("Last wordsSee you soon"), { what: "the typed line in the editor" }).catch(async (e) => {
      await shot(s, "phone-typed-failed.png");
      e.message += ` (the editor ends ${JSON.stringify(await s.execute(() => document.querySelector(".mobile-doc .cm-content").textContent.slice(-60)))})`;
      throw e;
    });
    await s.type(editor, Key.chord(Key.CONTROL, Key.SHIFT, Key.ARROW_LEFT));
    await s.waitFor(() => window.getSelection().toString() === "soon", { what: "the word selected by the keys" });
    await s.click(await button(s, 'button[title="Bold (Ctrl+B)"]'));
    const guide = join(notes, "guide.md");
    await until(() => onDisk(guide).endsWith("Last words\n\nSee you **soon**"), { what: "the bold word on disk", ms: 10000 }).catch((e) => {
      e.message += ` (the note ends ${JSON.stringify(onDisk(guide).slice(-40))})`;
      throw e;
    });
    await s.click(await button(s, 'button[title="Undo (Ctrl+Z)"]'));
    await until(() => onDisk(guide).endsWith("See you soon"), { what: "the undone bold on disk", ms: 10000 });

    // The heading menu makes the line a heading, which the outline then lists.
    await s.click(await button(s, ".tb-heading-trigger"));
    await s.execute(() => [...document.querySelectorAll(".tb-menu-item")].find((b) => b.textContent.trim() === "Heading 2").click());
    await until(() => onDisk(guide).endsWith("## See you soon"), { what: "the heading on disk", ms: 10000 }).catch(async (e) => {
      await shot(s, "phone-heading-failed.png");
      e.message += ` (the note ends ${JSON.stringify(onDisk(guide).slice(-40))})`;
      throw e;
    });
    await s.click(await button(s, 'button[aria-label="Outline"]'));
    await s.waitFor(() => [...document.querySelectorAll(".outline-row .outline-text")].some((r) => r.textContent === "See you soon"), { what: "the new heading in the outline" });
    await s.click(await button(s, 'button[aria-label="Outline"]'));
    await s.waitFor(() => !document.querySelector(".outline-panel"), { what: "the outline button to close it" });
    await shot(s, "phone-toolbar.png");

    // A QR code goes into ./assets and is linked at the caret.
    await s.click(editor);
    await s.type(editor, Key.chord(Key.CONTROL, Key.END));
    await s.type(editor, Key.ENTER);
    await s.click(await button(s, 'button[title="QR code"]'));
    await s.waitFor(() => !!document.querySelector(".qr-dialog input"), { what: "the QR dialog" });
    const field = await s.find(".qr-dialog input");
    await s.type(field, "https://example.org");
    await s.execute(() => [...document.querySelectorAll(".qr-dialog button")].find((b) => b.textContent.trim() === "Insert into note").click());
    await s.waitFor(() => document.querySelector(".mobile-status")?.textContent === "QR code added", { what: "QR code added" });
    const assets = join(notes, "assets");
    const qr = await until(() => existsSync(assets) && readdirSync(assets).find((n) => n.endsWith(".png")), { what: "the code's PNG in assets" });
    await until(() => onDisk(guide).includes(`](assets/${qr})`), { what: "the code's link on disk", ms: 10000 });

    // A picture picked for the hidden picker is stored as JPEG beside the note.
    const picture = join(home.root, "photo.png");
    writeFileSync(picture, png(64, 48));
    await s.type(await s.find(".mobile-picture-input"), picture);
    await s.waitFor(() => document.querySelector(".mobile-status")?.textContent === "Image added", { what: "Image added" });
    const jpg = await until(() => readdirSync(assets).find((n) => /^img.*\.jpg$/.test(n)), { what: "the picture in assets" });
    assert.deepEqual([...readFileSync(join(assets, jpg)).subarray(0, 2)], [0xff, 0xd8], "stored as JPEG");
    await until(() => onDisk(guide).includes(`![](assets/${jpg})`), { what: "the picture's link on disk", ms: 10000 });
    await shot(s, "phone-pictures.png");

    // A JSON file gets the syntax bar; Beautify formats it and the autosave keeps it.
    await s.click(await button(s, 'button[aria-label="Back"]'));
    await openRow(s, "data.json");
    await s.click(await button(s, 'button[aria-label="Edit"]'));
    await s.waitFor(() => document.querySelector(".mobile-doc [aria-label='Syntax highlighting language']")?.value === "JSON", { what: "the syntax bar on JSON" });
    assert.equal(await s.execute(() => !!document.querySelector(".mobile-doc .formatting-toolbar")), false);
    await s.click(await button(s, 'button[aria-label="Beautify"]'));
    await s.waitFor(() => document.querySelector(".mobile-status")?.textContent === "Formatted as JSON", { what: "Formatted as JSON" });
    const data = join(notes, "data.json");
    await until(() => onDisk(data) === '{\n  "name": "velmor",\n  "tags": [\n    "a",\n    "b"\n  ]\n}\n', { what: "the formatted JSON on disk", ms: 10000 });
    await shot(s, "phone-syntax-bar.png");
  } finally {
    await app.close();
    await home.remove();
  }
});

test("phone document: the outline as a sheet on a phone-sized viewport, closed by dragging its handle", async () => {
  const home = makeHome();
  // A driven copy's zoom narrows the viewport below the window's least size.
  home.env.VELMOR_AUTOMATION_ZOOM = "2";
  const notes = join(home.env.XDG_DATA_HOME, "app.velmor.Velmor", "mobile-workspace", "notes");
  mkdirSync(notes, { recursive: true });
  writeFileSync(join(notes, "guide.md"), GUIDE);
  const app = await startPhone(home);
  const s = app.session;
  try {
    await s.waitFor(() => !!document.querySelector(".mobile-phone"), { what: "the one-pane phone layout" });
    await openRow(s, "guide");
    await s.execute(() => document.querySelector('.mobile-doc button[aria-label="Outline"]').click());
    await s.waitFor(() => document.querySelectorAll(".mobile-outline-sheet .outline-row").length === 3, { what: "the outline sheet with three headings" });
    const id = await windowNamed("Velmor");
    xdotool("windowactivate", "--sync", id);
    // The driver's own capture does not follow the zoom; the screen's does.
    screenCapture("phone-outline-sheet.png");

    // A short drag of the handle lets it spring back; a long one closes the sheet.
    const zoom = 2;
    const handle = await s.execute(() => {
      const b = document.querySelector(".mobile-sheet-handle").getBoundingClientRect();
      return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
    });
    const dragBy = (dy) => {
      xdotool("mousemove", "--window", id, handle.x * zoom, handle.y * zoom);
      xdotool("mousedown", "1");
      for (const step of [0.25, 0.5, 0.75, 1]) xdotool("mousemove", "--window", id, handle.x * zoom, Math.round((handle.y + dy * step) * zoom));
      xdotool("mouseup", "1");
    };
    dragBy(40);
    await s.waitFor(() => !document.querySelector(".mobile-outline-sheet")?.style.transform, { what: "the sheet back in place" });
    assert.ok(await s.execute(() => !!document.querySelector(".mobile-outline-sheet")), "a 40 px drag keeps the sheet");
    dragBy(120);
    await s.waitFor(() => !document.querySelector(".mobile-outline-sheet"), { what: "the sheet closed by the drag" });
    screenCapture("phone-outline-sheet-closed.png");
  } finally {
    await app.close();
    await home.remove();
  }
});
