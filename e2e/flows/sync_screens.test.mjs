// Folder sync as a user sets it up and runs it in the real window: the Sync
// page of the settings, the folder chooser, "Sync now", another device's
// changes coming in, the question before a mass deletion, and failures.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { chooseInDialog, keys } from "../lib/desktop.mjs";
import { folderTree } from "../lib/folders.mjs";
import { clickButton, openSyncPage, showKnowledgeBasePlugin, startWithKnowledgeBase } from "../lib/settings.mjs";

const tree = (root) => folderTree(root, "latin1");

const shot = async (s, name) => saveArtifact(name, await s.screenshot());

const stepState = (s, n) => s.execute((k) => document.querySelector(`[data-step="${k}"]`)?.getAttribute("data-state"), n);

/** A run of another device ("Laptop") through the bridge, as module "laptop" so the window's own status is its own. */
async function laptopSync(s, B, hub, extra = {}) {
  const before = await s.execute(() => (window.__laptopEnds ??= []).length);
  await s.execute(() => {
    if (window.__laptopListening) return;
    window.__laptopListening = true;
    for (const name of ["sync:done", "sync:error"]) {
      window.__VELMOR_IPC__.listen(name, (e) => e.payload.module === "laptop" && window.__laptopEnds.push([e.event, e.payload]));
    }
  });
  await s.invoke("sync_folders", { module: "laptop", localRoot: B, remoteRoot: hub, device: "Laptop", hold: [], ...extra });
  await s.waitFor((n) => window.__laptopEnds.length > n, { what: "the laptop's run to end" }, before);
  return s.execute(() => window.__laptopEnds.at(-1));
}

test("set up folder sync, run it, take another device's changes, answer the guard, and see failures", () =>
  withHome({}, async ({ start, home }) => {
    const K = join(home.root, "K");
    const H = join(home.root, "H");
    const B = join(home.root, "B");
    for (const d of [K, H, B]) mkdirSync(d, { recursive: true });
    for (let i = 0; i < 500; i++) writeFileSync(join(K, `n${String(i).padStart(3, "0")}.md`), `# Note ${i}\n\nText ${i}.\n`);

    let s = await startWithKnowledgeBase(start, K);

    // Set up: step 1 is current; Google Drive needs a build with client values.
    await openSyncPage(s);
    assert.equal(await stepState(s, 1), "current");
    const drive = await s.execute(() => {
      const b = document.querySelector('[role=radiogroup][aria-label="Where to sync"] [role=radio]');
      return { disabled: b.disabled, text: b.textContent };
    });
    assert.deepEqual(drive, { disabled: true, text: "Google DriveNot available in this build" });
    await shot(s, "sync-step1.png");
    assert.ok(await clickButton(s, "A synced folderDropbox, OneDrive, Google Drive for desktop or a NAS"));
    await s.waitFor(() => document.querySelector("[data-testid=sync-folder]")?.textContent === "not chosen yet", { what: "step 2's folder row" });
    assert.ok(await clickButton(s, "Choose…"));
    await chooseInDialog("^Choose a folder$", H, "sync-dialog-stuck.png");
    await s.waitFor((h) => document.querySelector("[data-testid=sync-folder]")?.textContent === h, { what: "the chosen hub" }, H);
    assert.equal(await stepState(s, 2), "done");
    await s.execute(() => Array.from(document.querySelectorAll("[data-testid=sync-page] label.checkbox")).find((l) => l.textContent.includes("Knowledge Base")).querySelector("input").click());
    await s.waitFor(() => document.querySelector('[data-step="3"]')?.getAttribute("data-state") === "done", { what: "step 3 done" });
    await shot(s, "sync-steps-done.png");

    // Run: the whole folder goes up.
    assert.ok(await clickButton(s, "Sync now"));
    await s.waitFor(() => document.querySelector("[data-testid=sync-status]")?.textContent === "↑500", { what: "the run's outcome", ms: 120000 });
    const hub = join(H, "velmor", "kb");
    assert.deepEqual(tree(hub), tree(K));
    await shot(s, "sync-run-done.png");

    // The knowledge-base card names where it syncs.
    await showKnowledgeBasePlugin(s);
    await s.waitFor(() => !!document.querySelector("[data-testid=kb-sync-card]"), { what: "the knowledge-base page's Sync card" });
    assert.equal(await s.execute(() => document.querySelector("[data-testid=syncs-with]").textContent), hub);
    await openSyncPage(s);

    // Another device edits one note and adds one.
    let end = await laptopSync(s, B, hub);
    assert.equal(end[0], "sync:done", JSON.stringify(end));
    writeFileSync(join(B, "n001.md"), "# Note 1\n\nEdited on the laptop.\n");
    writeFileSync(join(B, "new.md"), "# New\n");
    end = await laptopSync(s, B, hub);
    assert.equal(end[1].report.uploaded, 2);
    assert.ok(await clickButton(s, "Sync now"));
    await s.waitFor(() => document.querySelector("[data-testid=sync-status]")?.textContent === "↓2", { what: "the other device's changes", ms: 60000 });
    assert.equal(readFileSync(join(K, "n001.md"), "utf8"), "# Note 1\n\nEdited on the laptop.\n");
    assert.equal(readFileSync(join(K, "new.md"), "utf8"), "# New\n");

    // The guard: the laptop removes 300 notes (its own run allowed to).
    for (let i = 100; i < 400; i++) rmSync(join(B, `n${String(i).padStart(3, "0")}.md`));
    end = await laptopSync(s, B, hub, { allowMassDelete: true });
    assert.equal(end[0], "sync:done", JSON.stringify(end));
    assert.ok(await clickButton(s, "Sync now"));
    await s.waitFor(() => !!document.querySelector('[aria-labelledby="sync-guard-heading"]'), { what: "the guard's question", ms: 60000 });
    const question = await s.execute(() => document.querySelector('[aria-labelledby="sync-guard-heading"]').textContent);
    assert.match(question, /It was about to remove 300 of 501 files on this device\./);
    assert.equal(await s.execute(() => document.activeElement?.textContent), "Put them back");
    // The question alone tells of the stop: no error line repeats it behind the dialog.
    assert.equal(await s.execute(() => document.querySelector(".sync-status.error")?.textContent ?? null), null);
    await shot(s, "sync-guard.png");
    assert.ok(await clickButton(s, "Not now"));
    await s.waitFor(() => !document.querySelector('[aria-labelledby="sync-guard-heading"]'), { what: "the question to close" });
    assert.ok(await clickButton(s, "Sync now"));
    await s.waitFor(() => !!document.querySelector('[aria-labelledby="sync-guard-heading"]'), { what: "the question again", ms: 60000 });
    await keys("Return");
    await s.waitFor(() => /^↑300/.test(document.querySelector("[data-testid=sync-status]")?.textContent ?? ""), { what: "the notes put back", ms: 60000 });
    assert.equal(Object.keys(tree(K)).length, 501);
    assert.equal(Object.keys(tree(hub)).length, 501);

    // Failures: the hub moved away after a sync.
    renameSync(H, `${H}-moved`);
    assert.ok(await clickButton(s, "Sync now"));
    await s.waitFor(() => /^Error: The sync folder was not found: /.test(document.querySelector("[data-testid=sync-status]")?.textContent ?? ""), {
      what: "the missing hub's error",
      ms: 60000,
    });
    assert.match(await s.execute(() => document.querySelector("[data-testid=status]").textContent), /^Sync failed: The sync folder was not found: /);
    await shot(s, "sync-failure.png");
    renameSync(`${H}-moved`, H);

    // A hub inside the knowledge base: the reason shows, both checkboxes are off, and no run is tried.
    const diagBefore = await s.invoke("read_sync_diag", {});
    const inside = join(K, "hub");
    mkdirSync(inside);
    assert.ok(await clickButton(s, "Choose…"));
    await chooseInDialog("^Choose a folder$", inside, "sync-dialog-stuck.png");
    await s.waitFor(() => /The sync folder is inside the Knowledge Base folder/.test(document.querySelector("[data-testid=sync-page]")?.textContent ?? ""), {
      what: "the overlap's reason",
    });
    assert.equal(await s.execute(() => document.querySelector("[data-testid=sync-page] label.checkbox input").disabled), true);
    assert.equal(await s.execute(() => Array.from(document.querySelectorAll("button")).some((b) => b.textContent === "Sync now")), false);
    assert.equal(await s.invoke("read_sync_diag", {}), diagBefore);
    await shot(s, "sync-overlap.png");
  }));
