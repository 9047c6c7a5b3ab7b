// The front end in the real window: its frame, settings that persist, and
// the note editor.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, saveArtifact } from "../lib/app.mjs";
import { Keys } from "../lib/webdriver.mjs";

let home;
let app;
let opened;

// A stand-in web browser: the desktop hands it every https link, and it only
// writes the link down, so the test sees what the program asked to open.
function installFakeBrowser(h) {
  opened = join(h.root, "opened.txt");
  const script = join(h.root, "fake-browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(h.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  writeFileSync(
    join(h.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/http=fake-browser.desktop\n",
  );
}

before(async () => {
  home = makeHome();
  installFakeBrowser(home);
  app = await launch(home);
  await app.session.waitFor(() => document.querySelector("[data-testid=note-editor] .cm-editor"), {
    message: "the note editor",
  });
});

after(async () => {
  await app?.close();
  home?.remove();
});

test("the desktop root renders with the default look and knows it runs in the shell", async () => {
  const s = app.session;
  const look = await s.execute(() => ({
    theme: document.documentElement.getAttribute("data-theme"),
    fonts: document.documentElement.getAttribute("data-font-stack"),
    desktop: "__VELMOR_IPC__" in window,
    root: !!document.querySelector("[data-testid=app-root]"),
  }));
  assert.deepEqual(look, { theme: "clean", fonts: "system", desktop: true, root: true });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", {
    message: "the platform answer",
  });
  saveArtifact("frontend-default-look.png", await s.screenshot());
});

test("typing into a note and Ctrl+clicking a web link hands it to the desktop", async () => {
  const s = app.session;
  const content = await s.find(".cm-content");
  await s.click(content);
  await s.type(content, "Read [the guide](https://example.org/velmor-guide) first.");
  await s.waitFor(() => document.querySelector(".cm-content").textContent.includes("velmor-guide)"), {
    message: "the typed text",
  });
  const point = await s.execute(() => {
    const walker = document.createTreeWalker(document.querySelector(".cm-content"), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.textContent.indexOf("example.org");
      if (i >= 0) {
        const r = document.createRange();
        r.setStart(n, i + 2);
        r.setEnd(n, i + 3);
        const b = r.getBoundingClientRect();
        return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
      }
    }
    return null;
  });
  assert.ok(point, "the link's text is on screen");
  await s.clickAt(point.x, point.y, [Keys.CONTROL]);
  const deadline = Date.now() + 10000;
  while (!existsSync(opened) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.equal(readFileSync(opened, "utf8").trim(), "https://example.org/velmor-guide");
});

test("a highlighted code block", async () => {
  const s = app.session;
  const content = await s.find(".cm-content");
  await s.type(content, `${Keys.ENTER}${Keys.ENTER}\`\`\`js${Keys.ENTER}const answer = 42; // the answer${Keys.ENTER}\`\`\``);
  await s.waitFor(() => document.querySelector(".cm-content").textContent.includes("// the answer"), {
    message: "the code block",
  });
  const colours = await s.execute(() => {
    const seen = new Set();
    for (const el of document.querySelectorAll(".cm-line span")) seen.add(getComputedStyle(el).color);
    return seen.size;
  });
  assert.ok(colours >= 2, `the code is coloured (${colours} colours)`);
  saveArtifact("frontend-code-block.png", await s.screenshot());
});

test("search counts the matches, and replace changes one, then all", async () => {
  const s = app.session;
  const content = await s.find(".cm-content");
  await s.type(content, `${Keys.ENTER}${Keys.ENTER}one two one three One oneself`);
  await s.waitFor(() => document.querySelector(".cm-content").textContent.includes("oneself"), {
    message: "the typed text",
  });
  const search = (op, ...args) =>
    s.execute((op, args) => window.__velmorEditor().search[op](...args), op, args);

  let count = await search("setQuery", { query: "one", replace: "1", caseSensitive: false, regexp: false, wholeWord: true });
  assert.equal(count.total, 3, "whole words only, any case");

  const first = count.current;
  count = await search("findNext");
  assert.equal(count.current, (first % 3) + 1, "the next match, wrapping after the last");
  count = await search("replaceNext");
  assert.equal(count.total, 2);
  count = await search("replaceAll");
  assert.equal(count.total, 0);
  const line = await s.execute(() => [...document.querySelectorAll(".cm-line")].map((l) => l.textContent).find((t) => t.includes("oneself")));
  assert.equal(line, "1 two 1 three 1 oneself");

  count = await search("clear");
  assert.equal(count.total, 0);
});

test("a setting written by the page survives a restart", async () => {
  await app.session.execute(() => localStorage.setItem("velmor.theme", "nord"));
  await app.close();
  app = await launch(home);
  const theme = await app.session.waitFor(
    () => document.documentElement.getAttribute("data-theme") === "nord" && "nord",
    { message: "the stored theme" },
  );
  assert.equal(theme, "nord");
});
