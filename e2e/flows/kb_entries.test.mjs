// Knowledge-base entries as they come and go in the real window: another
// program rewriting the open entry while the user types, captures from the
// clipboard through the global shortcut, a deletion from an entry's menu, and
// a note (with its picture) turned into an entry from its tab.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, launch, makeHome, rootReady, saveArtifact, withClipboard } from "../lib/app.mjs";
import { keys, typeText, windowNamed, xdotool } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { png } from "../lib/png.mjs";
import { until } from "../lib/until.mjs";

const ULID_FILE = /^[0-9A-HJKMNP-TV-Z]{26}\.md$/;
const entries = (K) => readdirSync(K).filter((n) => ULID_FILE.test(n)).sort();
const shot = async (s, name) => saveArtifact(name, await s.screenshot());
const statusText = (s) => s.execute(() => document.querySelector("[data-testid=status]")?.textContent ?? "");
async function waitStatus(s, want, ms) {
  try {
    await s.waitFor((t) => document.querySelector("[data-testid=status]")?.textContent === t, { what: `the status "${want}"`, ms }, want);
  } catch (e) {
    e.message += ` (the status reads "${await statusText(s)}")`;
    throw e;
  }
}
const trashed = (home) => {
  const dir = join(home.env.XDG_DATA_HOME, "Trash", "files");
  return existsSync(dir) ? readdirSync(dir) : [];
};

function entryText(id, title, body, { status = "curated", tags = [] } = {}) {
  return [
    "---",
    `id: ${id}`,
    "schema: 2",
    `title: ${title}`,
    `tags: [${tags.join(", ")}]`,
    "type: personal",
    "created: 2026-12-01T10:00:00Z",
    "updated: 2026-12-01T10:00:00Z",
    `status: ${status}`,
    "---",
    body,
  ].join("\n");
}

/**
 * The program in a private home whose knowledge base is `K`: the folder is
 * set in a first launch and read by a second, as a user's choice would be.
 */
async function startWithKb(home, K) {
  let app = await launch(home);
  await rootReady(app.session);
  await app.session.execute((k) => localStorage.setItem("velmor.kb.root", k), K);
  await app.close();
  app = await launch(home);
  await rootReady(app.session);
  return app;
}


async function showKbPanel(s) {
  await s.click(await s.find('button[aria-label="Knowledge Base"]'));
  await s.waitFor(() => !!document.querySelector(".kb-search"), { what: "the knowledge-base panel with its folder" });
}

const rowSelector = (path) => `.kb-row[data-path="${path.replace(/"/g, '\\"')}"]`;

/** A right click through the window system, as a mouse gives it, on the element `css` names. */
async function rightClick(s, css) {
  const point = await s.execute((c) => {
    const b = document.querySelector(c).getBoundingClientRect();
    return { x: Math.round(b.left + Math.min(40, b.width / 2)), y: Math.round(b.top + b.height / 2) };
  }, css);
  const id = await windowNamed(" - Velmor$");
  xdotool("windowactivate", "--sync", id);
  xdotool("mousemove", "--window", id, point.x, point.y);
  xdotool("click", "3");
}

async function chooseMenuItem(s, menuCss, label) {
  await s.waitFor((m, l) => Array.from(document.querySelectorAll(`${m} [role=menuitem]`)).some((b) => b.textContent.trim() === l), { what: `the menu item ${label}` }, menuCss, label);
  await s.execute((m, l) => Array.from(document.querySelectorAll(`${m} [role=menuitem]`)).find((b) => b.textContent.trim() === l).click(), menuCss, label);
}

test("another program rewrites the open entry, then the user types: both versions are kept and the list offers them", async () => {
  const home = makeHome();
  let app;
  try {
    const K = join(home.root, "KB");
    mkdirSync(K);
    const id = "01JF8ZQ4M3K2V5X7Y9A0B1C2D3";
    const file = join(K, `${id}.md`);
    writeFileSync(file, entryText(id, "Router reset", "Unplug it for thirty seconds."));
    app = await startWithKb(home, K);
    const s = app.session;
    await showKbPanel(s);
    await s.waitFor((c) => !!document.querySelector(c), { what: "the entry's row" }, rowSelector(file));
    await s.click(await s.find(rowSelector(file)));
    await s.waitFor(() => /thirty seconds/.test(document.querySelector(".kb-entry-body .cm-content")?.textContent ?? ""), {
      what: "the entry's body in its editor",
    });

    // Sync (or any other program) replaces the file under the open, unchanged entry.
    const theirs = readFileSync(file, "utf8").replace("thirty seconds", "sixty seconds");
    writeFileSync(file, theirs);
    await s.click(await s.find(".kb-entry-body .cm-content"));
    await s.waitFor(() => !!document.querySelector(".kb-entry-body .cm-focused"), { what: "the caret in the body" });
    await keys("ctrl+End");
    await typeText(" Then wait.");

    await waitStatus(s, "This entry was also changed on another device. Both versions were kept.", 15000);
    await s.waitFor(() => document.querySelector(".kb-versions-badge")?.textContent === "+1", { what: "the versions badge", ms: 15000 });
    const copies = readdirSync(K).filter((n) => n.startsWith(`${id} (conflict `));
    assert.equal(copies.length, 1, JSON.stringify(readdirSync(K)));
    assert.equal(readFileSync(join(K, copies[0]), "utf8"), theirs, "the other program's text is the copy");
    const mine = readFileSync(file, "utf8");
    assert.match(mine, /thirty seconds\. Then wait\./);
    assert.doesNotMatch(mine, /sixty/);
    await shot(s, "kb-rewrite-then-type.png");
  } finally {
    await app?.close();
    await home.remove();
  }
});

test("the capture shortcut files clipboard text and web content; an entry's menu deletes to the trash; a tab with a picture becomes an entry", async () => {
  const home = makeHome();
  let app;
  try {
    const K = join(home.root, "KB");
    mkdirSync(K);
    // The knowledge base already holds a picture of that name, so the copy needs a name of its own.
    mkdirSync(join(K, "assets"));
    writeFileSync(join(K, "assets", "photo.png"), png(4, 4, { rgb: [200, 0, 0] }));
    app = await startWithKb(home, K);
    const s = app.session;
    await showKbPanel(s);
    // Registered a moment after the root is ready.
    await until(() => s.invoke("plugin:global-shortcut|is_registered", { shortcut: "CommandOrControl+Alt+K" }), { what: "the capture shortcut", ms: 15000 });

    // Plain text from another program.
    await withClipboard(["text", "Call the plumber on Monday"], async () => {
      await keys("ctrl+alt+k");
      await until(() => entries(K).length === 1, { what: "the captured entry's file", ms: 15000 });
    });
    await waitStatus(s, "Saved to the Knowledge Base inbox", 15000);
    const [textEntry] = entries(K);
    const first = readFileSync(join(K, textEntry), "utf8");
    assert.match(first, /\nstatus: inbox\n---\nCall the plumber on Monday$/);

    // A piece of a web page comes in as Markdown.
    const clip = join(home.root, "clip.html");
    writeFileSync(clip, '<h2>Bread</h2><p>Mix <b>flour</b> and <a href="https://example.org/water">water</a>.</p><ul><li>knead</li><li>bake</li></ul>');
    await withClipboard(["html", clip], async () => {
      await keys("ctrl+alt+k");
      await until(() => entries(K).length === 2, { what: "the second captured entry's file", ms: 15000 });
    });
    const htmlEntry = entries(K).find((n) => n !== textEntry);
    const body = readFileSync(join(K, htmlEntry), "utf8").split("\n---\n")[1];
    assert.match(body, /^## Bread$/m);
    assert.match(body, /Mix \*\*flour\*\* and \[water\]\(https:\/\/example\.org\/water\)\./);
    assert.match(body, /^[-*] +knead$/m);
    assert.doesNotMatch(body, /</);
    await s.waitFor(() => document.querySelectorAll(".kb-row .kb-draft-dot").length === 2, { what: "both captures in the list as drafts", ms: 15000 });
    await shot(s, "kb-captures.png");

    // Delete from the entry's own menu: to the trash, and gone from the list.
    const doomed = join(K, textEntry);
    await s.waitFor((c) => !!document.querySelector(c), { what: "the row to delete" }, rowSelector(doomed));
    await rightClick(s, rowSelector(doomed));
    await chooseMenuItem(s, ".kb-entry-menu", "Delete");
    // The status first: it gives way to "Ready" after a while.
    await waitStatus(s, "Moved the Knowledge Base entry to the trash", 15000);
    await until(() => !existsSync(doomed), { what: "the entry's file gone", ms: 15000 });
    assert.ok(trashed(home).some((n) => n.startsWith(textEntry.replace(/\.md$/, ""))), JSON.stringify(trashed(home)));
    await s.waitFor((c) => !document.querySelector(c), { what: "the row gone" }, rowSelector(doomed));

    // A note with a picture, opened as the desktop hands a file over.
    const notes = join(home.root, "notes");
    mkdirSync(join(notes, "assets"), { recursive: true });
    const picture = png(6, 3, { rgb: [0, 160, 60] });
    writeFileSync(join(notes, "assets", "photo.png"), picture);
    const note = join(notes, "trip.md");
    writeFileSync(note, "# Trip\n\nThe lake at dawn.\n\n![lake](assets/photo.png)\n");
    await handOver(home, note);
    const tabCss = "[role=tab][aria-selected=true]";
    await s.waitFor((c) => document.querySelector(`${c} .tab-name`)?.textContent === "trip.md", { what: "the note's tab" }, tabCss);
    await rightClick(s, tabCss);
    await chooseMenuItem(s, ".tab-menu", "New KB entry from tab");
    await waitStatus(s, "Added to Knowledge Base: trip", 15000);
    const made = entries(K).find((n) => n !== htmlEntry);
    assert.ok(made, JSON.stringify(readdirSync(K)));
    const added = readFileSync(join(K, made), "utf8");
    const ref = /!\[lake\]\((assets\/[^)]+)\)/.exec(added)?.[1];
    assert.ok(ref && ref !== "assets/photo.png", added);
    assert.deepEqual(readFileSync(join(K, ref)), picture, "the note's picture, copied beside the one already there");
    assert.deepEqual(readFileSync(join(K, "assets", "photo.png")), png(4, 4, { rgb: [200, 0, 0] }), "the picture already there is untouched");
    assert.equal(readFileSync(note, "utf8"), "# Trip\n\nThe lake at dawn.\n\n![lake](assets/photo.png)\n", "the note itself is unchanged");
    await s.waitFor(() => /The lake at dawn/.test(document.querySelector(".kb-entry-body .cm-content")?.textContent ?? ""), { what: "the new entry open" });
    await shot(s, "kb-entry-from-tab.png");
  } finally {
    await app?.close();
    await home.remove();
  }
});
