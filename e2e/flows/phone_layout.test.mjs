// The phone layout in the real window, on the real core: a private home with
// "velmor.forceMobile" set. A new note is typed and listed, a row is swiped
// with the mouse and deleted, undone, deleted again and brought back from
// Settings ▸ Trash; a save that fails keeps the document open; the Dark look.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { alive, makeHome, programPid, saveArtifact, screenCapture } from "../lib/app.mjs";
import { windowNamed, xdotool } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { startPhone } from "../lib/phone.mjs";
import { until } from "../lib/until.mjs";

const shot = async (s, name) => saveArtifact(name, await s.screenshot());
const NOTE = /^note-\d{8}-\d{6}\.md$/;

async function phoneWindow() {
  const id = await windowNamed("Velmor");
  xdotool("windowactivate", "--sync", id);
  return id;
}

async function typeIntoWindow(text) {
  await phoneWindow();
  xdotool("type", "--delay", 20, text);
}

const status = (s) => s.execute(() => document.querySelector(".mobile-status")?.textContent ?? "");
async function waitStatus(s, want) {
  try {
    await s.waitFor((w) => (document.querySelector(".mobile-status")?.textContent ?? "").startsWith(w), { what: `the status "${want}"` }, want);
  } catch (e) {
    e.message += ` (it reads "${await status(s)}")`;
    throw e;
  }
}

const clickText = (s, text, within = "body") =>
  s.execute(
    (t, w) => {
      const b = [...document.querySelectorAll(`${w} button`)].find((x) => x.textContent.trim() === t && !x.disabled);
      b?.click();
      return !!b;
    },
    text,
    within,
  );

async function click(s, text, within) {
  await s.waitFor((t, w) => [...document.querySelectorAll(`${w} button`)].some((x) => x.textContent.trim() === t && !x.disabled), { what: `the button "${text}"` }, text, within ?? "body");
  assert.ok(await clickText(s, text, within ?? "body"));
}

/** The row of `name` dragged left with the mouse, as a finger would. */
async function swipeLeft(s, shown) {
  const point = await s.execute((n) => {
    const face = [...document.querySelectorAll(".swipe-face")].find((f) => f.querySelector(".mobile-list-name")?.textContent === n);
    const b = face.getBoundingClientRect();
    return { x: Math.round(b.left + b.width * 0.7), y: Math.round(b.top + b.height / 2) };
  }, shown);
  const id = await phoneWindow();
  xdotool("mousemove", "--window", id, point.x, point.y);
  xdotool("mousedown", "1");
  for (const dx of [10, 30, 60, 90]) xdotool("mousemove", "--window", id, point.x - dx, point.y);
  xdotool("mouseup", "1");
  await s.waitFor(() => !!document.querySelector(".swipe-delete"), { what: "the Delete action" });
}

test("phone layout: files, trash, a failing save and the look", async () => {
  const home = makeHome();
  const app = await startPhone(home);
  const s = app.session;
  const notes = join(home.env.XDG_DATA_HOME, "app.velmor.Velmor", "mobile-workspace", "notes");
  try {
    assert.ok(existsSync(notes), "the notes folder is made at start");
    assert.ok(existsSync(join(notes, "..", "knowledge")));
    await shot(s, "phone-files-empty.png");

    // A new note, typed into, is on disk after the autosave.
    await s.click(await s.find('button[aria-label="New"]'));
    await click(s, "Note", ".mobile-new-menu");
    await until(() => readdirSync(notes).find((n) => NOTE.test(n)), "a new note-<date>.md");
    const name = readdirSync(notes).find((n) => NOTE.test(n));
    await s.waitFor(() => !!document.querySelector(".mobile-doc .cm-content"), { what: "the open note's editor" });
    await s.click(await s.find(".mobile-doc .cm-content"));
    await typeIntoWindow("Shopping list");
    await until(() => readFileSync(join(notes, name), "utf8") === "Shopping list", { what: "the typed text on disk", ms: 10000 });
    await s.waitFor(() => document.querySelector(".mobile-save-state")?.textContent === "Saved", { what: "Saved" });
    await shot(s, "phone-document.png");

    // Back lists it as today's.
    await s.click(await s.find('.mobile-doc button[aria-label="Back"]'));
    const stem = name.replace(/\.md$/, "");
    await s.waitFor((n) => [...document.querySelectorAll(".mobile-row")].some((r) => r.textContent.includes(n) && /Today, \d\d:\d\d/.test(r.textContent)), { what: "the note listed as Today" }, stem);

    // Swiped and deleted, then undone.
    await swipeLeft(s, stem);
    await s.click(await s.find(".swipe-delete"));
    await waitStatus(s, `Deleted “${name}”`);
    assert.ok(!existsSync(join(notes, name)));
    const index = join(notes, ".trash", "index.json");
    assert.equal(JSON.parse(readFileSync(index, "utf8")).length, 1);
    assert.ok(!readFileSync(index, "utf8").includes("\n"), "the index is one compact array");
    await click(s, "Undo", ".mobile-status");
    await until(() => existsSync(join(notes, name)), "the note restored by Undo");

    // Deleted again, and brought back from Settings ▸ Trash.
    await s.waitFor((n) => [...document.querySelectorAll(".mobile-list-name")].some((e) => e.textContent === n), { what: "the restored row" }, stem);
    await swipeLeft(s, stem);
    await s.click(await s.find(".swipe-delete"));
    await until(() => !existsSync(join(notes, name)), "the note in the trash");
    await click(s, "Settings", ".mobile-tabbar");
    await s.waitFor(() => /1 item\(s\)/.test([...document.querySelectorAll(".mobile-nav")].find((b) => b.textContent.startsWith("Trash"))?.textContent ?? ""), { what: "Trash showing 1 item(s)" });
    await shot(s, "phone-settings.png");
    await s.click(await s.execute(() => [...document.querySelectorAll(".mobile-nav")].find((b) => b.textContent.startsWith("Trash"))));
    await s.waitFor(() => !!document.querySelector(".mobile-trash-row"), { what: "the trash page's row" });
    await shot(s, "phone-trash.png");
    await click(s, "Restore", ".mobile-trash");
    await until(() => existsSync(join(notes, name)), "the note restored from the trash page");
    await s.waitFor(() => !document.querySelector(".mobile-trash-row"), { what: "an empty trash page" });
    await s.click(await s.find('.mobile-settings button[aria-label="Back"]'));

    // A save that fails keeps the document and its text; Back stays.
    await click(s, "Files", ".mobile-tabbar");
    await s.waitFor((n) => [...document.querySelectorAll(".mobile-list-name")].some((e) => e.textContent === n), { what: "the row" }, stem);
    await s.execute((n) => [...document.querySelectorAll(".swipe-face")].find((f) => f.textContent.includes(n)), stem);
    const face = await s.find(".swipe-face");
    await s.click(face);
    await s.waitFor(() => !!document.querySelector(".mobile-doc"), { what: "the note open for reading" });
    await s.click(await s.find('.mobile-doc button[aria-label="Edit"]'));
    await s.waitFor(() => !!document.querySelector(".mobile-doc .cm-content[contenteditable=true]"), { what: "the editor" });
    const aside = `${notes}.away`;
    renameSync(notes, aside);
    writeFileSync(notes, "a file where the folder was");
    await s.click(await s.find(".mobile-doc .cm-content"));
    await typeIntoWindow(" and more");
    await waitStatus(s, "Save failed: Not a directory (os error 20)");
    await s.click(await s.find('.mobile-doc button[aria-label="Back"]'));
    await s.waitFor(() => (document.querySelector(".mobile-status")?.textContent ?? "").startsWith("Save failed"), { what: "the failure shown again" });
    assert.ok(await s.execute(() => !!document.querySelector(".mobile-doc")), "Back stays on a failed save");
    await shot(s, "phone-save-failed.png");
    rmSync(notes);
    renameSync(aside, notes);
    await s.click(await s.find('.mobile-doc button[aria-label="Back"]'));
    await s.waitFor(() => !document.querySelector(".mobile-doc"), { what: "the document closed after a good save" });
    assert.match(readFileSync(join(notes, name), "utf8"), /and more$/);

    // The Dark look.
    await click(s, "Settings", ".mobile-tabbar");
    await s.execute(() => [...document.querySelectorAll(".mobile-radio")].find((l) => l.textContent.trim() === "Dark").querySelector("input").click());
    await s.waitFor(() => document.documentElement.dataset.theme === "mobile-dark", { what: "the dark phone theme" });
    await shot(s, "phone-settings-dark.png");
  } finally {
    await app.close();
    await home.remove();
  }
});

test("phone layout: a knowledge-base entry kept in both versions, a restore that fails, and closing right after typing", async () => {
  const home = makeHome();
  const app = await startPhone(home);
  const s = app.session;
  const data = join(home.env.XDG_DATA_HOME, "app.velmor.Velmor", "mobile-workspace");
  const notes = join(data, "notes");
  const kb = join(data, "knowledge");
  const ULID_FILE = /^[0-9A-HJKMNP-TV-Z]{26}\.md$/;
  try {
    // A new entry becomes <ULID>.md; rewritten on disk while it is edited, both versions are kept.
    await click(s, "KB", ".mobile-tabbar");
    await s.click(await s.find('button[aria-label="New entry"]'));
    await s.waitFor(() => !!document.querySelector(".mobile-doc .kb-title"), { what: "the new entry's editor" });
    await s.click(await s.find(".mobile-doc .kb-title"));
    await typeIntoWindow("Groceries");
    const entry = await until(() => readdirSync(kb).find((n) => ULID_FILE.test(n)), { what: "the new <ULID>.md", ms: 10000 });
    await s.waitFor(() => document.querySelector(".mobile-save-state")?.textContent === "Saved", { what: "Saved" });
    const theirs = readFileSync(join(kb, entry), "utf8").replace("Groceries", "Groceries from another device");
    writeFileSync(join(kb, entry), theirs);
    await s.click(await s.find(".mobile-doc .kb-title"));
    await typeIntoWindow(" list");
    await waitStatus(s, "This entry was also changed on another device. Both versions were kept.");
    const copy = await until(() => readdirSync(kb).find((n) => n.includes("(conflict ")), "the conflict copy");
    assert.match(copy, /\(conflict [^)]*\d+\)\.md$/);
    assert.ok(copy.includes(`(conflict ${(await s.invoke("device_default_name")) || "Mobile"} `), `the copy is named after the device: ${copy}`);
    assert.equal(readFileSync(join(kb, copy), "utf8"), theirs);
    assert.match(readFileSync(join(kb, entry), "utf8"), /Groceries list/);
    await shot(s, "phone-kb-entry.png");
    // Made behind the program's back; leaving the entry lists the folder again.
    mkdirSync(join(notes, "sub"));
    writeFileSync(join(notes, "sub", "x.md"), "x");
    await s.click(await s.find('.mobile-doc button[aria-label="Back"]'));

    // A restore whose folder became a file fails, and says so; the item stays.
    await click(s, "Files", ".mobile-tabbar");
    await s.waitFor(() => [...document.querySelectorAll(".mobile-folder")].some((b) => b.textContent === "sub"), { what: "the folder sub" });
    await s.execute(() => [...document.querySelectorAll(".mobile-folder")].find((b) => b.textContent === "sub").click());
    await s.waitFor(() => [...document.querySelectorAll(".mobile-list-name")].some((e) => e.textContent === "x"), { what: "x in sub" });
    await swipeLeft(s, "x");
    await s.click(await s.find(".swipe-delete"));
    await until(() => !existsSync(join(notes, "sub", "x.md")), "x in the trash");
    rmSync(join(notes, "sub"), { recursive: true });
    writeFileSync(join(notes, "sub"), "now a file");
    await click(s, "Settings", ".mobile-tabbar");
    await s.click(await s.execute(() => [...document.querySelectorAll(".mobile-nav")].find((b) => b.textContent.startsWith("Trash"))));
    await s.waitFor(() => !!document.querySelector(".mobile-trash-row"), { what: "the trash page's row" });
    await click(s, "Restore", ".mobile-trash");
    await waitStatus(s, "Could not restore: ");
    assert.ok(await s.execute(() => !!document.querySelector(".mobile-trash-row")), "the item stays in the trash");
    assert.equal(JSON.parse(readFileSync(join(notes, ".trash", "index.json"), "utf8")).length, 1);
    await shot(s, "phone-restore-failed.png");
    await s.click(await s.find('.mobile-settings button[aria-label="Back"]'));

    // Closing the window just after typing keeps the text.
    await click(s, "Files", ".mobile-tabbar");
    await s.click(await s.find('button[aria-label="Up one folder"]'));
    await s.click(await s.find('button[aria-label="New"]'));
    await click(s, "Note", ".mobile-new-menu");
    await s.waitFor(() => !!document.querySelector(".mobile-doc .cm-content"), { what: "the new note's editor" });
    const name = await until(() => readdirSync(notes).find((n) => NOTE.test(n)), "the new note");
    await s.click(await s.find(".mobile-doc .cm-content"));
    await typeIntoWindow("last words");
    await s.waitFor(() => document.querySelector(".mobile-save-state")?.textContent === "Saving…", { what: "a save pending" });
    // Closed as a user closes it, at once: no wait for the timed save.
    const pid = programPid(home);
    await phoneWindow();
    xdotool("key", "alt+F4");
    await until(() => !alive(pid), { what: "the program to end", ms: 20000 });
    await app.close();
    assert.equal(readFileSync(join(notes, name), "utf8"), "last words");
  } finally {
    await app.close();
    await home.remove();
  }
});

test("phone layout: Auto follows a dark desktop", async () => {
  const home = makeHome();
  home.env.GTK_THEME = "Adwaita:dark";
  const app = await startPhone(home);
  try {
    await app.session.waitFor(() => document.documentElement.dataset.theme === "mobile-dark", { what: "the dark phone theme under a dark desktop" });
    await shot(app.session, "phone-auto-dark.png");
  } finally {
    await app.close();
    await home.remove();
  }
});

test("phone layout: one pane under a phone-sized viewport", async () => {
  const home = makeHome();
  // The window cannot be made smaller than its least size; a driven copy's
  // zoom narrows the page's viewport instead.
  home.env.VELMOR_AUTOMATION_ZOOM = "2";
  const app = await startPhone(home);
  const s = app.session;
  try {
    await s.waitFor(() => !!document.querySelector(".mobile-phone") && !window.matchMedia("(min-width: 700px) and (min-height: 500px)").matches, { what: "the one-pane phone layout" });
    // The driver's own capture does not follow the zoom; the screen's does.
    await phoneWindow();
    screenCapture("phone-one-pane.png");
    await s.execute(() => document.querySelector('button[aria-label="New"]').click());
    await click(s, "Note", ".mobile-new-menu");
    await s.waitFor(() => !!document.querySelector(".mobile-doc") && !document.querySelector(".mobile-tabbar"), { what: "the document filling the screen" });
    screenCapture("phone-one-pane-document.png");
    // Save As: the typed name loses what no file name may hold and keeps the extension.
    await s.execute(() => document.querySelector('.mobile-doc button[aria-label="More actions"]').click());
    await s.waitFor(() => [...document.querySelectorAll(".mobile-doc [role=menuitem]")].some((b) => b.textContent === "Save As…"), { what: "Save As… in the menu" });
    await s.execute(() => [...document.querySelectorAll(".mobile-doc [role=menuitem]")].find((b) => b.textContent === "Save As…").click());
    await s.waitFor(() => !!document.querySelector("[aria-label='File name']"), { what: "the Save As sheet" });
    await s.execute(() => document.querySelector("[aria-label='File name']").select());
    await typeIntoWindow("Trip: plan?");
    await s.waitFor(() => document.querySelector("[aria-label='File name']").value === "Trip: plan?", { what: "the typed name" });
    await s.execute(() => [...document.querySelectorAll("[aria-label='Save As'] button")].find((b) => b.textContent === "Save").click());
    await waitStatus(s, "Saved as Trip: plan?.md");
    assert.ok(existsSync(join(home.env.XDG_DATA_HOME, "app.velmor.Velmor", "mobile-workspace", "notes", "Trip plan.md")));
    // Export answers with the core's sentence: this build has no share sheet.
    await s.execute(() => document.querySelector('.mobile-doc button[aria-label="More actions"]').click());
    await s.waitFor(() => [...document.querySelectorAll(".mobile-doc [role=menuitem]")].some((b) => b.textContent === "Export…"), { what: "Export… in the menu" });
    await s.execute(() => [...document.querySelectorAll(".mobile-doc [role=menuitem]")].find((b) => b.textContent === "Export…").click());
    await s.waitFor(() => !!document.querySelector("[aria-label='Export as']"), { what: "the export sheet" });
    await s.execute(() => [...document.querySelectorAll("[aria-label='Export as'] button")].find((b) => b.textContent === "Markdown + images").click());
    await waitStatus(s, "Export failed: Share-sheet export is only available on iOS/iPadOS.");
    await s.execute(() => document.querySelector('.mobile-doc button[aria-label="Back"]').click());
    await s.waitFor(() => !document.querySelector(".mobile-doc") && !!document.querySelector(".mobile-tabbar"), { what: "the list again" });
  } finally {
    await app.close();
    await home.remove();
  }
});
