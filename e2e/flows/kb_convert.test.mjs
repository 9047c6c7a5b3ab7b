// Older knowledge-base entries converted on more than one device, each with
// a private home of its own: two devices synced through one hub folder, one
// of them converting (sync, convert, sync) without being asked about the old
// names leaving the hub; and a third device converting a copy of the old
// folder on its own, in another time zone, then syncing without adding a
// second copy of any entry; a device that has not converted is asked before
// its old names go.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, makeHome, rootReady, saveArtifact } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { folderTree } from "../lib/folders.mjs";
import { openSettings, showKnowledgeBasePlugin } from "../lib/settings.mjs";

const ULID_NAME = /^[0-9A-HJKMNP-TV-Z]{26}\.md$/;

const tree = (root) => folderTree(root);

function put(path, text) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, text);
}

/** Three entries from before ids: one dated without an offset, one in sub/, one linking its sibling by an encoded name with a fragment. */
function oldFolder(root) {
  put(join(root, "Meeting notes.md"), "---\ntitle: Meeting notes\ntags: [work]\ncreated: 2024-05-01T09:30:00\n---\n## Agenda\n\nBudget first.\n");
  put(join(root, "sub", "Printer setup.md"), "---\ntitle: Printer setup\ncreated: 2024-03-02T08:00:00Z\n---\nHold the reset button.\n");
  put(join(root, "Index.md"), "---\ntitle: Index\ncreated: 2024-06-01\n---\nSee [the meeting](Meeting%20notes.md#agenda) first.\n");
}


// The settings each home was last given.
const seeded = new WeakMap();

/**
 * A device: its own home, its knowledge base and (with `hub`) folder sync to
 * that hub, set in a first launch and read by the second (a home that holds
 * them already starts once); runs only when asked.
 */
async function startDevice(home, { kb, device, hub }) {
  const settings = [kb, device, hub ?? null];
  if (seeded.get(home) !== JSON.stringify(settings)) await seed(home, settings);
  const app = await launch(home);
  await rootReady(app.session);
  return watchRuns(app);
}

async function seed(home, settings) {
  const app = await launch(home);
  try {
    await rootReady(app.session);
    await app.session.execute(
      (k, d, h) => {
        localStorage.setItem("velmor.kb.root", k);
        localStorage.setItem("velmor.sync.autoSync", "false");
        localStorage.setItem("velmor.sync.device", d);
        if (h) {
          localStorage.setItem("velmor.sync.hub.provider", "local");
          localStorage.setItem("velmor.sync.hub.localPath", h);
          localStorage.setItem("velmor.sync.kbSync", "true");
        }
      },
      ...settings,
    );
  } finally {
    await app.close();
  }
  seeded.set(home, JSON.stringify(settings));
}

async function watchRuns(app) {
  const s = app.session;
  // How each of the window's own sync runs ends, and whether the mass-delete question ever shows.
  await s.execute(() => {
    window.__kbRuns = [];
    for (const name of ["sync:done", "sync:error"]) {
      window.__VELMOR_IPC__.listen(name, (e) => e.payload?.module === "kb" && window.__kbRuns.push([e.event, e.payload]));
    }
    window.__guardSeen = false;
    new MutationObserver(() => {
      if (document.querySelector('[aria-labelledby="sync-guard-heading"]')) window.__guardSeen = true;
    }).observe(document.body, { childList: true, subtree: true });
  });
  return app;
}

/** "Sync now" in the knowledge-base panel; resolves to how the run ended. */
async function syncNow(s) {
  const before = await s.execute(() => window.__kbRuns.length);
  await s.execute(() => {
    if (!document.querySelector("[data-testid=kb-sidebar]")) document.querySelector('button[aria-label="Knowledge Base"]').click();
  });
  await s.waitFor(() => !!document.querySelector('.kb-sidebar button[title="Sync now"]:not([disabled])'), { what: "the panel's Sync button" });
  await s.execute(() => document.querySelector('.kb-sidebar button[title="Sync now"]').click());
  await s.waitFor((n) => window.__kbRuns.length > n, { what: "the sync run's end", ms: 60000 }, before);
  return s.execute(() => window.__kbRuns.at(-1));
}

/** The knowledge-base settings page's Convert button; resolves to the summary it shows. */
async function convert(s, count) {
  await openSettings(s);
  await showKnowledgeBasePlugin(s);
  const label = `Convert ${count} entries`;
  await s.waitFor((l) => Array.from(document.querySelectorAll("button")).some((b) => b.textContent === l), { what: `the button "${label}"`, ms: 15000 }, label);
  await s.execute((l) => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === l).click(), label);
  return s.waitFor(
    () => {
      const text = document.querySelector("[data-testid=kb-convert-message]")?.textContent ?? "";
      return text && !text.startsWith("Syncing, converting") ? text : null;
    },
    { what: "the conversion's summary", ms: 120000 },
  );
}

const names = (t) => Object.keys(t).sort();
const isNewName = (p) => ULID_NAME.test(p.split("/").at(-1));

test("converting on one synced device moves only new names to the hub; another device converting alone in another time zone adds no duplicate", async () => {
  const shared = mkdtempSync(join(tmpdir(), "velmor-kb-convert-"));
  const homes = { A: makeHome(), B: makeHome(), C: makeHome() };
  homes.C.env.TZ = "America/New_York";
  let app;
  try {
    const H = join(shared, "H");
    const hub = join(H, "velmor", "kb");
    const folders = { A: join(shared, "A"), B: join(shared, "B"), C: join(shared, "C") };
    mkdirSync(H);
    for (const d of ["A", "B", "C"]) oldFolder(folders[d]);

    // A and B both hold the old entries, synced to the hub.
    app = await startDevice(homes.A, { kb: folders.A, device: "Alpha", hub: H });
    let end = await syncNow(app.session);
    assert.equal(end[0], "sync:done", JSON.stringify(end));
    await app.close();
    app = await startDevice(homes.B, { kb: folders.B, device: "Bravo", hub: H });
    end = await syncNow(app.session);
    assert.equal(end[0], "sync:done", JSON.stringify(end));
    assert.deepEqual(names(tree(hub)), ["Index.md", "Meeting notes.md", "sub/Printer setup.md"]);
    await app.close();

    // A converts: sync, convert, sync, with no question about the old names leaving the hub.
    app = await startDevice(homes.A, { kb: folders.A, device: "Alpha", hub: H });
    let s = app.session;
    assert.equal(await convert(s, 3), "Converted 3 entries.");
    assert.equal(await s.execute(() => window.__guardSeen), false, "the mass-delete question never showed");
    saveArtifact("kb-convert-summary.png", await s.screenshot());
    const converted = tree(folders.A);
    assert.equal(names(converted).length, 3, JSON.stringify(names(converted)));
    assert.ok(names(converted).every(isNewName), JSON.stringify(names(converted)));
    assert.equal(names(converted).filter((p) => p.startsWith("sub/")).length, 1);
    const meeting = names(converted).find((p) => converted[p].includes("title: Meeting notes"));
    const index = names(converted).find((p) => converted[p].includes("title: Index"));
    assert.equal(converted[index].split("\n---\n")[1], `See [the meeting](${meeting}#agenda) first.\n`);
    assert.match(converted[meeting], new RegExp(`^---\\nid: ${meeting.replace(".md", "")}\\nschema: 2\\ntitle: Meeting notes\\n`));
    assert.deepEqual(tree(hub), converted, "the hub holds the new names only, with the converted texts");
    await app.close();

    // C: the old folder converted on its own (no sync), in New York, then synced.
    app = await startDevice(homes.C, { kb: folders.C, device: "Charlie" });
    s = app.session;
    assert.equal(await s.execute(() => Intl.DateTimeFormat().resolvedOptions().timeZone), "America/New_York");
    assert.equal(await convert(s, 3), "Converted 3 entries.");
    assert.deepEqual(tree(folders.C), converted, "the same names and texts as A's, in another time zone");
    await app.close();
    app = await startDevice(homes.C, { kb: folders.C, device: "Charlie", hub: H });
    s = app.session;
    end = await syncNow(s);
    assert.equal(end[0], "sync:done", JSON.stringify(end));
    assert.deepEqual(tree(hub), converted, "nothing added to the hub");
    assert.deepEqual(tree(folders.C), converted, "nothing added to C");
    await s.execute(() => {
      if (!document.querySelector("[data-testid=kb-sidebar]")) document.querySelector('button[aria-label="Knowledge Base"]').click();
    });
    await s.waitFor(() => document.querySelectorAll(".kb-row").length === 3 && !document.querySelector(".kb-versions-badge"), { what: "three entries, none twice" });
    saveArtifact("kb-convert-third-device.png", await s.screenshot());
    await app.close();

    // B has not converted: its next sync sees every old name gone from the hub
    // and stops to ask; removing them is the answer that leaves it like the others.
    app = await startDevice(homes.B, { kb: folders.B, device: "Bravo", hub: H });
    s = app.session;
    await syncNow(s);
    await s.waitFor(() => !!document.querySelector('[aria-labelledby="sync-guard-heading"]'), { what: "the unconverted device's question", ms: 30000 });
    const question = await s.execute(() => document.querySelector('[aria-labelledby="sync-guard-heading"]').textContent);
    assert.match(question, /It was about to remove 3 of \d+ files on this device\./);
    saveArtifact("kb-convert-unconverted-device.png", await s.screenshot());
    const runs = await s.execute(() => window.__kbRuns.length);
    await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Remove them").click());
    await s.waitFor((n) => window.__kbRuns.length > n, { what: "the allowed run's end", ms: 60000 }, runs);
    assert.deepEqual(tree(folders.B), converted, "B ends with the new names only");
    assert.deepEqual(tree(hub), converted, "and the hub is unchanged");
  } finally {
    await app?.close();
    for (const h of Object.values(homes)) await h.remove();
    rmSync(shared, { recursive: true, force: true });
  }
});
