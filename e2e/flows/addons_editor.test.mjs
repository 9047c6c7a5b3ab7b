// The controls around the document in the real window: the ribbon and the
// formatting toolbar, list repair, the outline, editor zoom, column
// selection, the token generator and beautify. Keys go through xdotool, so
// the window system delivers them as it would a user's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { handOver, saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { keys, typeText } from "../lib/desktop.mjs";

const status = (s) => s.execute(() => document.querySelector("[data-testid=status]")?.textContent ?? "");
const text = (s) => s.execute(() => window.__velmorEditor?.()?.getText() ?? null);

async function waitStatus(s, wanted) {
  await s.waitFor((t) => document.querySelector("[data-testid=status]")?.textContent === t, { what: `the status "${wanted}"` }, wanted);
}

async function waitText(s, wanted) {
  await s.waitFor((t) => window.__velmorEditor?.()?.getText() === t, { what: `the editor text ${JSON.stringify(wanted)}` }, wanted);
}

/** The page as WebKit draws it, once two frames have passed since the last change. */
async function capture(s, name) {
  await s.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  saveArtifact(name, await s.screenshot());
}

/**
 * A flow in a home of its own. `fn` gets `note(name, body)`, which writes a
 * file in the home and answers its path, and `start(file)`, which starts the
 * program there (again), opens `file` when given as the desktop hands it
 * over, and waits for its editor.
 */
function flow(name, fn) {
  test(name, () =>
    withHome({}, (program) => {
      const note = (file, body) => {
        const path = join(program.home.root, file);
        writeFileSync(path, body);
        return path;
      };
      const start = async (file) => {
        const s = await program.start();
        if (file) {
          await handOver(program.home, file);
          await s.waitFor((name) => document.title.startsWith(name), { what: "the file's tab" }, file.split("/").pop());
        }
        await s.waitFor(() => !!window.__velmorEditor?.(), { what: "the active editor" });
        return s;
      };
      return fn({ note, start });
    }),
  );
}

/** Focuses the active editor with the caret at the start of its first line. */
async function caretAt(s) {
  await s.waitFor(
    () => {
      window.__velmorEditor?.()?.focusLine(1);
      const content = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
      return !!content && document.activeElement === content;
    },
    { what: "the editor's focus" },
  );
}

const press = (s, label) =>
  s.execute((l) => {
    const button = document.querySelector(`[aria-label="${l}"]`);
    button?.click();
    return !!button;
  }, label);

flow("the ribbon's tooltips name Ctrl; Bold and the heading menu work from the toolbar", async ({ note, start }) => {
  const s = await start(note("fmt.md", "word\n"));
  const titles = await s.execute(() => Array.from(document.querySelectorAll("[aria-label='Quick actions'] button")).map((b) => b.title));
  assert.ok(titles.includes("Toggle sidebar (Ctrl+Shift+E)"), titles.join(", "));
  assert.ok(titles.includes("Open file (Ctrl+O)"));
  assert.ok(!titles.some((t) => t.includes("⌘")));
  assert.equal(await s.execute(() => document.querySelector("[data-outline-toggle]")?.title), "Outline (Ctrl+Shift+I)");
  await caretAt(s);
  await keys("End", "shift+Home");
  assert.ok(await press(s, "Bold (Ctrl+B)"));
  await waitText(s, "**word**\n");
  await waitStatus(s, "Inserted Markdown formatting");
  assert.ok(await press(s, "Heading level"));
  await s.waitFor(() => document.querySelectorAll("[role=menuitemradio]").length === 7, { what: "the heading menu" });
  await s.execute(() => Array.from(document.querySelectorAll("[role=menuitemradio]")).find((b) => b.textContent.trim() === "Heading 2").click());
  await waitText(s, "## **word**\n");
  await s.waitFor(() => !!document.querySelector('[aria-label="Heading level: Heading 2"]'), { what: "the trigger's new label" });
  await capture(s, "addons-toolbar-heading.png");
});

flow("Fix list numbering turns 3, 4, 9 into 3, 4, 5 and Ctrl+Z brings them back", async ({ note, start }) => {
  const before = "3. a\n4. b\n9. c\n";
  const s = await start(note("list.md", before));
  await caretAt(s);
  assert.ok(await press(s, "Fix list numbering (whole file)"));
  await waitText(s, "3. a\n4. b\n5. c\n");
  assert.equal(await status(s), "List numbering checked and fixed where needed (Ctrl+Z to undo)");
  await capture(s, "addons-fix-numbering.png");
  await keys("ctrl+z");
  await waitText(s, before);
});

flow("Ctrl+Shift+I opens a floating outline with focus; Enter jumps and closes; Escape closes it first", async ({ note, start }) => {
  const body = ["# One", "", ...Array.from({ length: 80 }, (_, i) => `line ${i}`), "## Two", "", "text", "## Three", ""].join("\n");
  const s = await start(note("outline.md", body));
  await caretAt(s);
  await keys("ctrl+shift+i");
  await s.waitFor(() => document.activeElement?.classList.contains("outline-row") && !!document.querySelector(".outline-panel--floating"), { what: "the focused floating outline" });
  await capture(s, "addons-outline-floating.png");
  await keys("Down", "Return");
  await s.waitFor(() => !document.querySelector(".outline-panel"), { what: "the outline to close after the jump" });
  assert.equal(await s.execute(() => window.__velmorEditor().getCursorLine()), 83);
  await keys("ctrl+shift+i");
  await s.waitFor(() => !!document.querySelector(".outline-panel--floating"), { what: "the outline again" });
  await keys("Escape");
  await s.waitFor(() => !document.querySelector(".outline-panel"), { what: "Escape to close the outline" });
});

flow("a pinned, open outline and the editor zoom survive a restart", async ({ note, start }) => {
  const file = note("pinned.md", "# A\n\n## B\n");
  let s = await start(file);
  await caretAt(s);
  await keys("ctrl+shift+i");
  await s.waitFor(() => !!document.querySelector(".outline-panel--floating"), { what: "the outline" });
  assert.ok(await press(s, "Pin: keep the outline open"));
  await s.waitFor(() => !!document.querySelector(".outline-panel--docked"), { what: "the docked outline" });
  await caretAt(s);
  await keys("ctrl+equal", "ctrl+equal", "ctrl+equal");
  await waitStatus(s, "Editor zoom 120%");
  // WebKit's own page zoom stays untouched.
  assert.equal(await s.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--editor-font-size").trim()), "18px");
  await capture(s, "addons-docked-zoom.png");
  s = await start(file);
  await s.waitFor(() => !!document.querySelector(".outline-panel--docked") && document.querySelectorAll(".outline-row").length === 2, { what: "the docked outline after the restart" });
  assert.equal(await s.execute(() => document.documentElement.style.getPropertyValue("--editor-font-size")), "18px");
  assert.equal(await s.execute(() => Math.round(parseFloat(getComputedStyle(document.querySelector(".cm-content")).fontSize))), 18);
  // Both undo: the outline unpinned, the zoom back to 100%.
  assert.ok(await press(s, "Unpin: hide after choosing a heading"));
  await caretAt(s);
  await keys("ctrl+0");
  await waitStatus(s, "Editor zoom 100%");
});

flow("a search query marks every match with no panel open; selected inline code takes the selection colour", async ({ note, start }) => {
  const s = await start(note("marks.md", "The cat sat by `the cat flap` while another cat slept.\n\nNo match here.\n"));
  await caretAt(s);
  const count = await s.execute(() => window.__velmorEditor().search.setQuery({ query: "cat", replace: "", caseSensitive: false, regexp: false, wholeWord: false }));
  assert.equal(count.total, 3);
  await s.waitFor(() => document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-searchMatch").length === 3, { what: "three search marks" });
  // The whole first line selected: the inline code inside it is marked as selected.
  await caretAt(s);
  await keys("shift+End");
  await s.waitFor(() => (document.querySelector("[data-tab-pane]:not([hidden]) .cm-md-code-selected")?.textContent ?? "").includes("cat flap"), { what: "the selected inline code mark" });
  const colours = await s.execute(() => {
    const code = document.querySelector("[data-tab-pane]:not([hidden]) .cm-md-code-selected");
    const inner = code.querySelector(".cm-md-code");
    return { mark: getComputedStyle(code).backgroundColor, inner: inner ? getComputedStyle(inner).backgroundColor : null };
  });
  assert.notEqual(colours.mark, "rgba(0, 0, 0, 0)", "the selected code has a background of its own");
  if (colours.inner !== null) assert.equal(colours.inner, "rgba(0, 0, 0, 0)", "the code's own background gives way");
  await capture(s, "addons-search-marks.png");
  await s.execute(() => window.__velmorEditor().search.clear());
  await s.waitFor(() => document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-searchMatch").length === 0, { what: "the marks to go with the query" });
});

flow("Shift+Alt+Down twice, then typing, writes on three lines", async ({ note, start }) => {
  const s = await start(note("columns.md", "aa\nbb\ncc\ndd\n"));
  await caretAt(s);
  // The flows' window manager takes Shift+Alt with the arrows for itself
  // (moving windows between desktops), so these two presses go to the page
  // through WebDriver's own key input instead of the X server.
  const press = s.driver.actions().keyDown(Key.SHIFT).keyDown(Key.ALT).sendKeys(Key.ARROW_DOWN).sendKeys(Key.ARROW_DOWN).keyUp(Key.ALT).keyUp(Key.SHIFT);
  await press.perform();
  await s.driver.actions().clear();
  await s.waitFor(() => document.querySelectorAll(".cm-cursor").length >= 3, { what: "three carets" });
  await typeText("X");
  await waitText(s, "Xaa\nXbb\nXcc\ndd\n");
  await capture(s, "addons-column-typing.png");
});

flow("Ctrl+Shift+G inserts a 32-character token another program reads from the clipboard", async ({ note, start }) => {
  const s = await start(note("token.md", ""));
  await caretAt(s);
  await keys("ctrl+shift+g");
  await waitStatus(s, "Generated, inserted and copied");
  const inserted = await text(s);
  assert.equal(inserted.length, 32);
  const script = [
    "import gi",
    "gi.require_version('Gtk', '3.0')",
    "from gi.repository import Gtk, Gdk",
    "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')",
  ].join("\n");
  const copied = execFileSync("/usr/bin/python3", ["-c", script], { encoding: "utf8" });
  assert.equal(copied, inserted);
  await capture(s, "addons-token.png");
});

flow("beautify keeps a big integer on disk; JSON Lines beautify then compact gives the same bytes", async ({ note, start }) => {
  const jsonFile = note("data.json", '{"id":12345678901234567890,"v":"1.0","k":1,"k":2}');
  let s = await start(jsonFile);
  await caretAt(s);
  await keys("shift+alt+f");
  await waitStatus(s, "Formatted as JSON");
  await capture(s, "addons-beautify-json.png");
  await keys("ctrl+s");
  await waitStatus(s, "Saved data.json");
  assert.equal(readFileSync(jsonFile, "utf8"), '{\n  "id": 12345678901234567890,\n  "v": "1.0",\n  "k": 1,\n  "k": 2\n}\n');

  const compact = '{"a":12345678901234567890,"b":[1.0,{}]}\n{"a":2,"b":"x\\"y"}\n';
  const linesFile = note("rows.jsonl", compact);
  s = await start(linesFile);
  await caretAt(s);
  assert.ok(await press(s, "Beautify"));
  await waitStatus(s, "Formatted for reading. Press Compact before saving to keep one record per line");
  assert.ok((await text(s)).includes('\n\n{\n  "a": 2'));
  assert.ok(await press(s, "Compact"));
  await waitStatus(s, "One record per line");
  await keys("ctrl+s");
  await waitStatus(s, "Saved rows.jsonl");
  assert.equal(readFileSync(linesFile, "utf8"), compact);
});
