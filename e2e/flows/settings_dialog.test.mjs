// The settings dialog in the real window: what it stores, what survives a
// restart, the clipboard another program reads, and the keys the window
// system delivers while the recorder or a select is open.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { keys, typeText } from "../lib/desktop.mjs";
import { openSettings } from "../lib/settings.mjs";

const stored = (s, key) => s.execute((k) => localStorage.getItem(k), key);

/** Focuses a field and selects its text, so what is typed next replaces it. */
async function focusField(s, label) {
  await s.execute((l) => document.querySelector(`input[aria-label="${l}"]`).focus(), label);
  await s.waitFor((l) => document.activeElement?.getAttribute("aria-label") === l, { what: `the focus in ${label}` }, label);
  await keys("ctrl+a");
}

/** The clipboard's text as another program on the display reads it. */
function clipboardOfAnotherProgram() {
  const script =
    "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk, Gdk\n" +
    "t = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()\nprint(t or '', end='')\n";
  return execFileSync("/usr/bin/python3", ["-c", script], { encoding: "utf8" });
}

const shot = async (s, name) => saveArtifact(name, await s.screenshot());

test("a theme chosen in Appearance survives a restart", () =>
  withHome({}, async ({ start }) => {
    let s = await start();
    await openSettings(s, "Appearance");
    await s.execute(() => Array.from(document.querySelectorAll(".settings-choice")).find((b) => b.textContent.startsWith("Nord")).click());
    await s.waitFor(() => document.documentElement.getAttribute("data-theme") === "nord", { what: "the Nord theme" });
    await shot(s, "settings-theme-nord.png");
    assert.equal(await stored(s, "velmor.theme"), "nord");
    s = await start();
    await s.waitFor(() => document.documentElement.getAttribute("data-theme") === "nord", { what: "the Nord theme after a restart" });
    await openSettings(s, "Appearance");
    const pressed = await s.execute(() => document.querySelector('.settings-choice[aria-pressed="true"] b')?.textContent);
    assert.equal(pressed, "Nord");
  }));

test("typing 9 into Up to stores 8", () =>
  withHome({}, async ({ start }) => {
    const s = await start();
    await openSettings(s, "Appearance");
    await s.execute(() => document.querySelector('button[aria-label="When there are many tabs"]').click());
    await s.waitFor(() => !!document.querySelector("[role=listbox]"), { what: "the layout list" });
    await s.execute(() => Array.from(document.querySelectorAll("[role=option]")).find((o) => o.textContent.startsWith("Wrap onto more rows")).click());
    await s.waitFor(() => !document.querySelector('input[aria-label="Up to"]').disabled, { what: "Up to enabled" });
    assert.equal(await stored(s, "velmor.ui.tabLayout"), "multi");
    await focusField(s, "Up to");
    await typeText("9");
    await until(async () => (await stored(s, "velmor.ui.tabMaxRows")) === "8", "8 rows stored");
    await s.waitFor(() => document.querySelector('input[aria-label="Up to"]').value === "8", { what: "the field showing 8" });
    await shot(s, "settings-up-to-8.png");
  }));

test("Largest picture ignores 0 and keeps 2", () =>
  withHome({}, async ({ start }) => {
    const s = await start();
    await openSettings(s, "Paste");
    assert.equal(await stored(s, "velmor.capture.htmlImageMaxMB"), "2");
    await focusField(s, "Largest picture");
    await typeText("0");
    await s.waitFor(() => document.querySelector('input[aria-label="Largest picture"]').value === "0", { what: "0 typed" });
    // The field's change handler runs within the input event, so the 0 has been judged by now.
    assert.equal(await stored(s, "velmor.capture.htmlImageMaxMB"), "2");
    await shot(s, "settings-largest-picture-0.png");
    await typeText(".5");
    await until(async () => (await stored(s, "velmor.capture.htmlImageMaxMB")) === "0.5", "0.5 stored");
  }));

test("connecting Snap puts its vm1- key on the clipboard; snap is then refused", () =>
  withHome({}, async ({ start }) => {
    const s = await start();
    await openSettings(s, "Links from apps");
    await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Connect an app").click());
    await s.waitFor(() => document.activeElement?.getAttribute("aria-label") === "App name", { what: "the App name field" });
    await typeText("Snap");
    await keys("Return");
    await s.waitFor(() => !!document.querySelector(".connected-app-added-box code"), { what: "the new key" });
    const key = await s.execute(() => document.querySelector(".connected-app-added-box code").textContent);
    assert.match(key, /^vm1-[abcdefghijkmnpqrstuvwxyz23456789]{26}$/);
    await until(() => clipboardOfAnotherProgram() === key, "the key on the clipboard");
    await shot(s, "settings-snap-connected.png");

    await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Connect an app").click());
    await s.waitFor(() => document.activeElement?.getAttribute("aria-label") === "App name", { what: "the App name field" });
    await typeText("snap");
    await s.waitFor(() => !!document.querySelector(".connect-form [role=alert]"), { what: "the warning" });
    assert.equal(await s.execute(() => document.querySelector(".connect-form [role=alert]").textContent), "snap is already connected. Copy its key from the list instead.");
    assert.equal(await s.execute(() => Array.from(document.querySelectorAll(".connect-form button")).find((b) => b.textContent === "Connect").disabled), true);
    await shot(s, "settings-snap-refused.png");
    await keys("Return");
    assert.equal(JSON.parse(await stored(s, "velmor.capture.apps")).length, 1);
    // Escape cancels the form only.
    await keys("Escape");
    await s.waitFor(() => !document.querySelector('input[aria-label="App name"]'), { what: "the form to close" });
    assert.ok(await s.execute(() => !!document.querySelector('[role=dialog][aria-label="Settings"]')));
  }));

test("the recorder takes Shift+A and ignores A", () =>
  withHome({}, async ({ start }) => {
    const s = await start();
    await openSettings(s);
    const label = () => s.execute(() => document.querySelector('button[aria-label="Shortcut for a new note"]').textContent);
    assert.equal(await label(), "Ctrl + Alt + N");
    await s.execute(() => document.querySelector('button[aria-label="Shortcut for a new note"]').click());
    await s.waitFor(() => document.querySelector('button[aria-label="Shortcut for a new note"]').textContent === "Press keys…", { what: "recording" });
    await keys("a");
    await keys("shift+a");
    await s.waitFor(() => document.querySelector('button[aria-label="Shortcut for a new note"]').textContent === "Shift + A", { what: "Shift + A" });
    // The bare A came first on the same path: had it been taken, Shift+A would have found the recorder stopped.
    assert.equal(await stored(s, "velmor.capture.hotkeyNew"), "Shift+A");
    await shot(s, "settings-recorder-shift-a.png");
  }));

test("Escape in an open select closes only the select", () =>
  withHome({}, async ({ start }) => {
    const s = await start();
    await openSettings(s);
    await s.execute(() => document.querySelector('button[aria-label="The new note is"]').click());
    await s.waitFor(() => !!document.querySelector("[role=listbox]"), { what: "the list" });
    await shot(s, "settings-select-open.png");
    await keys("Escape");
    await s.waitFor(() => !document.querySelector("[role=listbox]"), { what: "the list to close" });
    assert.ok(await s.execute(() => !!document.querySelector('[role=dialog][aria-label="Settings"]')), "the dialog stays open");
    await keys("Escape");
    await s.waitFor(() => !document.querySelector('[role=dialog][aria-label="Settings"]'), { what: "the dialog to close" });
  }));
