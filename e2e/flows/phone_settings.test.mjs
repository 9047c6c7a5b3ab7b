// The phone layout's Settings sub-pages in the real window: the Word and PDF
// fonts page, whose fields are the export settings the desktop's export reads,
// with the machine's fonts as placeholders; the open-source notices; and the
// "Auto" look following the desktop's settings portal.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { makeHome, repo, saveArtifact } from "../lib/app.mjs";
import { windowNamed, xdotool } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { startPhone } from "../lib/phone.mjs";
import { until } from "../lib/until.mjs";

const shot = async (s, name) => saveArtifact(name, await s.screenshot());

// Page-side finders, as source text so that the scripts below can share them.
const BUTTON = `function (t, w) {
  return [...document.querySelectorAll(w + " button")].find((b) => b.textContent.trim().startsWith(t) && !b.disabled) ?? null;
}`;
const INPUT = `function (group, label) {
  const h = [...document.querySelectorAll(".mobile-settings-body h2")].find((x) => x.textContent === group);
  const row = h && [...h.nextElementSibling.querySelectorAll("label")].find((x) => x.firstChild.textContent === label);
  return row ? row.querySelector("input") : null;
}`;
const PLACEHOLDER = `function (group, label) { const i = (${INPUT})(group, label); return i ? i.placeholder : null; }`;

/** Clicks the button whose text starts with `text`, once it is there. */
async function clickButton(s, text, within = "body") {
  await s.waitFor(`function (t, w) { return !!(${BUTTON})(t, w); }`, { what: `the button "${text}"` }, text, within);
  await s.click(await s.execute(BUTTON, text, within));
}

const placeholder = (s, group, label) => s.execute(PLACEHOLDER, group, label);
const waitPlaceholder = (s, group, label, want) =>
  s.waitFor(`function (g, l, want) { return (${PLACEHOLDER})(g, l) === want; }`, { what: `${group} ${label} showing "${want}"` }, group, label, want);

test("phone layout: the Word and PDF fonts page and the open-source notices", async () => {
  const home = makeHome();
  const app = await startPhone(home);
  const s = app.session;
  try {
    await clickButton(s, "Settings", ".mobile-tabbar");
    await clickButton(s, "Word and PDF fonts");
    await s.waitFor(() => document.querySelector(".mobile-title")?.textContent === "Word and PDF fonts", { what: "the fonts page" });

    // The code placeholder is the first candidate this machine has; it has no Thai one.
    await waitPlaceholder(s, "PDF", "Code font", "DejaVu Sans Mono");
    assert.equal(await placeholder(s, "PDF", "Thai font"), "Thonburi");
    assert.equal(await placeholder(s, "Word", "English font"), "TH Sarabun New");
    assert.equal(await placeholder(s, "Word", "Chinese, Japanese, Korean"), null, "an empty East Asian font is not offered");

    // Typed as a user types: every key is stored under the export setting.
    await s.click(await s.execute(INPUT, "PDF", "Thai font"));
    const id = await windowNamed("Velmor");
    xdotool("windowactivate", "--sync", id);
    xdotool("type", "--delay", 20, "Garuda");
    await s.waitFor(() => localStorage.getItem("velmor.export.pdfFontThai") === "Garuda", { what: "the Thai font stored" });

    // The Word style, reached with Tab and changed with an arrow key, is stored at once and the placeholders follow it.
    xdotool("key", "--delay", 50, "Tab", "Tab");
    await s.waitFor(() => document.activeElement?.tagName === "SELECT", { what: "the Word style focused" });
    xdotool("key", "Down");
    await waitPlaceholder(s, "Word", "English font", "Cordia New");
    assert.equal(await s.execute(() => localStorage.getItem("velmor.export.docxStyle")), "cordia");
    await shot(s, "phone-settings-fonts.png");

    await clickButton(s, "‹ Settings");
    await s.waitFor(() => document.querySelector(".mobile-large-title")?.textContent === "Settings", { what: "Settings again" });

    // The notices this build ships, as the desktop's About shows them.
    await clickButton(s, "Open-source notices");
    await s.waitFor(() => (document.querySelector(".mobile-notices .notices-text")?.textContent ?? "").length > 1000, { what: "the notices text" });
    assert.equal(await s.execute(() => document.querySelector(".mobile-title")?.textContent), "Open-source notices");
    await shot(s, "phone-settings-notices.png");
    await clickButton(s, "Back", ".mobile-topbar");
    await s.waitFor(() => document.querySelector(".mobile-large-title")?.textContent === "Settings", { what: "Settings again" });
  } finally {
    await app.close();
    await home.remove();
  }
});

test("phone layout: Auto follows the colour scheme the desktop's settings portal gives, and its changes", async () => {
  const portal = spawn("/usr/bin/python3", [join(repo, "e2e/lib/fake_portal.py"), "1"], { stdio: ["pipe", "pipe", "inherit"] });
  const home = makeHome();
  let app;
  try {
    let out = "";
    portal.stdout.on("data", (d) => (out += d));
    await until(() => out.includes("ready"), "the stand-in portal to own its name");
    app = await startPhone(home);
    const s = app.session;
    await s.waitFor(() => document.documentElement.dataset.theme === "mobile-dark", { what: "dark, as the portal prefers" });
    await shot(s, "phone-auto-portal-dark.png");
    portal.stdin.write("2\n");
    await s.waitFor(() => document.documentElement.dataset.theme === "mobile-light", { what: "light once the portal says so" });
    portal.stdin.write("1\n");
    await s.waitFor(() => document.documentElement.dataset.theme === "mobile-dark", { what: "dark again" });
  } finally {
    await app?.close();
    await home.remove();
    portal.stdin.end();
    portal.kill();
  }
});
