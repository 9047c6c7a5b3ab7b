// The tab strip in the real window: new buffers by key and by the "+" menu,
// going round the tabs with Ctrl+Tab, pins drawn first, a tab dragged onto
// another, and closing a set with unsaved text through the question and the
// system's save dialog. Keys and the pointer go through xdotool, so GTK and
// the window manager see them as a user's.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { chooseInDialog, keys, mainWindow, recordStatuses, statusShown, typeText, viewOrigin, xdotool } from "../lib/desktop.mjs";

// The programs started here read their desktop settings from a file in their
// private home, where the file chooser is set to show its location field.
const tabNames = (s) => s.execute(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent));
const activeName = (s) => s.execute(() => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent);


async function waitActive(s, name) {
  await s.waitFor((n) => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === n, `${name} active`, name);
}

/**
 * The screen point at the middle of the first element matching `selector`
 * (and holding `text`, when given), once it is there: a menu opened by the
 * click before is drawn a frame or two later.
 */
async function screenPoint(s, selector, text = null) {
  const origin = await viewOrigin(s);
  const r = await s.waitFor(
    (sel, t) => {
      const all = Array.from(document.querySelectorAll(sel));
      const el = t === null ? all[0] : (all.find((e) => e.textContent.trim() === t) ?? all.find((e) => e.textContent.includes(t)));
      if (!el) return null;
      const b = el.getBoundingClientRect();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    },
    { what: text === null ? selector : `${selector} holding "${text}"` },
    selector,
    text,
  );
  return { x: Math.round(origin.x + r.x), y: Math.round(origin.y + r.y) };
}

async function click(s, selector, text = null, button = 1) {
  const p = await screenPoint(s, selector, text);
  xdotool("windowactivate", "--sync", await mainWindow());
  xdotool("mousemove", p.x, p.y);
  xdotool("click", button);
}

const tabSelector = "[role=tab]";

async function typeInActive(s, text) {
  await s.waitFor(() => {
    const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
    pane?.focus();
    return !!pane && document.activeElement === pane;
  }, "the active editor");
  await typeText(text);
}

// The file chooser takes typed paths.
const typedPaths = { home: { typedPaths: true } };

test("new buffers by Ctrl+T and the + menu; Ctrl+Tab and Ctrl+Shift+Tab go round; a pin is drawn first; a dragged tab moves", () =>
  withHome(typedPaths, async ({ start }) => {
    const s = await start();
    await recordStatuses(s);
    await keys("ctrl+t");
    await statusShown(s, "Created new-1.md");
    await click(s, '[aria-label="New file"]');
    await click(s, "button", "Markdown (.md)");
    await statusShown(s, "Created new-2.md");
    assert.deepEqual(await tabNames(s), ["Untitled.md", "new-1.md", "new-2.md"]);

    // The window system leaves these keys to the page: each one moves the active tab.
    await keys("ctrl+Tab");
    await waitActive(s, "Untitled.md");
    await keys("ctrl+shift+Tab");
    await waitActive(s, "new-2.md");
    await keys("ctrl+shift+Tab");
    await waitActive(s, "new-1.md");
    await keys("ctrl+w");
    await s.waitFor(() => document.querySelectorAll("[role=tab]").length === 2, "new-1.md closed");
    await keys("ctrl+t");
    await statusShown(s, "Created new-3.md");
    assert.deepEqual(await tabNames(s), ["Untitled.md", "new-2.md", "new-3.md"]);

    // Pinned through the tab's menu: drawn first.
    await click(s, tabSelector, "new-3.md", 3);
    await click(s, "button", "Pin tab");
    await s.waitFor(() => document.querySelector("[role=tab] .tab-name").textContent === "new-3.md", "the pin first");
    assert.deepEqual(await tabNames(s), ["new-3.md", "Untitled.md", "new-2.md"]);

    // Untitled.md dragged onto new-2.md lands after it.
    const from = await screenPoint(s, tabSelector, "Untitled.md");
    const to = await screenPoint(s, tabSelector, "new-2.md");
    xdotool("mousemove", from.x, from.y);
    xdotool("mousedown", 1);
    for (let i = 1; i <= 5; i++) xdotool("mousemove", Math.round(from.x + ((to.x - from.x) * i) / 5), to.y);
    await s.waitFor(() => !!document.querySelector("[role=tab].drop-target"), "the drop target marked");
    xdotool("mouseup", 1);
    await s.waitFor(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((e) => e.textContent).join() === "new-3.md,new-2.md,Untitled.md", "the moved tab");
    saveArtifact("tabs-strip.png", await s.screenshot());
  }));

test("Close Others with two unsaved asks once naming both; Cancel keeps them; Save goes through the save dialog and closes", () =>
  withHome(typedPaths, async ({ start, home }) => {
    const s = await start();
    await recordStatuses(s);
    await keys("ctrl+t");
    await statusShown(s, "Created new-1.md");
    await typeInActive(s, "first draft");
    await keys("ctrl+t");
    await statusShown(s, "Created new-2.md");
    await typeInActive(s, "second draft");
    await s.waitFor(() => document.querySelectorAll("[role=tab] [aria-label='Unsaved changes']").length === 2, "two unsaved tabs");

    await click(s, tabSelector, "Untitled.md", 3);
    await click(s, "button", "Close Others (2)");
    await s.waitFor(() => !!document.querySelector("[role=dialog]"), "the question");
    const asked = await s.execute(() => ({ dialogs: document.querySelectorAll("[role=dialog]").length, text: document.querySelector("[role=dialog]").textContent }));
    assert.equal(asked.dialogs, 1);
    assert.match(asked.text, /The following 2 files have unsaved changes:/);
    assert.match(asked.text, /new-1\.md/);
    assert.match(asked.text, /new-2\.md/);
    saveArtifact("tabs-close-others.png", await s.screenshot());
    await click(s, "button", "Cancel");
    await statusShown(s, "Close cancelled");
    assert.deepEqual(await tabNames(s), ["Untitled.md", "new-1.md", "new-2.md"]);

    // One unsaved buffer closed with Save: the system's save dialog names its file.
    await keys("ctrl+w");
    await s.waitFor(() => !!document.querySelector("[role=dialog]"), "the question for one");
    assert.match(await s.execute(() => document.querySelector("[role=dialog]").textContent), /new-2\.md has unsaved changes/);
    await click(s, "button", "Save");
    const target = join(home.root, "second.md");
    await chooseInDialog("^Save", target, "tabs-save-dialog-stuck.png");
    await statusShown(s, "Saved and closed new-2.md");
    assert.equal(readFileSync(target, "utf8"), "second draft");
    assert.deepEqual(await tabNames(s), ["Untitled.md", "new-1.md"]);
    assert.equal(await activeName(s), "new-1.md");
  }));

test("a tab shown long ago gives its editor up and gets it back as it was: its text and its undo", () =>
  withHome(typedPaths, async ({ start }) => {
    const s = await start();
    const first = await activeName(s);
    await typeInActive(s, "first words");
    const paneText = () => s.execute(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent ?? null);
    // Seven more tabs, each shown as it is made: the first one's editor is let go.
    for (let n = 2; n <= 8; n++) {
      await keys("ctrl+t");
      await s.waitFor((count) => document.querySelectorAll("[role=tab]").length === count && document.querySelector("[role=tab][aria-selected=true]") === document.querySelectorAll("[role=tab]")[count - 1], `tab ${n} shown`, n);
    }
    await s.waitFor(() => document.querySelectorAll("[data-tab-pane]").length === 7, "only the last seven tabs with an editor");
    assert.equal(await s.execute(() => document.querySelector("[data-tab-pane]")?.textContent.includes("first words")), false);

    // Round to the first tab: its text, typing after it (a click past the line's end), then undo step by step.
    await keys("ctrl+Tab");
    await waitActive(s, first);
    await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent === "first words", "the first tab's text");
    await click(s, "[data-tab-pane]:not([hidden]) .cm-line");
    await s.waitFor(() => document.activeElement?.matches("[data-tab-pane]:not([hidden]) .cm-content"), "the editor focused by the click");
    await typeText(" more");
    await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent === "first words more", "typing at the end");
    await keys("ctrl+z");
    await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent === "first words", "the new typing undone");
    await keys("ctrl+z");
    await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent === "", "the typing from before undone");
    assert.equal(await paneText(), "");
  }));
