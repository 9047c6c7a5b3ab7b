// Files and links handed over by a second launch. Each flow starts a
// program of its own.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { secondLaunch, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";

/** Records every routed event the page receives in `window.__routed`. */
function recordRouted(s) {
  return s.execute(() => {
    window.__routed = [];
    for (const name of ["open-file-request", "capture-url"]) {
      window.__VELMOR_IPC__.listen(name, (e) => window.__routed.push([e.event, e.payload]));
    }
  });
}

// Whether a file arrives before the page takes the queue or after, as an
// event, is the core's to decide (its own tests cover both); here a note
// handed over opens in one tab, and nothing is left queued for a second.
test("a note handed over by a second launch opens once, in a tab of its own", () =>
  withApp({}, async ({ session: s }, home) => {
    await s.waitFor(() => document.querySelector("[data-testid=note-editor] .cm-editor"), "the note editor");
    const note = join(home.root, "early.md");
    writeFileSync(note, "# early\n");
    assert.equal(await secondLaunch(home, ["early.md"]), 0);
    await s.waitFor(
      () => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === "early.md" &&
        document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent === "# early",
      "the note in the active tab",
    );
    assert.deepEqual(await s.invoke("take_pending_open"), []);
    // The same note again, then a marker: hand-overs are routed in order, so
    // once the marker's tab shows, the repeat has been dealt with.
    assert.equal(await secondLaunch(home, [note]), 0);
    writeFileSync(join(home.root, "marker.md"), "marker\n");
    assert.equal(await secondLaunch(home, ["marker.md"]), 0);
    await s.waitFor(() => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === "marker.md", "the marker's tab");
    const names = await s.execute(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent));
    assert.equal(names.filter((n) => n === "early.md").length, 1, `one tab for the note (${names})`);
  }));

test("after readiness files and capture links arrive as events, and nothing else does", () =>
  withApp({}, async ({ session: s }, home) => {
    await recordRouted(s);
    await s.invoke("take_pending_capture");
    const note = join(home.root, "late.md");
    writeFileSync(note, "# late\n");
    assert.equal(await secondLaunch(home, [note]), 0);
    await secondLaunch(home, ["velmor://new?content=hi"]);
    // Neither a web address nor a picture is a note to open.
    await secondLaunch(home, ["https://example.com/not-a-file.md", join(home.root, "picture.png")]);
    // Hand-overs are routed in the order they come, so once a later link of
    // our own has arrived, anything the two above set off has too.
    await secondLaunch(home, ["velmor://new?content=marker"]);
    await s.waitFor(() => window.__routed.some(([, p]) => p === "velmor://new?content=marker"), "the marker link");
    assert.deepEqual(await s.execute(() => window.__routed), [
      ["open-file-request", note],
      ["capture-url", "velmor://new?content=hi"],
      ["capture-url", "velmor://new?content=marker"],
    ]);
  }));
