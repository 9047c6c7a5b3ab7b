// The window's layout in the real window: tab strip, sidebar with a vault,
// editor and status bar; focus mode, full screen, the sidebar key, the mode
// switch, and the font and theme cycles across a restart. Keys go through
// xdotool, so GTK and the window manager see them as a user's.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, rootReady, saveArtifact, screenCapture } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { findFile } from "../lib/folders.mjs";
import { keys, mainWindow, viewOrigin, xdotool } from "../lib/desktop.mjs";

const status = (s) => s.execute(() => document.querySelector("[data-testid=status]")?.textContent ?? "");
const shellClass = (s) => s.execute(() => document.querySelector("[data-testid=app-root]").className);

async function ready(s) {
  await rootReady(s);
}

/**
 * Starts once and has the core store `doc` as the session; once the program
 * is closed the file is written again, so nothing the closing page did can
 * stand in its place. The next start reads it.
 */
async function seedSession(home, doc) {
  const app = await launch(home);
  try {
    await ready(app.session);
    await app.session.invoke("save_session", { __bytes: [...Buffer.from(JSON.stringify(doc))] });
  } finally {
    await app.close();
  }
  writeFileSync(findFile(home.root, "session.json"), JSON.stringify(doc));
}

/** A click on the element's middle, as a user's: the pointer through the window system. */
async function clickOn(s, selector) {
  const origin = await viewOrigin(s);
  const r = await s.execute((sel) => {
    const b = document.querySelector(sel).getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  }, selector);
  xdotool("windowactivate", "--sync", await mainWindow());
  xdotool("mousemove", Math.round(origin.x + r.x), Math.round(origin.y + r.y));
  xdotool("click", 1);
}

function noteTab(id, path, content, extra = {}) {
  return { id, name: path.slice(path.lastIndexOf("/") + 1), path, content, savedContent: content, diskMtime: null, diskSize: null, ...extra };
}

test("the whole window with a vault: tab strip, sidebar, editor, and the status bar's path, words, font, theme and mode", async () => {
  const home = makeHome();
  let app;
  try {
    const vault = join(home.root, "Garden");
    mkdirSync(join(vault, "plants"), { recursive: true });
    const note = join(vault, "roses.md");
    writeFileSync(note, "# Roses\n\nRed roses climb the old wall.\n");
    writeFileSync(join(vault, "plants", "fern.md"), "# Fern\n");
    await seedSession(home, {
      version: 2,
      tabs: [noteTab("t1", note, "# Roses\n\nRed roses climb the old wall.\n")],
      activeTabId: "t1",
      vaults: [{ id: vault, name: "Garden", path: vault, colorHue: 140, addedAt: 1 }],
      activeVaultId: vault,
      recentFiles: [note],
      untitledCounter: 1,
    });
    app = await launch(home);
    const s = app.session;
    await ready(s);
    await s.waitFor(() => document.querySelector(".vault-sidebar")?.textContent.includes("roses.md"), "the vault's tree");
    const bar = await s.execute(() => ({
      path: document.querySelector(".status-path").textContent,
      words: document.querySelector(".status-meta").textContent,
      font: document.querySelector("[aria-label='Cycle font stack']").textContent,
      theme: document.querySelector("[aria-label='Cycle color theme']").textContent,
      mode: document.querySelector(".segmented .active").textContent,
      frame: !!document.querySelector(".frame [role=tablist]"),
      panel: document.querySelector(".editor-panel").className,
    }));
    assert.deepEqual(bar, { path: note, words: "7 words", font: "System", theme: "Clean", mode: "Live", frame: true, panel: "editor-panel live-editor" });
    saveArtifact("layout-window.png", await s.screenshot());

    // Focus mode leaves the ribbon and the document; Escape brings the rest back.
    await keys("ctrl+shift+f");
    await s.waitFor(() => document.querySelector("[data-testid=app-root]").classList.contains("focus-mode"), "focus mode");
    const hidden = await s.execute(() => [".frame", ".statusbar", ".vault-sidebar"].map((c) => getComputedStyle(document.querySelector(c)).display));
    assert.deepEqual(hidden, ["none", "none", "none"]);
    saveArtifact("layout-focus-mode.png", await s.screenshot());
    await keys("Escape");
    await s.waitFor(() => !document.querySelector("[data-testid=app-root]").classList.contains("focus-mode"), "focus mode ended");

    // F11 asks the window; the class follows what the window then reports.
    await keys("F11");
    await s.waitFor(() => document.querySelector("[data-testid=app-root]").classList.contains("fullscreen"), "full screen");
    assert.equal(await s.invoke("plugin:window|is_fullscreen"), true);
    // The whole screen: the window without its frame, filling it.
    screenCapture("layout-fullscreen.png");
    await keys("F11");
    await s.waitFor(() => !document.querySelector("[data-testid=app-root]").classList.contains("fullscreen"), "full screen left");
    assert.equal(await s.invoke("plugin:window|is_fullscreen"), false);

    // The sidebar key hides and shows the sidebar, and the choice is kept.
    await keys("ctrl+shift+e");
    await s.waitFor(() => !document.querySelector(".vault-sidebar"), "the sidebar hidden");
    assert.equal(await s.execute(() => localStorage.getItem("velmor.sidebarOpen")), "false");
    await keys("ctrl+shift+e");
    await s.waitFor(() => !!document.querySelector(".vault-sidebar"), "the sidebar back");
    assert.equal(await shellClass(s), "app-shell");
  } finally {
    await app?.close();
    await home.remove();
  }
});

test("the mode switch says which editor is ready; font and theme cycles survive a restart", async () => {
  const home = makeHome();
  let app;
  try {
    app = await launch(home);
    let s = app.session;
    await ready(s);
    await s.execute(() => Array.from(document.querySelectorAll(".segmented button")).find((b) => b.textContent === "Source").click());
    await s.waitFor(() => document.querySelector("[data-testid=status]").textContent === "Source editor ready", "the source editor");
    assert.ok(await s.execute(() => !!document.querySelector(".editor-panel.source-editor")));

    const click = (label) => clickOn(s, `[aria-label='${label}']`);
    await click("Cycle font stack");
    await s.waitFor(() => document.querySelector("[aria-label='Cycle font stack']").textContent === "Inter", "Inter");
    await click("Cycle color theme");
    await click("Cycle color theme");
    await s.waitFor(() => document.querySelector("[aria-label='Cycle color theme']").textContent === "Nord", "Nord");
    await app.close();

    app = await launch(home);
    s = app.session;
    await ready(s);
    const after = await s.execute(() => ({
      font: document.querySelector("[aria-label='Cycle font stack']").textContent,
      theme: document.querySelector("[aria-label='Cycle color theme']").textContent,
      fontAttr: document.documentElement.getAttribute("data-font-stack"),
      themeAttr: document.documentElement.getAttribute("data-theme"),
    }));
    assert.deepEqual(after, { font: "Inter", theme: "Nord", fontAttr: "inter", themeAttr: "nord" });
    assert.equal(await status(s), "Ready");
  } finally {
    await app?.close();
    await home.remove();
  }
});

