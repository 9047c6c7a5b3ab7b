// The knowledge base as a user meets it in the real window: choosing its
// folder from the empty panel, a new entry typed with title, tags and body,
// a tag removed, finding the entry by tag and by a word, the sort kept across
// a restart, and a version another program wrote beside the open entry.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { chooseInDialog, keys, typeText } from "../lib/desktop.mjs";
import { until } from "../lib/until.mjs";

const shot = async (s, name) => saveArtifact(name, await s.screenshot());
const ULID_FILE = /^[0-9A-HJKMNP-TV-Z]{26}\.md$/;
const entries = (K) => readdirSync(K).filter((n) => ULID_FILE.test(n));

/** Clicks the element in the middle of its box, as a pointer would. */
async function press(s, css) {
  const el = await s.find(css);
  await s.click(el);
}

/** Types into a field and waits until the field holds it, so the next step's keys cannot land there. */
async function focusAndType(s, css, text) {
  await press(s, css);
  await s.waitFor((c) => document.activeElement === document.querySelector(c), { what: `the focus in ${css}` }, css);
  // Whatever the field holds is replaced.
  await keys("ctrl+a");
  await typeText(text);
  await s.waitFor((c, t) => document.querySelector(c)?.value.endsWith(t.split(",").at(-1)), { what: `"${text}" in ${css}` }, css, text);
}

test("a knowledge base chosen, an entry typed, found, kept in order, and a second version compared", () =>
  withHome({}, async ({ start, home }) => {
    const K = join(home.root, "KB");
    mkdirSync(K);
    let s = await start();

    // The empty panel offers to choose a folder.
    await press(s, 'button[aria-label="Knowledge Base"]');
    await s.waitFor(() => !!document.querySelector("[data-testid=kb-sidebar]"), { what: "the knowledge-base panel" });
    await press(s, ".kb-empty button");
    await chooseInDialog("^Choose a folder$", K, "kb-dialog-stuck.png");
    await s.waitFor(() => !!document.querySelector(".kb-search"), { what: "the panel with its folder" });

    // New: title, tags "a, b" (the comma adds "a") and a body, typed.
    await press(s, 'button[title^="New KB entry"]');
    // A new entry puts the caret in its body first.
    await s.waitFor(() => !!document.querySelector("[data-testid=kb-entry-editor] .cm-focused"), { what: "the caret in the new entry's body" });
    await focusAndType(s, 'input[aria-label="Title"]', "Printer setup");
    await focusAndType(s, 'input[aria-label="Add tag"]', "a, b");
    await keys("Return");
    await s.waitFor(() => document.querySelectorAll(".kb-entry-editor .kb-tag").length === 2, { what: "the two tag chips" });
    await press(s, ".kb-entry-body .cm-content");
    await typeText("Hold the reset button for ten seconds.");
    const file = await until(() => entries(K).find((n) => /reset button/.test(readFileSync(join(K, n), "utf8"))), {
      what: "the entry's file with its body",
      ms: 15000,
    });
    const text = readFileSync(join(K, file), "utf8");
    assert.match(text, /^---\nid: [0-9A-Z]{26}\nschema: 2\ntitle: Printer setup\ntags: \[a, b\]\n/);
    await shot(s, "kb-entry.png");

    // Its tag "a" removed with its ×.
    await press(s, 'button[aria-label="Remove a"]');
    await until(() => /tags: \[b\]/.test(readFileSync(join(K, file), "utf8")), { what: "the tag gone from the file", ms: 15000 });

    // Found by a word of its body (with a snippet), and by its tag.
    await focusAndType(s, ".kb-search", "reset");
    await s.waitFor(() => !!document.querySelector(".kb-row .kb-snippet"), { what: "a search hit with its snippet", ms: 15000 });
    assert.match(await s.execute(() => document.querySelector(".kb-row .kb-row-title").textContent), /Printer setup/);
    await keys("ctrl+a");
    await typeText("b");
    await s.waitFor(() => document.querySelectorAll(".kb-row").length === 1, { what: "the hit by tag", ms: 15000 });

    // Sort by "Updated", kept across a restart.
    await keys("ctrl+a", "BackSpace");
    await press(s, 'button[title="Sort order"]');
    await s.waitFor(() => !!document.querySelector('.kb-menu [role="menuitemradio"]'), { what: "the sort menu" });
    await s.execute(() => Array.from(document.querySelectorAll('.kb-menu [role="menuitemradio"]')).find((b) => b.textContent === "Updated date").click());
    s = await start();
    await press(s, 'button[aria-label="Knowledge Base"]');
    await s.waitFor(() => document.querySelector('button[title="Sort order"]')?.textContent === "Updated", { what: "the kept sort" });

    // Another device's version beside the entry: the badge, then the comparison.
    const copy = file.replace(/\.md$/, " (conflict Laptop 1794200000).md");
    writeFileSync(join(K, copy), readFileSync(join(K, file), "utf8").replace("ten seconds", "twenty seconds"));
    await focusAndType(s, ".kb-search", " ");
    await keys("BackSpace");
    await s.waitFor(() => document.querySelector(".kb-versions-badge")?.textContent === "+1", { what: "the versions badge", ms: 15000 });
    await press(s, ".kb-versions-badge");
    await s.waitFor(() => !!document.querySelector(".kb-diff"), { what: "the comparison" });
    const legend = await s.execute(() => document.querySelector(".kb-legend").textContent);
    assert.match(legend, /\+ Only in the other version \(From Laptop, .+\)/);
    await shot(s, "kb-versions.png");
    await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Keep the other version").click());
    await until(() => /twenty seconds/.test(readFileSync(join(K, file), "utf8")) && !readdirSync(K).includes(copy), {
      what: "the other version kept and the copy gone",
      ms: 15000,
    });
    const trash = join(home.env.XDG_DATA_HOME, "Trash", "files");
    assert.ok(readdirSync(trash).some((n) => n.startsWith(file.replace(/\.md$/, ""))), "the copy is in the trash");
  }));
