// Captures reaching the running window: links handed over by a second
// launch (text, pictures from a connected app, knowledge-base entries) and
// the Quick Capture shortcut pressed while another program holds a picture
// on the clipboard.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { rootReady, saveArtifact, secondLaunch, withApp, withClipboard } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { keys } from "../lib/desktop.mjs";

// The active tab, once its editor is there (a new tab's comes a moment after it is shown).
const activeTab = (s) =>
  s.waitFor(
    () => {
      const editor = window.__velmorEditor?.();
      if (!editor) return null;
      return {
        name: document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent ?? null,
        dirty: document.title.includes(" *"),
        // The editor's own text: live preview draws pictures in place of their Markdown.
        text: editor.getText(),
      };
    },
    { what: "the active tab's editor" },
  );
const waitStatus = (s, want) =>
  s.waitFor((t) => (t instanceof RegExp ? false : document.querySelector("[data-testid=status]")?.textContent === t), { what: `the status "${want}"` }, want);
const waitActive = (s, name) => s.waitFor((n) => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === n, { what: `the tab ${name}` }, name);

const PNG = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000001000000010806000000" + "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201e221bc330000000049454e44ae426082",
  "hex",
);

test("a text link starts a dirty note; an append link adds to an HTML page only as an escaped paragraph", () =>
  withApp({}, async ({ session: s }, home) => {
    await rootReady(s);
    assert.equal(await secondLaunch(home, ["velmor://new?content=Hello%20there"]), 0);
    await s.waitFor(() => /^new-\d+\.md$/.test(document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent ?? ""), { what: "the new note" });
    const made = await activeTab(s);
    assert.equal(made.dirty, true);
    assert.equal(made.text, "Hello there");
    await waitStatus(s, `Captured clipboard to ${made.name}`);
    saveArtifact("capture-new-note.png", await s.screenshot());

    const page = join(home.root, "page.html");
    writeFileSync(page, "<h1>Page</h1>\n");
    assert.equal(await secondLaunch(home, [page]), 0);
    await waitActive(s, "page.html");
    assert.equal(await secondLaunch(home, ["velmor://append?text=%3Cb%3Ex%3C%2Fb%3E"]), 0);
    await waitStatus(s, "Appended clipboard to page.html");
    await s.waitFor(() => [...document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-line")].some((l) => l.textContent === "<p>&lt;b>x&lt;/b></p>"), { what: "the escaped paragraph" });
    const html = await activeTab(s);
    assert.equal(html.text, "<h1>Page</h1>\n\n<p>&lt;b>x&lt;/b></p>");
    saveArtifact("capture-html-append.png", await s.screenshot());
  }));

test("a connected app's picture lands in the note's assets; a knowledge-base link writes an inbox entry", () =>
  withApp({}, async ({ session: s }, home) => {
    await rootReady(s);
    const kb = join(home.root, "kb");
    mkdirSync(kb);
    await s.execute((folder) => {
      localStorage.setItem("velmor.capture.apps", JSON.stringify([{ name: "Snap", key: "vm1-0123456789ABCDEFGHJKMNPQRS", added: "2026-12-01" }]));
      localStorage.setItem("velmor.kb.root", folder);
    }, kb);
    const note = join(home.root, "note.md");
    writeFileSync(note, "# Shots\n");
    const picture = join(home.root, "shot.png");
    writeFileSync(picture, PNG);
    assert.equal(await secondLaunch(home, [note]), 0);
    await waitActive(s, "note.md");

    const link = `velmor://append?image=${encodeURIComponent(picture)}&key=vm1-0123456789ABCDEFGHJKMNPQRS&caption=Shot`;
    assert.equal(await secondLaunch(home, [link]), 0);
    await waitStatus(s, "Added 1 picture from Snap to note.md");
    const stored = readdirSync(join(home.root, "assets"));
    assert.equal(stored.length, 1);
    assert.match(stored[0], /^capture-snap-\d{8}-\d{6}\.png$/);
    assert.deepEqual(readFileSync(join(home.root, "assets", stored[0])), PNG);
    assert.equal((await activeTab(s)).text, `# Shots\n\n![Shot](assets/${stored[0]})\n`);

    assert.equal(await secondLaunch(home, ["velmor://kb?content=Remember%20this&title=Idea&tags=a,b&type=idea"]), 0);
    await waitStatus(s, "Saved to the Knowledge Base inbox");
    const entries = readdirSync(kb).filter((f) => f.endsWith(".md"));
    assert.equal(entries.length, 1);
    const entry = readFileSync(join(kb, entries[0]), "utf8");
    assert.match(entry, /^---\nid: [0-9A-Z]{26}\n/);
    assert.match(entry, /\ntitle: Idea\n/);
    assert.match(entry, /\ntags: \[a, b\]\n/);
    assert.match(entry, /\ntype: idea\n/);
    assert.match(entry, /\nstatus: inbox\n---\nRemember this$/);
  }));

test("the new-note shortcut embeds the clipboard's picture", () =>
  withApp({}, async ({ session: s }) => {
    await rootReady(s);
    await withClipboard(["picture"], async () => {
      // The shortcuts are registered a moment after the root is ready.
      await until(async () => {
        await keys("ctrl+alt+n");
        return s.execute(() => /^Started new-\d+\.md with 1 picture from the clipboard$/.test(document.querySelector("[data-testid=status]")?.textContent ?? ""));
      }, { what: "the capture from the clipboard", ms: 20000 });
      const tab = await activeTab(s);
      assert.match(tab.name, /^new-\d+\.md$/);
      assert.match(tab.text, /^!\[\]\(data:image\/png;base64,[A-Za-z0-9+/=]+\)\n$/);
      saveArtifact("capture-shortcut.png", await s.screenshot());
    });
  }));
