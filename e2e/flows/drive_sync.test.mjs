// The knowledge base synced with Google Drive as a new user sets it up in the
// real window, against the fake Google server as a process of its own and
// the flows' fake browser: connecting and cancelling on the Sync page, the
// first sync, another device's changes, the question before a mass
// deletion, an expired connection, a restart and disconnecting.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { saveArtifact, withHome } from "../lib/app.mjs";
import { startFakeGoogle, useFakeGoogle } from "../lib/fake_google.mjs";
import { folderTree } from "../lib/folders.mjs";
import { chooseInDialog, keys } from "../lib/desktop.mjs";
import { clearKeyring, keyringItems } from "../lib/keyring.mjs";
import { test } from "../lib/order.mjs";
import { clickButton, openSyncPage, showKnowledgeBasePlugin } from "../lib/settings.mjs";
import { until } from "../lib/until.mjs";

const TOKEN_LABEL = "Velmor: Google Drive connection";
const EXPIRED = "Your Google Drive connection has expired. Connect Google Drive again in Settings, Sync.";

const shot = async (s, name) => saveArtifact(name, await s.screenshot());

const text = (s, selector) => s.execute((q) => document.querySelector(q)?.textContent ?? null, selector);
const stepState = (s, n) => s.execute((k) => document.querySelector(`[data-step="${k}"]`)?.getAttribute("data-state"), n);
const waitText = (s, selector, want, what, ms = 60000) =>
  s.waitFor((q, w) => document.querySelector(q)?.textContent === w, { what, ms }, selector, want);

/** A run of another device ("Laptop") through the bridge, as module "laptop" so the window's own status stays its own. */
async function laptopSync(s, B, extra = {}) {
  const before = await s.execute(() => (window.__laptopEnds ??= []).length);
  await s.execute(() => {
    if (window.__laptopListening) return;
    window.__laptopListening = true;
    for (const name of ["sync:done", "sync:error"]) {
      window.__VELMOR_IPC__.listen(name, (e) => e.payload.module === "laptop" && window.__laptopEnds.push([e.event, e.payload]));
    }
  });
  await s.invoke("drive_sync", { module: "laptop", localRoot: B, driveFolder: "velmor/kb", device: "Laptop", hold: [], ...extra });
  await s.waitFor((n) => window.__laptopEnds.length > n, { what: "the laptop's run to end", ms: 120000 }, before);
  return s.execute(() => window.__laptopEnds.at(-1));
}

test("connect Google Drive on the Sync page and sync the knowledge base with velmor/kb", () =>
  withHome({ failureShot: "drive-failure.png" }, async ({ start, home }) => {
    const google = await startFakeGoogle();
    try {
      const seen = useFakeGoogle(home, google);
      const K = join(home.root, "K");
      const B = join(home.root, "B");
      for (const d of [K, B]) mkdirSync(d, { recursive: true });
      for (let i = 0; i < 500; i++) writeFileSync(join(K, `n${String(i).padStart(3, "0")}.md`), `# Note ${i}\n\nText ${i}.\n`);
      const kbFolder = async () => (await google.control("seed", { path: "velmor/kb", folder: true })).id;
      const driveFiles = async () => {
        const id = await kbFolder();
        const reply = await fetch(`${google.base}/__fake/inspect?folder=${encodeURIComponent(id)}`);
        const files = (await reply.json()).files;
        // The history and tombstones the engine keeps beside the notes stay; no lock or part file may.
        const kept = [".velmor-history.json", ".velmor-tombstones.json"];
        assert.deepEqual(Object.keys(files).filter((n) => (n.startsWith(".velmor-") && !kept.includes(n)) || n.endsWith(".part")), []);
        for (const n of kept) delete files[n];
        return files;
      };

      const first = await start();
      await first.execute(() => localStorage.setItem("velmor.sync.autoSync", "false"));
      let s = await start();

      // The knowledge base's folder, chosen in the system's dialog.
      await s.click(await s.find('button[aria-label="Knowledge Base"]'));
      await s.waitFor(() => !!document.querySelector("[data-testid=kb-sidebar]"), { what: "the knowledge-base panel" });
      await s.click(await s.find(".kb-empty button"));
      await chooseInDialog("^Choose a folder$", K, "drive-dialog-stuck.png");
      await s.waitFor(() => !!document.querySelector(".kb-search"), { what: "the panel with its folder" });
      assert.equal(await s.execute(() => localStorage.getItem("velmor.kb.root")), K);

      // Google Drive is offered in a build with client values.
      await openSyncPage(s);
      assert.ok(await clickButton(s, "Google DriveYour own Drive account"));
      await s.waitFor(() => !!document.querySelector("[data-testid=google-connect]"), { what: "step 2's Google row" });
      assert.equal(await text(s, '[data-step="2"] h3'), "2 Connect");
      assert.equal(await text(s, "[data-testid=google-status]"), "Not connected");
      assert.equal(await stepState(s, 2), "current");
      await shot(s, "drive-connect.png");

      // Cancel: the consent page shows and never sends the browser back.
      await google.control("consent", { answer: "wait" });
      assert.ok(await clickButton(s, "Connect…"));
      await s.waitFor(() => Array.from(document.querySelectorAll("button")).some((b) => b.textContent === "Cancel"), { what: "Waiting… and Cancel" });
      assert.equal(await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Waiting…")?.disabled), true);
      await until(() => existsSync(join(seen, "page.html")), "the browser to show the consent page");
      await shot(s, "drive-waiting.png");
      assert.ok(await clickButton(s, "Cancel"));
      await waitText(s, "[data-testid=google-message]", "Sign-in cancelled.", "the cancelled sign-in");
      assert.ok(await s.execute(() => Array.from(document.querySelectorAll("button")).some((b) => b.textContent === "Connect…" && !b.disabled)));
      await shot(s, "drive-cancelled.png");

      // Connect.
      await google.control("consent", { answer: "grant" });
      for (const f of ["page.html", "status"]) rmSync(join(seen, f), { force: true });
      assert.ok(await clickButton(s, "Connect…"));
      await waitText(s, "[data-testid=google-message]", "Connected to Google Drive ✓", "the connected message");
      await waitText(s, "[data-testid=google-account]", "Syncing with fake.user@example.com", "the account");
      assert.equal(await s.execute(() => document.querySelector("[data-testid=google-account] b").textContent), "fake.user@example.com");
      assert.equal(await stepState(s, 2), "done");
      await shot(s, "drive-connected.png");

      // First sync: the whole folder goes up, and nothing else is left there.
      await s.execute(() => Array.from(document.querySelectorAll("[data-testid=sync-page] label.checkbox")).find((l) => l.textContent.includes("Knowledge Base")).querySelector("input").click());
      await s.waitFor(() => document.querySelector('[data-step="3"]')?.getAttribute("data-state") === "done", { what: "step 3 done" });
      assert.ok(await clickButton(s, "Sync now"));
      await s.waitFor(() => ["Syncing…", "↑500"].includes(document.querySelector("[data-testid=sync-status]")?.textContent), { what: "the run to start" });
      await waitText(s, "[data-testid=sync-status]", "↑500", "the first run's outcome", 300000);
      const local = folderTree(K, "utf8");
      assert.deepEqual(await driveFiles(), local);
      await shot(s, "drive-first-sync.png");
      await showKnowledgeBasePlugin(s);
      await waitText(s, "[data-testid=syncs-with]", "Google Drive: velmor/kb", "the card's target");
      await openSyncPage(s);

      // Another device edits one note and adds one; another app edits a third.
      let end = await laptopSync(s, B);
      assert.equal(end[0], "sync:done", JSON.stringify(end));
      writeFileSync(join(B, "n001.md"), "# Note 1\n\nEdited on the laptop.\n");
      writeFileSync(join(B, "new.md"), "# New\n");
      end = await laptopSync(s, B);
      assert.equal(end[1].report.uploaded, 2, JSON.stringify(end));
      const [third] = (await (await fetch(`${google.base}/__fake/inspect`)).json()).items.filter((i) => i.name === "n002.md" && !i.trashed);
      await google.control("change", { id: third.id, content: "# Note 2\n\nEdited in another app.\n" });
      assert.ok(await clickButton(s, "Sync now"));
      await waitText(s, "[data-testid=sync-status]", "↓3", "the other changes", 120000);
      assert.equal(readFileSync(join(K, "n001.md"), "utf8"), "# Note 1\n\nEdited on the laptop.\n");
      assert.equal(readFileSync(join(K, "new.md"), "utf8"), "# New\n");
      assert.equal(readFileSync(join(K, "n002.md"), "utf8"), "# Note 2\n\nEdited in another app.\n");

      // The guard: the laptop removes 300 notes (its own run allowed to); they are put back.
      for (let i = 100; i < 400; i++) rmSync(join(B, `n${String(i).padStart(3, "0")}.md`));
      end = await laptopSync(s, B, { allowMassDelete: true });
      assert.equal(end[0], "sync:done", JSON.stringify(end));
      assert.ok(await clickButton(s, "Sync now"));
      await s.waitFor(() => !!document.querySelector('[aria-labelledby="sync-guard-heading"]'), { what: "the guard's question", ms: 120000 });
      assert.match(await text(s, '[aria-labelledby="sync-guard-heading"]'), /It was about to remove 300 of 501 files on this device\./);
      await shot(s, "drive-guard.png");
      await keys("Return");
      await s.waitFor(() => /^↑300/.test(document.querySelector("[data-testid=sync-status]")?.textContent ?? ""), { what: "the notes put back", ms: 300000 });
      assert.equal(Object.keys(await driveFiles()).length, 501);
      assert.deepEqual(await driveFiles(), folderTree(K, "utf8"));

      // Expiry: Drive refuses the access token and the sign-in server the refresh token.
      const stored = () => {
        const items = keyringItems("google-tokens");
        assert.ok(items.length <= 1, "more than one token item in the keyring");
        return items.length ? JSON.parse(items[0].secret) : null;
      };
      // The program refreshes by the stored expiry time: the record is put back
      // as the program keeps it (its schema name is one of the item's
      // attributes), with that time passed.
      const record = stored();
      await google.control("token", { token: record.accessToken, requests: 0 });
      const rewrite = spawnSync("secret-tool", ["store", "--label", TOKEN_LABEL, "xdg:schema", "app.velmor.Velmor", "kind", "google-tokens"], {
        input: JSON.stringify({ ...record, expiresAtMs: 1 }),
      });
      assert.equal(rewrite.status, 0, String(rewrite.stderr));
      assert.equal(stored().expiresAtMs, 1, "the record was not replaced");
      await google.control("script", {
        route: "oauth.token",
        steps: [{ status: 400, body: JSON.stringify({ error: "invalid_grant", error_description: "Token has been expired or revoked." }) }],
      });
      assert.ok(await clickButton(s, "Sync now"));
      await waitText(s, "[data-testid=status]", `Sync failed: ${EXPIRED}`, "the expired message in the status line", 120000);
      await waitText(s, "[data-testid=google-status]", "Not connected", "the page to show the connection gone");
      assert.ok(await s.execute(() => Array.from(document.querySelectorAll("button")).some((b) => b.textContent === "Connect…" && !b.disabled)));
      await shot(s, "drive-expired.png");
      for (const f of ["page.html", "status"]) rmSync(join(seen, f), { force: true });
      assert.ok(await clickButton(s, "Connect…"));
      await waitText(s, "[data-testid=google-message]", "Connected to Google Drive ✓", "connected again");

      // Restart: still connected, and the account known at once.
      s = await start();
      await openSyncPage(s);
      await s.waitFor(() => !!document.querySelector("[data-testid=google-connect]"), { what: "step 2's Google row after the restart" });
      await waitText(s, "[data-testid=google-account]", "Syncing with fake.user@example.com", "the cached account after the restart");
      assert.equal(await stepState(s, 2), "done");
      await shot(s, "drive-restarted.png");

      // Disconnect: the tokens, the change cursors and the cached account go, and no run reaches Drive.
      const cursors = () => spawnSync("find", [home.root, "-name", "drive-changes-*"], { encoding: "utf8" }).stdout.trim();
      assert.notEqual(cursors(), "", "a run kept its change cursor");
      assert.ok(await clickButton(s, "Disconnect"));
      await waitText(s, "[data-testid=google-message]", "Disconnected.", "the disconnected message");
      assert.equal(stored(), null, "the keyring still holds the tokens");
      assert.equal(cursors(), "");
      assert.equal(await s.execute(() => localStorage.getItem("velmor.sync.googleAccount")), null);
      await shot(s, "drive-disconnected.png");
      // The page offers no run now ("Finish step 2 first."); a run asked for
      // all the same (automatic sync, another module) ends before Google.
      assert.equal(await s.execute(() => Array.from(document.querySelectorAll("button")).some((b) => b.textContent === "Sync now")), false);
      await fetch(`${google.base}/__fake/requests`, { method: "DELETE" });
      end = await laptopSync(s, B);
      assert.deepEqual([end[0], end[1].message], ["sync:error", EXPIRED]);
      const sent = (await (await fetch(`${google.base}/__fake/inspect`)).json()).requests;
      assert.deepEqual(sent, [], "a run after disconnecting reached Google");
    } finally {
      clearKeyring("google-tokens");
      await google.stop();
    }
  }));
