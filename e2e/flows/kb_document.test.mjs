// The knowledge base's document panel as a user meets it: the entry's own
// toolbar formats the entry and leaves the note open in a tab alone; a
// picture another program copied, pasted into a new entry; a picture put into
// a table cell through Insert image and Browse…; a vault note made into an
// entry from the tree's menu; and About from the ribbon.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { flowsWithFolder, handOver, saveArtifact, withClipboard } from "../lib/app.mjs";
import { chooseInDialog, keys, typeText, windowNamed, xdotool } from "../lib/desktop.mjs";
import { png } from "../lib/png.mjs";
import { startWithKnowledgeBase } from "../lib/settings.mjs";
import { until } from "../lib/until.mjs";

const { flow, current } = flowsWithFolder("kb-document");
let s;

const ULID_FILE = /^[0-9A-HJKMNP-TV-Z]{26}\.md$/;
const entries = (K) => (existsSync(K) ? readdirSync(K).filter((n) => ULID_FILE.test(n)) : []);
const shot = async (name) => saveArtifact(name, await s.screenshot());
const waitStatus = (text) =>
  s.waitFor((t) => document.querySelector("[data-testid=status]")?.textContent === t, { what: `the status "${text}"`, ms: 30000 }, text);
const viewText = (css) => s.execute((c) => document.querySelector(c)?.cmTile?.root?.view?.state.doc.toString() ?? null, css);

async function press(css) {
  await s.click(await s.find(css));
}

/** The knowledge base at K (made here), the program started with it. */
async function startWithKb() {
  const K = join(current.folder, "KB");
  mkdirSync(K, { recursive: true });
  s = await startWithKnowledgeBase(() => current.program.start(), K);
  return K;
}

async function openNote(path, text) {
  writeFileSync(path, text);
  await handOver(current.program.home, path);
  await s.waitFor((n) => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === n && !!window.__velmorEditor?.(), { what: `the tab of ${basename(path)}` }, basename(path));
}

async function newEntry() {
  await press('button[aria-label="Knowledge Base"]');
  await s.waitFor(() => !!document.querySelector('button[title^="New KB entry"]'), { what: "the panel's New button" });
  await press('button[title^="New KB entry"]');
  await s.waitFor(() => !!document.querySelector(".kb-entry-editor .formatting-toolbar") && !!document.querySelector(".kb-entry-editor .cm-focused"), {
    what: "the new entry with its toolbar and the caret in its body",
  });
}

flow("Bold from the entry's toolbar formats the entry; the note in the tab stays as it is on disk", async () => {
  const K = await startWithKb();
  const note = join(current.folder, "note.md");
  await openNote(note, "The tab's own word\n");
  const before = readFileSync(note);
  await newEntry();
  await typeText("hello word");
  const file = await until(() => entries(K).find((n) => readFileSync(join(K, n), "utf8").includes("hello word")), { what: "the entry's file", ms: 15000 });
  // The word selected, as a double click on it would.
  await s.execute(() => {
    const view = document.querySelector(".kb-entry-editor .cm-content").cmTile.root.view;
    view.dispatch({ selection: { anchor: 6, head: 10 } });
    view.focus();
  });
  assert.equal(await s.execute(() => document.querySelectorAll(".formatting-toolbar").length), 1, "one toolbar: the entry's");
  await press('.kb-entry-editor button[title="Bold (Ctrl+B)"]');
  await until(() => readFileSync(join(K, file), "utf8").includes("hello **word**"), { what: "the bold word in the entry's file", ms: 15000 });
  await shot("kb-document-bold.png");
  assert.deepEqual(readFileSync(note), before, "the tab's note is unchanged on disk");
  assert.equal(await viewText("[data-tab-pane]:not([hidden]) .cm-content"), "The tab's own word\n");
});

flow("a picture another program copied, pasted into a new entry, goes to the knowledge base's assets", async () => {
  const K = await startWithKb();
  await newEntry();
  await withClipboard(["picture"], async () => {
    await keys("ctrl+v");
    await waitStatus("Pasted image into ./assets");
  });
  assert.ok(existsSync(join(K, "assets", "pasted.png")), "the picture in the knowledge base's assets");
  const file = await until(() => entries(K).find((n) => readFileSync(join(K, n), "utf8").includes("![](assets/pasted.png)")), {
    what: "the entry referring to assets/pasted.png",
    ms: 15000,
  });
  assert.ok(file);
  await s.waitFor(() => document.querySelector(".kb-entry-editor .cm-md-image img")?.naturalWidth > 0, { what: "the picture shown in the entry" });
  await shot("kb-document-paste.png");
});

flow("Insert image from a table cell, Browse…: the picture goes into that cell", async () => {
  s = await current.program.start();
  // The picture lies outside the note's folder, so it is copied into the note's assets.
  mkdirSync(join(current.folder, "notes"));
  const note = join(current.folder, "notes", "table.md");
  const outside = join(current.folder, "outside.png");
  writeFileSync(outside, png(20, 10));
  await openNote(note, "| a | b | c |\n| - | - | - |\n| d | e | f |\n| g | h | i |\n");
  const cells = () => s.execute(() => document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-md-tablecell").length);
  await until(async () => (await cells()) === 9, { what: "the table's nine cells" });
  // Cell (2, 2): the second row's second cell, "e".
  await s.execute(() => document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-md-tablecell")[4].setAttribute("data-e2e-cell", ""));
  await press("[data-e2e-cell]");
  await s.waitFor(() => document.activeElement?.textContent === "e", { what: "the focus in cell (2, 2)" });
  await press('.formatting-toolbar button[title="Image"]');
  await s.waitFor(() => !!document.querySelector(".insert-image-dialog"), { what: "the Insert image dialog" });
  await s.execute(() => Array.from(document.querySelectorAll(".insert-image-dialog button")).find((b) => b.textContent === "Browse…").click());
  await chooseInDialog("^Open", outside, "kb-document-open-dialog-stuck.png");
  await s.waitFor(() => document.querySelectorAll(".insert-image-dialog input")[1]?.value === "assets/outside.png", { what: "the copied picture's source" });
  await s.execute(() => document.querySelector(".insert-image-dialog button[type=submit]").click());
  await waitStatus("Inserted image");
  await until(async () => /\| d \| e!\[outside\]\(assets\/outside\.png\) \| f \|/.test((await viewText("[data-tab-pane]:not([hidden]) .cm-content")) ?? ""), {
    what: "the picture's Markdown in cell (2, 2)",
  });
  // A cell shows its text while it is edited, and its picture once the caret leaves it.
  await s.execute(() => window.__velmorEditor().focusLine(1e9));
  await s.waitFor(() => document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-md-tablecell")[4]?.querySelector("img")?.naturalWidth > 0, { what: "the picture shown in the cell" });
  await shot("kb-document-table-cell.png");
  assert.deepEqual(readFileSync(join(current.folder, "notes", "assets", "outside.png")), readFileSync(outside));
});

flow("New KB entry from this file: the note's text as it is on disk, its picture copied", async () => {
  const K = await startWithKb();
  const vault = join(current.folder, "notes");
  mkdirSync(vault);
  writeFileSync(join(vault, "trip.md"), "# Trip\n\n![](assets/map.png)\n");
  await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Open Folder").click());
  await chooseInDialog("^Choose a folder$", vault, "kb-document-vault-dialog-stuck.png");
  // The picture comes once the folder is chosen: the chooser completes a typed folder with a subfolder of it.
  mkdirSync(join(vault, "assets"));
  writeFileSync(join(vault, "assets", "map.png"), png(4, 4));
  const row = `.vault-tree [data-path="${join(vault, "trip.md")}"]`;
  await s.waitFor((c) => !!document.querySelector(c), { what: "the note's row" }, row);
  const point = await s.execute((c) => {
    const b = document.querySelector(c).getBoundingClientRect();
    return { x: Math.round(b.left + Math.min(40, b.width / 2)), y: Math.round(b.top + b.height / 2) };
  }, row);
  const id = await windowNamed(" - Velmor$");
  xdotool("windowactivate", "--sync", id);
  xdotool("mousemove", "--window", id, point.x, point.y);
  xdotool("click", "3");
  await s.waitFor(() => Array.from(document.querySelectorAll(".tree-menu-item")).some((b) => b.textContent.trim() === "New KB entry from this file"), { what: "the menu item" });
  await shot("kb-document-tree-menu.png");
  await s.execute(() => Array.from(document.querySelectorAll(".tree-menu-item")).find((b) => b.textContent.trim() === "New KB entry from this file").click());
  // Named after the file, as the tab menu's entry is.
  await waitStatus("Added to Knowledge Base: trip");
  const [file] = entries(K);
  assert.ok(file, "an entry named by its ULID");
  assert.match(readFileSync(join(K, file), "utf8"), /# Trip\n\n!\[\]\(assets\/map\.png\)/);
  assert.deepEqual(readFileSync(join(K, "assets", "map.png")), readFileSync(join(vault, "assets", "map.png")));
});

flow("About from the ribbon; Escape closes it", async () => {
  s = await current.program.start();
  await press('button[aria-label^="About Velmor"]');
  await s.waitFor(() => /Version |Development build/.test(document.querySelector(".about-dialog")?.textContent ?? ""), { what: "the About dialog with its version" });
  // The dialog fades in: the picture is taken once a frame after the fade shows it whole.
  await s.waitFor(
    () => {
      const d = document.querySelector(".about-dialog");
      return !!d && d.getAnimations({ subtree: true }).every((a) => a.playState === "finished") && getComputedStyle(d.parentElement).opacity === "1";
    },
    { what: "the dialog shown whole" },
  );
  await s.execute(() => new Promise((shown) => requestAnimationFrame(() => requestAnimationFrame(() => shown(true)))));
  await shot("kb-document-about.png");
  await keys("Escape");
  await s.waitFor(() => !document.querySelector(".about-dialog"), { what: "the dialog closed" });
});
