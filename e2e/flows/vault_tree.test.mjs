// The vault sidebar in the real window: folders opened through the system's
// folder dialog, the switcher, the tree and its menus, renames and deletes
// as they reach the disk, links followed in a note, and the workspace trash
// through the bridge. Keys and dialogs go through xdotool, so the window
// system delivers them as it would a user's.
import { after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { Keys } from "../lib/webdriver.mjs";
import { chooseInDialog, keys, windowNamed, xdotool } from "../lib/desktop.mjs";

const ESCAPE = "\uE00C";
const END = "\uE010";

// Homes live in a folder of their own whose name no other entry of /tmp
// begins with: the location field's completion of a crowded prefix takes
// the keys typed after it.
const homes = mkdtempSync("/tmp/zvault-");
process.env.TMPDIR = homes;

/** The running flow's home. */
let home;

after(() => rmSync(homes, { recursive: true, force: true }));

/**
 * A flow in a home of its own, whose file chooser takes typed paths. `fn`
 * gets `start()`, which starts the program there (again) and records every
 * status it shows, for the message of a flow that waited for another.
 */
function flow(name, fn) {
  test(name, () =>
    withHome({ home: { typedPaths: true } }, async (program) => {
      home = program.home;
      const start = async () => {
        const s = await program.start();
        await s.execute(() => {
          window.__statuses = [];
          const line = document.querySelector("[data-testid=status]");
          new MutationObserver(() => window.__statuses.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
        });
        return s;
      };
      try {
        return await fn({ start });
      } finally {
        home = undefined;
      }
    }),
  );
}

/** Writes files under the home: { "a/notes/x.md": "text" }. Answers the home's path. */
function files(tree) {
  for (const [rel, text] of Object.entries(tree)) {
    const path = join(home.root, rel);
    mkdirSync(join(path, ".."), { recursive: true });
    if (text !== null) writeFileSync(path, text);
    else mkdirSync(path, { recursive: true });
  }
  return home.root;
}

/** The session file's text, wherever under the home the program keeps it; "" before it exists. */
function sessionText() {
  const find = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        const found = find(path);
        if (found) return found;
      } else if (entry.name === "session.json") return path;
    }
    return null;
  };
  const path = find(home.env.XDG_DATA_HOME);
  return path ? readFileSync(path, "utf8") : "";
}

const tabNames = (s) => s.execute(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent));
const rowNames = (s) => s.execute(() => Array.from(document.querySelectorAll(".vault-tree [role=treeitem] .tree-name")).map((el) => el.textContent));

async function waitStatus(s, text) {
  try {
    await s.waitFor((t) => document.querySelector("[data-testid=status]")?.textContent === t, { what: `the status "${text}"` }, text);
  } catch (e) {
    e.message += ` (statuses shown: ${JSON.stringify(await s.execute(() => window.__statuses))})`;
    throw e;
  }
}

/** The button whose text is `text`, marked so WebDriver can find it. */
async function buttonNamed(s, text) {
  await s.execute((t) => {
    for (const b of document.querySelectorAll("[data-e2e-pick]")) b.removeAttribute("data-e2e-pick");
    Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === t).setAttribute("data-e2e-pick", "");
  }, text);
  return s.find("button[data-e2e-pick]");
}

async function row(s, path) {
  try {
    await s.waitFor((p) => document.querySelector(`.vault-tree [data-path="${CSS.escape(p)}"]`), { what: `the row of ${path}` }, path);
  } catch (e) {
    e.message += ` (rows: ${JSON.stringify(await rowNames(s))}; statuses: ${JSON.stringify(await s.execute(() => window.__statuses))})`;
    throw e;
  }
  return s.find(`.vault-tree [data-path="${path.replace(/"/g, '\\"')}"]`);
}

/** A right click on the element through the window system, as a mouse gives it. */
async function rightClick(s, element) {
  const point = await s.execute((el) => {
    const b = el.getBoundingClientRect();
    return { x: Math.round(b.left + Math.min(40, b.width / 2)), y: Math.round(b.top + b.height / 2) };
  }, element);
  const id = await windowNamed(" - Velmor$");
  xdotool("windowactivate", "--sync", id);
  xdotool("mousemove", "--window", id, point.x, point.y);
  xdotool("click", "3");
  await s.waitFor(() => document.querySelector(".tree-menu[role=menu]"), { what: "the row's menu" });
}

async function menuItem(s, label) {
  await s.waitFor((l) => Array.from(document.querySelectorAll(".tree-menu-item")).some((b) => b.textContent.trim() === l), { what: `the menu item ${label}` }, label);
  await s.execute((l) => Array.from(document.querySelectorAll(".tree-menu-item")).find((b) => b.textContent.trim() === l).click(), label);
}

/** Keys pressed in the page, as WebDriver delivers them to the focused element. */
async function press(s, ...combo) {
  const actions = s.driver.actions();
  for (const k of combo.slice(0, -1)) actions.keyDown(k);
  actions.sendKeys(combo[combo.length - 1]);
  for (const k of combo.slice(0, -1).reverse()) actions.keyUp(k);
  await actions.perform();
}

/** Answers the open name prompt with `text`, typed as a user does. */
async function answerPrompt(s, text) {
  await s.waitFor(() => document.activeElement?.id === "velmor-prompt-input", { what: "the name prompt" });
  // The current name is selected: typing replaces it.
  await s.driver.actions().sendKeys(text).perform();
  try {
    await s.waitFor((t) => document.getElementById("velmor-prompt-input")?.value === t, { what: `the typed name ${text}` }, text);
  } catch (e) {
    e.message += ` (the field holds ${JSON.stringify(await s.execute(() => document.getElementById("velmor-prompt-input")?.value))})`;
    throw e;
  }
  await press(s, Keys.ENTER);
}

/** Types at the end of the active note. */
async function typeInNote(s, text) {
  // A note just opened may not take a click yet (its pane still being shown).
  await until(
    async () => {
      try {
        await s.click(await s.find("[data-tab-pane]:not([hidden]) .cm-content"));
        return true;
      } catch {
        return false;
      }
    },
    { what: "the note's text to take a click" },
  );
  await press(s, Keys.CONTROL, END);
  await s.driver.actions().sendKeys(text).perform();
  await s.waitFor((t) => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent.includes(t), { what: `the typed ${text}` }, text);
}

async function openVaultThroughDialog(s, path, { fromMenu = false } = {}) {
  if (fromMenu) {
    await s.execute(() => document.querySelector(".vault-switcher").click());
    await menuItem(s, "Open Folder…");
  } else {
    await s.click(await buttonNamed(s, "Open Folder"));
  }
  await chooseInDialog("^Choose a folder$", path, "vault-dialog-stuck.png");
  await waitStatus(s, `Opened vault ${path}`);
}

flow("folders open as vaults through the dialog, are told apart, removed, and their open folders outlive a restart", async ({ start }) => {
  const root = files({
    "a/notes/sub/deep/inner.md": "# inner\n",
    "a/notes/sub/one.md": "one\n",
    "a/notes/top.md": "# top\n",
    "a/notes/picture.png": "not really",
    "b/notes/other.md": "other\n",
  });
  const s = await start();
  await s.waitFor(() => document.querySelector(".vault-empty")?.textContent.includes("Open a folder to browse Markdown files in it."), { what: "the empty sidebar" });
  await openVaultThroughDialog(s, join(root, "a/notes"));
  await openVaultThroughDialog(s, join(root, "b/notes"), { fromMenu: true });

  await s.execute(() => document.querySelector(".vault-switcher").click());
  const names = await s.waitFor(() => {
    const rows = Array.from(document.querySelectorAll(".vault-menu-row .tree-menu-item")).map((b) => b.textContent.trim());
    return rows.length === 2 && rows;
  }, { what: "two vaults in the switcher" });
  assert.deepEqual(names, ["notes (b)", "notes (a)"]);
  await s.execute(() => document.querySelector('[aria-label="Remove notes (b) from sidebar"]').click());
  await waitStatus(s, "Removed notes from sidebar (files kept on disk)");
  assert.ok(existsSync(join(root, "b/notes/other.md")), "the removed vault's files stay");
  await menuItem(s, "notes");
  await s.waitFor(() => document.querySelector(".vault-switcher-name")?.textContent === "notes", { what: "vault a active" });

  // Top-level folders start open, deeper ones closed; open the deep one.
  await row(s, join(root, "a/notes/sub/one.md"));
  assert.equal(await s.execute(() => !!document.querySelector(".vault-tree [data-path$='/deep/inner.md']")), false);
  await s.click(await row(s, join(root, "a/notes/sub/deep")));
  await row(s, join(root, "a/notes/sub/deep/inner.md"));

  // The session holds the vaults; it is written a moment after their last change.
  await until(() => {
    const text = sessionText();
    return text.includes(join(root, "a/notes")) && !text.includes(join(root, "b/notes"));
  }, "the session to hold vault a alone");
  const s2 = await start();
  await row(s2, join(root, "a/notes/sub/deep/inner.md"));
  assert.deepEqual(await rowNames(s2), ["sub", "deep", "inner.md", "one.md", "picture.png", "top.md"]);
  await s2.click(await row(s2, join(root, "a/notes/top.md")));
  await waitStatus(s2, "Opened top.md");
  await s2.waitFor(() => document.querySelector(".tree-row.selected")?.textContent.includes("top.md"), { what: "the open note's row selected" });
  await rightClick(s2, await row(s2, join(root, "a/notes/sub/one.md")));
  saveArtifact("vault-tree-menu.png", await s2.screenshot());
  await press(s2, ESCAPE);
  await s2.waitFor(() => !document.querySelector(".tree-menu[role=menu]"), { what: "the menu to close on Escape" });
});

flow("a rename from the tree moves the tab; a renamed folder takes a dirty note's save with it", async ({ start }) => {
  const root = files({ "v/a.md": "alpha\n", "v/old/x.md": "first\n" });
  const s = await start();
  await openVaultThroughDialog(s, join(root, "v"));

  await s.click(await row(s, join(root, "v/a.md")));
  await waitStatus(s, "Opened a.md");
  await rightClick(s, await row(s, join(root, "v/a.md")));
  await menuItem(s, "Rename");
  await answerPrompt(s, "renamed.md");
  await waitStatus(s, "Renamed a.md → renamed.md");
  assert.deepEqual(await tabNames(s), ["Untitled.md", "renamed.md"]);
  assert.equal(readFileSync(join(root, "v/renamed.md"), "utf8"), "alpha\n");
  assert.equal(existsSync(join(root, "v/a.md")), false);

  await s.click(await row(s, join(root, "v/old/x.md")));
  await waitStatus(s, "Opened x.md");
  await typeInNote(s, "typed");
  await s.waitFor(() => document.title === "x.md * - Velmor", { what: "the dirty note" });

  await rightClick(s, await row(s, join(root, "v/old")));
  await menuItem(s, "Rename");
  await answerPrompt(s, "new");
  await waitStatus(s, "Renamed old → new");
  // The window gains focus: the change check runs and finds the note where the tab now points.
  await s.execute(() => window.dispatchEvent(new Event("focus")));
  await row(s, join(root, "v/new/x.md"));
  assert.equal(await s.execute(() => document.title), "x.md * - Velmor", "the tab keeps its unsaved text");
  await s.click(await s.find("[data-tab-pane]:not([hidden]) .cm-content"));
  await keys("ctrl+s");
  await waitStatus(s, "Saved x.md");
  assert.equal(readFileSync(join(root, "v/new/x.md"), "utf8"), "first\ntyped");
  assert.equal(existsSync(join(root, "v/old")), false, "the old folder is not made again");
});

flow("New File in a subfolder, a name that climbs out refused, Delete to the desktop trash, a dirty note's delete asks", async ({ start }) => {
  const root = files({ "v/sub/keep.md": "keep\n", "v/note.md": "note\n" });
  const s = await start();
  await openVaultThroughDialog(s, join(root, "v"));

  await rightClick(s, await row(s, join(root, "v/sub/keep.md")));
  await menuItem(s, "New File");
  await answerPrompt(s, "todo");
  await waitStatus(s, "Opened todo.md");
  assert.equal(readFileSync(join(root, "v/sub/todo.md"), "utf8"), "");
  await row(s, join(root, "v/sub/todo.md"));

  await rightClick(s, await row(s, join(root, "v/sub")));
  await menuItem(s, "New File");
  await answerPrompt(s, "../escape");
  await waitStatus(s, 'Names can\'t contain "/" or "\\", or be "." or ".."');
  assert.equal(existsSync(join(root, "v/escape.md")), false);
  assert.equal(existsSync(join(root, "v/sub/escape.md")), false);

  await rightClick(s, await row(s, join(root, "v/sub/todo.md")));
  await menuItem(s, "Delete");
  await s.waitFor(() => document.querySelector(".delete-confirm")?.textContent.includes("Are you sure you want to delete todo.md?"), { what: "the delete question" });
  await s.click(await s.find(".delete-dont-ask input"));
  await s.click(await buttonNamed(s, "Delete"));
  await waitStatus(s, "Deleted");
  assert.equal(existsSync(join(root, "v/sub/todo.md")), false);
  const trashed = join(home.env.XDG_DATA_HOME, "Trash", "files");
  assert.ok(readdirSync(trashed).includes("todo.md"), "the file is in the desktop trash");
  assert.ok(!(await tabNames(s)).includes("todo.md"), "its tab closed");
  assert.equal(await s.execute(() => localStorage.getItem("velmor.skipDeleteConfirm")), "true");

  // Unsaved text in the note: asked even though the question was switched off.
  await s.click(await row(s, join(root, "v/note.md")));
  await waitStatus(s, "Opened note.md");
  await typeInNote(s, "unsaved");
  await s.waitFor(() => document.title === "note.md * - Velmor", { what: "the dirty note" });
  await rightClick(s, await row(s, join(root, "v/note.md")));
  await menuItem(s, "Delete");
  await s.waitFor(() => document.querySelector('[role=dialog][aria-label="note.md has unsaved changes"]'), { what: "the unsaved-changes question" });
  saveArtifact("vault-dirty-delete.png", await s.screenshot());
  await s.click(await buttonNamed(s, "Cancel"));
  await s.waitFor(() => !document.querySelector('[aria-label="note.md has unsaved changes"]'), { what: "the question to close" });
  assert.equal(readFileSync(join(root, "v/note.md"), "utf8"), "note\n");
  assert.ok((await tabNames(s)).includes("note.md"));
  assert.equal(await s.execute(() => document.title), "note.md * - Velmor");
});

/** A stand-in default application for PDF files: it writes down what it was given. */
function installFakePdfApp() {
  const opened = join(home.root, "opened.txt");
  const script = join(home.root, "fake-pdf.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, "fake-pdf.desktop"), `[Desktop Entry]\nType=Application\nName=Fake Reader\nExec=${script} %f\nMimeType=application/pdf;\n`);
  writeFileSync(join(home.env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\napplication/pdf=fake-pdf.desktop\n");
  return opened;
}

/** Ctrl-clicks the text `needle` in the active note (a link's own text: live preview hides its address). */
async function modClick(s, needle) {
  const point = await s.letterPoint(needle);
  await s.clickAt(point.x, point.y, [Keys.CONTROL]);
}

flow("Ctrl-click on links: a note opens in a tab, a PDF in its default app, a missing note says so", async ({ start }) => {
  const root = files({
    "v/index.md": "See [the plan](sub/plan%20b.md), [the report](report.pdf) and [gone](missing.md).\n",
    "v/sub/plan b.md": "# plan\n",
    "v/report.pdf": "%PDF-1.4\n",
  });
  const opened = installFakePdfApp();
  const s = await start();
  await openVaultThroughDialog(s, join(root, "v"));
  await s.click(await row(s, join(root, "v/index.md")));
  await waitStatus(s, "Opened index.md");

  await modClick(s, "the plan");
  await waitStatus(s, "Opened plan b.md");
  assert.ok((await tabNames(s)).includes("plan b.md"));

  await s.click(await row(s, join(root, "v/index.md")));
  await s.waitFor(() => document.title === "index.md - Velmor", { what: "index.md active again" });
  await modClick(s, "the report");
  await waitStatus(s, "Opened report.pdf");
  await until(() => existsSync(opened) && readFileSync(opened, "utf8").includes("report.pdf"), "the default app to get the PDF");

  await modClick(s, "gone");
  await waitStatus(s, "Not found: missing.md");
});

flow("the workspace trash through the bridge, checked on disk", async ({ start }) => {
  const root = files({ "ws/notes/keep.md": "keep\n", "ws/a.md": "a\n", "ws/Ideas/b.md": "b\n" });
  const ws = join(root, "ws");
  const s = await start();
  const trashedA = await s.invoke("mobile_trash", { root: ws, path: join(ws, "a.md") });
  const trashedIdeas = await s.invoke("mobile_trash", { root: ws, path: join(ws, "Ideas") });
  assert.match(trashedA, /^\d+-a\.md$/);
  assert.equal(readFileSync(join(ws, ".trash", trashedA), "utf8"), "a\n");
  const listed = await s.invoke("mobile_list_trash", { root: ws });
  assert.deepEqual(listed.map((i) => i.name).sort(), ["Ideas", "a.md"]);

  // Names that are not one component are not in the trash, and touch nothing.
  await assert.rejects(s.invoke("mobile_restore_trash", { root: ws, trashedName: "../notes" }), /Item not found in trash/);
  assert.equal(await s.invoke("mobile_delete_trash", { root: ws, trashedName: "../notes" }), null);
  assert.equal(readFileSync(join(ws, "notes/keep.md"), "utf8"), "keep\n");

  writeFileSync(join(ws, "a.md"), "newer\n");
  assert.equal(await s.invoke("mobile_restore_trash", { root: ws, trashedName: trashedA }), join(ws, "a (restored).md"));
  assert.equal(readFileSync(join(ws, "a (restored).md"), "utf8"), "a\n");
  assert.equal(readFileSync(join(ws, "a.md"), "utf8"), "newer\n");

  await s.invoke("mobile_delete_trash", { root: ws, trashedName: trashedIdeas });
  assert.equal(existsSync(join(ws, ".trash", trashedIdeas)), false);
  await s.invoke("mobile_empty_trash", { root: ws });
  assert.equal(existsSync(join(ws, ".trash")), false);
  assert.deepEqual(await s.invoke("mobile_list_trash", { root: ws }), []);
});

flow("a folder deleted from the tree under an open, edited note: the note is no longer on disk, not out of reach", async ({ start }) => {
  const root = files({ "v/deep/x/y/z.md": "z\n", "v/other.md": "other\n" });
  const s = await start();
  await openVaultThroughDialog(s, join(root, "v"));
  // Top-level folders start open, deeper ones closed.
  for (const folder of ["deep/x", "deep/x/y"]) await s.click(await row(s, join(root, "v", folder)));
  await s.click(await row(s, join(root, "v/deep/x/y/z.md")));
  await waitStatus(s, "Opened z.md");
  await typeInNote(s, "word");
  await s.waitFor(() => document.title === "z.md * - Velmor", { what: "the dirty note" });

  await rightClick(s, await row(s, join(root, "v/deep")));
  await menuItem(s, "Delete");
  await s.waitFor(() => document.querySelector(".delete-confirm"), { what: "the delete question" });
  await s.click(await buttonNamed(s, "Delete"));
  await waitStatus(s, "Deleted");
  assert.equal(existsSync(join(root, "v/deep")), false);
  // Away and back, as a user switching windows does.
  await s.execute(() => window.dispatchEvent(new Event("focus")));
  await s.waitFor(() => document.querySelector(".file-changed")?.textContent.includes("File no longer on disk"), { what: "the notice of a file no longer on disk" });
  assert.equal(await s.execute(() => !!document.querySelector(".unreachable-bar")), false, "no bar about a disconnected share");
  saveArtifact("vault-deleted-folder-notice.png", await s.screenshot());
  // Closing the tab still asks about the unsaved word.
  await s.click(await buttonNamed(s, "Close tab"));
  await s.waitFor(() => document.querySelector('[role=dialog][aria-label="z.md has unsaved changes"], .unsaved-changes') || /z\.md.*unsaved changes/.test(document.body.textContent), {
    what: "the unsaved-changes question",
  });
  saveArtifact("vault-deleted-folder-unsaved.png", await s.screenshot());
});
