// The front end in the real window: its frame and the note editor. Each
// flow starts a program of its own, with an empty note.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, saveArtifact, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { Keys } from "../lib/webdriver.mjs";

// A stand-in web browser: the desktop hands it every https link, and it only
// writes the link down, so the test sees what the program asked to open.
// Answers the file it writes to.
function installFakeBrowser(home) {
  const opened = join(home.root, "opened.txt");
  const script = join(home.root, "fake-browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/http=fake-browser.desktop\n",
  );
  return opened;
}

/** Runs `fn(session, home)` once the program's note editor is there. */
function withEditor(options, fn) {
  return withApp(options, async ({ session: s }, home) => {
    await s.waitFor(() => document.querySelector("[data-testid=note-editor] .cm-editor"), "the note editor");
    return fn(s, home);
  });
}

/** Types `text` into the note and waits until the note shows `shown`. */
async function typeIntoNote(s, text, shown) {
  const content = await s.find(".cm-content");
  await s.type(content, text);
  await s.waitFor((t) => document.querySelector(".cm-content").textContent.includes(t), `the typed "${shown}"`, shown);
}

test("the desktop root renders with the default look and knows it runs in the shell", () =>
  withEditor({}, async (s) => {
    const look = await s.execute(() => ({
      theme: document.documentElement.getAttribute("data-theme"),
      fonts: document.documentElement.getAttribute("data-font-stack"),
      desktop: "__VELMOR_IPC__" in window,
      root: !!document.querySelector("[data-testid=app-root]"),
    }));
    assert.deepEqual(look, { theme: "clean", fonts: "system", desktop: true, root: true });
    await s.waitFor(
      () => document.querySelector("[data-testid=platform]")?.textContent === "desktop",
      "the platform answer",
    );
    saveArtifact("frontend-default-look.png", await s.screenshot());
  }));

test("typing into a note and Ctrl+clicking a web link hands it to the desktop", async () => {
  const home = makeHome();
  try {
    const opened = installFakeBrowser(home);
    await withEditor({ home }, async (s) => {
      await s.click(await s.find(".cm-content"));
      // The live preview shows a link by its text once the caret has left it, so the text is what is awaited and pressed.
      await typeIntoNote(s, "Read [the guide](https://example.org/velmor-guide) first.", "the guide");
      const point = await s.letterPoint("guide", { within: ".cm-content", at: 2 });
      await s.clickAt(point.x, point.y, [Keys.CONTROL]);
      // The browser writes the link and its line end in one go.
      const written = await until(() => readFileSync(opened, "utf8").endsWith("\n") && readFileSync(opened, "utf8"), {
        what: "the browser to be handed the link",
        ms: 10000,
      });
      assert.equal(written, "https://example.org/velmor-guide\n");
    });
  } finally {
    await home.remove();
  }
});

test("a highlighted code block", () =>
  withEditor({}, async (s) => {
    await typeIntoNote(
      s,
      `\`\`\`js${Keys.ENTER}const answer = 42; // the answer${Keys.ENTER}\`\`\``,
      "// the answer",
    );
    const colours = await s.execute(() => {
      const seen = new Set();
      for (const el of document.querySelectorAll(".cm-line span")) seen.add(getComputedStyle(el).color);
      return seen.size;
    });
    assert.ok(colours >= 2, `the code is coloured (${colours} colours)`);
    saveArtifact("frontend-code-block.png", await s.screenshot());
  }));

test("search counts the matches, and replace changes one, then all", () =>
  withEditor({}, async (s) => {
    await typeIntoNote(s, "one two one three One oneself", "oneself");
    const search = (op, ...args) => s.execute((op, args) => window.__velmorEditor().search[op](...args), op, args);

    let count = await search("setQuery", { query: "one", replace: "1", caseSensitive: false, regexp: false, wholeWord: true });
    assert.equal(count.total, 3, "whole words only, any case");

    const first = count.current;
    count = await search("findNext");
    assert.equal(count.current, (first % 3) + 1, "the next match, wrapping after the last");
    count = await search("replaceNext");
    assert.equal(count.total, 2);
    count = await search("replaceAll");
    assert.equal(count.total, 0);
    const line = await s.execute(() =>
      [...document.querySelectorAll(".cm-line")].map((l) => l.textContent).find((t) => t.includes("oneself")),
    );
    assert.equal(line, "1 two 1 three 1 oneself");

    count = await search("clear");
    assert.equal(count.total, 0);
  }));
