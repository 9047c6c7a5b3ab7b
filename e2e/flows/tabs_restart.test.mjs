// What the tab strip brings back at the next start: open notes, an unsaved
// buffer, a pin, the active tab; typing that had no time to be saved before
// the window closed or the program was told to end; and a stored session
// with a broken tab, which must not stop the start.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { alive, handOver, launch, makeHome, programPid, rootReady, saveArtifact } from "../lib/app.mjs";
import { findFile } from "../lib/folders.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { keys, typeText, xdotool } from "../lib/desktop.mjs";

const tabNames = (s) => s.execute(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent));

async function focusEditorEnd(s) {
  await s.waitFor(() => {
    const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
    pane?.focus();
    return !!pane && document.activeElement === pane;
  }, "the active note's editor");
  await keys("ctrl+End");
}

/** The stored session document as the core last wrote it. */
const storedSession = (home) => JSON.parse(readFileSync(findFile(home.root, "session.json"), "utf8"));

test("three notes, an unsaved buffer with text and a pin come back in order, with the active tab and its mark", async () => {
  const home = makeHome();
  let app;
  try {
    const notes = ["alpha", "beta", "gamma"].map((n) => join(home.root, `${n}.md`));
    notes.forEach((p, i) => writeFileSync(p, `# note ${i}\n`));
    app = await launch(home);
    let s = app.session;
    await rootReady(s);
    await handOver(home, ...notes);
    await s.waitFor(() => document.querySelectorAll("[role=tab]").length === 4, "the three notes");
    await keys("ctrl+t");
    await s.waitFor(() => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === "new-1.md", "the new buffer");
    await focusEditorEnd(s);
    await typeText("kept without a file");
    await s.waitFor(() => document.title === "new-1.md * - Velmor", "the dirty buffer");
    // Pin beta through its menu.
    await s.execute(() => {
      const tab = Array.from(document.querySelectorAll("[role=tab]")).find((t) => t.textContent.includes("beta.md"));
      tab.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 50, clientY: 10 }));
    });
    await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Pin tab").click());
    const before = await tabNames(s);
    assert.deepEqual(before, ["beta.md", "Untitled.md", "alpha.md", "gamma.md", "new-1.md"]);
    // Closed as a user closes it, at once: no wait for the timed save.
    const pid = programPid(home);
    await keys("alt+F4");
    await until(() => !alive(pid), { what: "the program to end", ms: 20000 });
    await app.close();

    app = await launch(home);
    s = app.session;
    await rootReady(s);
    assert.deepEqual(await tabNames(s), before);
    await s.waitFor(() => document.title === "new-1.md * - Velmor", "the active dirty buffer again");
    const pinned = await s.execute(() => document.querySelector("[role=tab]").classList.contains("pinned"));
    assert.ok(pinned, "beta is still pinned");
  } finally {
    await app?.close();
    await home.remove();
  }
});

/**
 * Types near the end of a 2 MB note and ends the program at once by `end`;
 * the text typed must be in the session the next start reads.
 */
async function typedThenEnded(end) {
  const home = makeHome();
  let app;
  try {
    const big = join(home.root, "big.md");
    const line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n";
    writeFileSync(big, line.repeat(Math.ceil((2 * 1024 * 1024) / line.length)) + "the end\n");
    app = await launch(home);
    let s = app.session;
    await rootReady(s);
    await handOver(home, big);
    await s.waitFor(() => document.title === "big.md - Velmor", { what: "the big note", ms: 60000 });
    await focusEditorEnd(s);
    const pid = programPid(home);
    assert.ok(pid, "the program's process");
    await typeText("last words");
    end(pid);
    await until(() => !alive(pid), { what: "the program to end", ms: 20000 });
    await app.close();
    const tab = storedSession(home).tabs.find((t) => t.name === "big.md");
    assert.ok(tab.content.endsWith("the end\nlast words"), JSON.stringify(tab.content.slice(-40)));

    app = await launch(home);
    s = app.session;
    await rootReady(s);
    await s.waitFor(() => document.title === "big.md * - Velmor", { what: "the note back, changed", ms: 60000 });
  } finally {
    await app?.close();
    await home.remove();
  }
}

test("text typed near the end of a 2 MB note, then Alt+F4 at once, is back at the next start", () =>
  typedThenEnded(() => {
    // The window manager's close key, straight after the last letter.
    xdotool("key", "alt+F4");
  }));

test("the same when the program is told to end with SIGTERM", () =>
  typedThenEnded((pid) => {
    process.kill(pid, "SIGTERM");
  }));

test("a session with a broken tab starts with the others, without an error page", async () => {
  const home = makeHome();
  let app;
  try {
    app = await launch(home);
    await rootReady(app.session);
    const good = (id, name) => ({ id, name, path: null, content: `text of ${name}`, savedContent: "", diskMtime: null, diskSize: null });
    const doc = {
      version: 2,
      tabs: [good("a", "first.md"), { id: "b", name: 12, content: null }, good("a", "second.md"), { id: "c", name: ["x"], content: "no name", savedContent: 4 }],
      activeTabId: "b",
      vaults: [{ name: "no path" }],
      activeVaultId: null,
      recentFiles: [3, "/x.md"],
      untitledCounter: "7",
    };
    await app.session.invoke("save_session", { __bytes: [...Buffer.from(JSON.stringify(doc))] });
    await app.close();
    writeFileSync(findFile(home.root, "session.json"), JSON.stringify(doc));

    app = await launch(home);
    const s = app.session;
    await rootReady(s);
    assert.deepEqual(await tabNames(s), ["first.md", "second.md", "Untitled.md"]);
    assert.equal(await s.execute(() => document.querySelector("[role=tab][aria-selected=true] .tab-name").textContent), "first.md");
    assert.equal(await s.execute(() => document.querySelectorAll("[role=tab][aria-selected=true]").length), 1);
    assert.equal(await s.execute(() => !!document.querySelector("[data-testid=error-boundary]")), false);
    saveArtifact("tabs-broken-session.png", await s.screenshot());
  } finally {
    await app?.close();
    await home.remove();
  }
});

