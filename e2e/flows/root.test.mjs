// The application root in the real window: start-up, opening and saving
// through the system's dialogs, outside changes, unreachable files, find and
// replace, and the daily backup. Keys and dialogs go through xdotool, so the
// window system delivers them as it would a user's.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, saveArtifact, screenCapture, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { chooseInDialog, keys, mainWindow, typeText, windowNamed, xdotool } from "../lib/desktop.mjs";

const status = (s) => s.execute(() => document.querySelector("[data-testid=status]")?.textContent ?? "");
const title = (s) => s.execute(() => document.title);
const tabNames = (s) => s.execute(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent));

async function waitStatus(s, text) {
  await s.waitFor((t) => document.querySelector("[data-testid=status]")?.textContent === t, { what: `the status "${text}"` }, text);
}

/** Puts the focus in the active note's editor. */
async function focusEditor(s) {
  // The pane of a tab just opened mounts a frame or two after the status and the title say so.
  await s.waitFor(() => {
    const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
    pane?.focus();
    return !!pane && document.activeElement === pane;
  }, { what: "the active note's editor" });
}

/** Puts the caret at the end of the active note. */
async function focusEditorEnd(s) {
  await focusEditor(s);
  await keys("ctrl+End");
}

async function clickButton(s, text) {
  await s.waitFor((t) => Array.from(document.querySelectorAll("button")).some((b) => b.textContent.trim() === t), { what: `the button "${text}"` }, text);
  await s.execute((t) => Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === t).click(), text);
}

/** A flow in a home of its own, whose file chooser takes typed paths. */
function flow(name, fn) {
  test(name, () => withHome({ home: { typedPaths: true } }, fn));
}

flow("a fresh start shows one Untitled.md, Ready, and the window title", async ({ start }) => {
  const s = await start();
  assert.deepEqual(await tabNames(s), ["Untitled.md"]);
  assert.equal(await status(s), "Ready");
  await windowNamed("^Untitled\\.md - Velmor$");
  // No update check ever runs where the package manager updates the program.
  assert.equal(await s.execute(() => localStorage.getItem("velmor.update.lastCheck")), null);
  screenCapture("root-fresh-start.png");
});

flow("a note handed over opens, and another launch with another note adds one tab", async ({ home, start }) => {
  const first = join(home.root, "first.md");
  const second = join(home.root, "second.md");
  writeFileSync(first, "# first\n");
  writeFileSync(second, "# second\n");
  const s = await start();
  await handOver(home, first);
  await s.waitFor(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).some((el) => el.textContent === "first.md"), { what: "first.md" });
  await handOver(home, second);
  await s.waitFor(() => document.querySelectorAll("[role=tab]").length === 3, { what: "the second note's tab" });
  const names = await tabNames(s);
  assert.deepEqual(names.filter((n) => n === "second.md"), ["second.md"]);
  assert.equal(await title(s), "second.md - Velmor");
});

flow("open through the dialog, type, Ctrl+S writes LF; a new buffer goes through the save dialog", async ({ home, start }) => {
  const note = join(home.root, "note.md");
  writeFileSync(note, "line one\r\nline two\r\n");
  const s = await start();
  await s.execute(() => document.querySelector('[aria-label="New file"]').click());
  await clickButton(s, "Open file…");
  await chooseInDialog("^Open$", note, "root-dialog-stuck.png");
  await waitStatus(s, "Opened note.md");
  await focusEditorEnd(s);
  await typeText("line three");
  await s.waitFor(() => document.title === "note.md * - Velmor", { what: "the dirty title" });
  await windowNamed("^note\\.md \\* - Velmor$");
  await keys("ctrl+s");
  await waitStatus(s, "Saved note.md");
  assert.equal(readFileSync(note, "utf8"), "line one\nline two\nline three");
  // The title loses its star a render after the status says so.
  await s.waitFor(() => document.title === "note.md - Velmor", { what: "the title without its star" });

  const freshNote = join(home.root, "fresh.md");
  await s.execute(() => document.querySelector('[aria-label="New file"]').click());
  await clickButton(s, "Markdown (.md)");
  await waitStatus(s, "Created new-1.md");
  await focusEditorEnd(s);
  await typeText("a new buffer");
  await keys("ctrl+shift+s");
  await chooseInDialog("^Save$", freshNote, "root-dialog-stuck.png");
  await waitStatus(s, "Saved fresh.md");
  assert.equal(readFileSync(freshNote, "utf8"), "a new buffer");
  await s.waitFor(() => document.title === "fresh.md - Velmor", { what: "the saved note's title" });
});

flow("on a 20 MB note, letters typed right after Ctrl+S stay and the tab stays dirty", async ({ home, start }) => {
  const big = join(home.root, "big.md");
  const line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n";
  writeFileSync(big, line.repeat(Math.ceil((20 * 1024 * 1024) / line.length)));
  const s = await start();
  await handOver(home, big);
  await s.waitFor(() => document.title.startsWith("big.md"), { what: "the big note", ms: 60000 });
  await focusEditorEnd(s);
  await typeText("before");
  const before = statSync(big).size;
  await keys("ctrl+s");
  await typeText("after");
  // The status says "Saved" for 3 s while the page is busy with 20 MB; the file is the lasting proof.
  try {
    await until(() => statSync(big).size === before + "before".length, { what: "the save", ms: 90000 });
  } catch (e) {
    const tail = readFileSync(big, "utf8").slice(-40);
    const shown = await s.execute(() => [document.title, document.querySelector("[data-testid=status]")?.textContent]);
    throw new Error(`${e.message}; the file ends ${JSON.stringify(tail)}, the window shows ${JSON.stringify(shown)}`);
  }
  assert.ok(readFileSync(big, "utf8").endsWith("tempor.\nbefore"), "the file holds what was typed before Ctrl+S, and nothing after");
  // Found in the editor's own document, wherever its view is scrolled.
  await s.waitFor(() => window.__velmorEditor().search.setQuery({ query: "\\nbeforeafter", replace: "", caseSensitive: true, regexp: false, wholeWord: false }).total === 1, {
    what: "the letters typed during the save",
    ms: 60000,
  });
  await s.waitFor(() => document.title === "big.md * - Velmor", { what: "the tab dirty after the save", ms: 60000 });
});

flow("another program rewrites an open note: the notice, reload, no overwrite of a dirty tab, keep my version", async ({ home, start }) => {
  const note = join(home.root, "shared.md");
  writeFileSync(note, "ours\n");
  const s = await start();
  await handOver(home, note);
  await s.waitFor(() => document.title === "shared.md - Velmor", { what: "the note" });
  writeFileSync(note, "theirs\n");
  const id = await mainWindow();
  xdotool("windowminimize", "--sync", id);
  xdotool("windowactivate", "--sync", id);
  await s.waitFor(() => document.querySelector(".file-changed")?.textContent.includes("File changed on disk"), { what: "the notice" });
  saveArtifact("root-file-changed.png", await s.screenshot());
  await clickButton(s, "Reload from disk");
  await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").textContent.includes("theirs"), { what: "their text" });

  // A dirty tab: Ctrl+S writes nothing and raises the notice.
  await focusEditorEnd(s);
  await typeText("mine");
  writeFileSync(note, "theirs again\n");
  await keys("ctrl+s");
  await s.waitFor(() => !!document.querySelector(".file-changed"), { what: "the notice on save" });
  assert.equal(readFileSync(note, "utf8"), "theirs again\n");
  await clickButton(s, "Keep my version");
  await focusEditorEnd(s);
  await keys("ctrl+s");
  await waitStatus(s, "Saved shared.md");
  assert.equal(readFileSync(note, "utf8"), "theirs\nmine");
});

flow("a folder replaced by a symbolic-link loop: the message and the bar; Retry once it is back", async ({ home, start }) => {
  const dir = join(home.root, "share");
  mkdirSync(dir, { recursive: true });
  const note = join(dir, "note.md");
  writeFileSync(note, "kept\n");
  const s = await start();
  await handOver(home, note);
  await s.waitFor(() => document.title === "note.md - Velmor", { what: "the note" });
  await focusEditorEnd(s);
  await typeText("text");
  renameSync(dir, `${dir}.away`);
  symlinkSync("share", dir);
  try {
    await keys("ctrl+s");
    await waitStatus(s, "Can't reach note.md. Your text is kept: use Save a copy to save it elsewhere");
    await s.waitFor(() => !!document.querySelector(".unreachable-bar"), { what: "the bar" });
    saveArtifact("root-unreachable.png", await s.screenshot());
  } finally {
    rmSync(dir);
    renameSync(`${dir}.away`, dir);
  }
  await clickButton(s, "Retry");
  await waitStatus(s, "note.md can be reached again");
  assert.equal(await s.execute(() => !!document.querySelector(".unreachable-bar")), false);
  assert.equal(await s.execute(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").textContent), "kepttext");
});

flow("Ctrl+F on a selected word counts, Replace all asks, Escape twice; a dirty reload asks and Escape keeps", async ({ home, start }) => {
  const note = join(home.root, "words.md");
  writeFileSync(note, "one two one\nthree one\n");
  const s = await start();
  await handOver(home, note);
  await s.waitFor(() => document.title === "words.md - Velmor", { what: "the note" });
  await focusEditor(s);
  await keys("ctrl+Home", "shift+ctrl+Right", "ctrl+f");
  await s.waitFor(() => document.querySelector("[data-testid=find-count]")?.textContent === "1\u2009/\u20093", { what: "the count 1 / 3" });
  assert.equal(await s.execute(() => document.querySelector("#jf-find-input").value), "one");
  await s.execute(() => document.querySelector("#jf-replace-input").focus());
  await typeText("1");
  await clickButton(s, "Replace all");
  await s.waitFor(() => document.querySelector("[data-testid=find-confirm]")?.textContent.includes("Replace all 3 matches with “1”?"), { what: "the question" });
  await clickButton(s, "Replace 3");
  await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").textContent === "1 two 1three 1", { what: "the replaced text" });
  await clickButton(s, "Replace all");
  await s.waitFor(() => document.querySelector("[data-testid=find-confirm]") === null, { what: "no question without matches" });
  await s.execute(() => document.querySelector("#jf-find-input").focus());
  await keys("Escape");
  await s.waitFor(() => document.querySelector(".velmor-find") === null, { what: "the panel closed" });
  saveArtifact("root-find-closed.png", await s.screenshot());

  // The tab is dirty now: reloading asks, and Escape keeps the text.
  await s.execute(() => document.querySelector("[role=tab].active").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 60, clientY: 15 })));
  await clickButton(s, "Reload from disk");
  await s.waitFor(() => document.querySelector(".prompt-label")?.textContent === "words.md has unsaved changes", { what: "the question" });
  await keys("Escape");
  await s.waitFor(() => document.querySelector(".prompt-modal") === null, { what: "the question gone" });
  assert.equal(await s.execute(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").textContent), "1 two 1three 1");
});

flow("automatic backups: a start writes one full backup, a restart that day none", async ({ home, start }) => {
  const folder = join(home.root, "backups");
  mkdirSync(folder, { recursive: true });
  let s = await start();
  await s.execute((f) => {
    localStorage.setItem("velmor.autobackup.enabled", "true");
    localStorage.setItem("velmor.autobackup.folder", f);
  }, folder);
  s = await start();
  const files = await until(() => {
    const list = readdirSync(folder).filter((n) => /^velmor-backup-\d{8}-\d{6}\.zip$/.test(n));
    return list.length ? list : null;
  }, "the backup file");
  assert.equal(files.length, 1);
  await s.waitFor(() => localStorage.getItem("velmor.autobackup.lastDate") !== null, { what: "the day recorded" });
  s = await start();
  assert.equal(readdirSync(folder).filter((n) => n.startsWith("velmor-backup-")).length, 1);
  assert.ok(existsSync(join(folder, files[0])));
});
