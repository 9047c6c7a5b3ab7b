// A note of one very long line (minified data, a pasted log line): the
// window keeps answering while it opens, takes a key at the end of the line,
// saves the text byte for byte, and a session holding the tab starts again.
// The figures printed are for reading, not for passing.
import assert from "node:assert/strict";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { alive, handOver, launch, makeHome, programPid, rootReady } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { keys } from "../lib/desktop.mjs";

const LENGTH = 10 * 1000 * 1000;
// Emphasis, code, links and brackets all along it: the hardest line for a Markdown reader.
const PIECE = "2026-12-17T12:00:00.123Z INFO [worker-7](q) done *x* _y_ `z` {\"k\":[1,2]} ";
const NAME = "one-line.md";

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

/** The active editor's caret to the end of the note. */
async function caretToEnd(s) {
  await s.waitFor(() => {
    const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
    pane?.focus();
    return !!pane && document.activeElement === pane;
  }, { what: "the note's editor", ms: 120000 });
  await keys("ctrl+End");
}

/** How long a key typed at the end of the line takes to show there. */
async function keyToScreen(s, key) {
  const before = Date.now();
  await keys(key);
  await s.waitFor(
    (k) => {
      const lines = document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-content .cm-line");
      return lines.length > 0 && lines[lines.length - 1].textContent.endsWith(k);
    },
    { what: `"${key}" at the end of the line`, ms: 120000 },
    key,
  );
  return Date.now() - before;
}

/** From `start` until the page shows the note in its title and answers a script. */
async function answering(s, start, title) {
  await rootReady(s);
  await s.waitFor((t) => document.title === t, { what: `the title ${title}`, ms: 120000 }, title);
  await s.execute(() => true);
  return Date.now() - start;
}

test("a note of one 10 MB line opens, takes a key at its end, saves whole, and comes back with the session", async () => {
  const home = makeHome();
  let app;
  try {
    const path = join(home.root, NAME);
    const text = PIECE.repeat(Math.ceil(LENGTH / PIECE.length)).slice(0, LENGTH);
    writeFileSync(path, text);

    app = await launch(home);
    let s = app.session;
    await rootReady(s);
    // Handed over as the desktop does when the note is opened from the command line.
    let start = Date.now();
    await handOver(home, path);
    const opened = await answering(s, start, `${NAME} - Velmor`);
    await caretToEnd(s);
    const firstKey = await keyToScreen(s, "Z");
    console.log(`# handed over and answering after ${seconds(opened)}; key to screen at the line's end ${seconds(firstKey)}`);

    await keys("ctrl+s");
    await until(() => statSync(path).size === LENGTH + 1, { what: "the saved note", ms: 120000 });
    assert.ok(readFileSync(path).equals(Buffer.from(text + "Z")), "saved byte for byte");
    await s.waitFor((t) => document.title === t, { what: "the saved title", ms: 60000 }, `${NAME} - Velmor`);

    // Typed after the save, so the session, not the file, holds it.
    await keyToScreen(s, "Y");
    const pid = programPid(home);
    await keys("alt+F4");
    await until(() => !alive(pid), { what: "the program to end", ms: 60000 });
    await app.close();

    start = Date.now();
    app = await launch(home);
    s = app.session;
    await rootReady(s);
    const restarted = await answering(s, start, `${NAME} * - Velmor`);
    await caretToEnd(s);
    const againKey = await keyToScreen(s, "X");
    console.log(`# started with the tab in the session and answering after ${seconds(restarted)}; key to screen ${seconds(againKey)}`);
    assert.ok(readFileSync(path).equals(Buffer.from(text + "Z")), "the file untouched by the start");
  } finally {
    await app?.close();
    await home.remove();
  }
});
