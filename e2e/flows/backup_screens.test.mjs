// Backups as a user sets them up and brings them back in the real window:
// the Backup & Restore page, the folder chooser, a password kept in the
// private keyring the suite runs, "Back up now" and rotation, a sealed file
// opened by a reader that is not ours, restores with a wrong and a right
// password, "Reload now" and "Later", and the failures a user can meet.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, repo, saveArtifact, withHome } from "../lib/app.mjs";
import { chooseInDialog, keys, recordStatuses, statusShown } from "../lib/desktop.mjs";
import { clearKeyring, keyringItems } from "../lib/keyring.mjs";
import { test } from "../lib/order.mjs";
import { clickButton, openSettings } from "../lib/settings.mjs";
import { until } from "../lib/until.mjs";
import { Keys } from "../lib/webdriver.mjs";

const shot = async (s, name) => saveArtifact(name, await s.screenshot());
const WRONG = "Wrong password, or the backup file has been altered.";
const KIND = "velmor.autobackup.passphrase";

/** The automatic-backup password the suite's keyring holds ("" for none), under the program's own schema. */
function keyringPassword() {
  const items = keyringItems(KIND);
  assert.ok(items.length <= 1, "one item at most");
  if (items[0]) assert.equal(items[0].schema, "app.velmor.Velmor");
  return items[0]?.secret ?? "";
}

/** Files below `root` whose bytes hold `text`. */
function filesHolding(root, text) {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (e.isFile() && readFileSync(path).includes(text)) found.push(path);
    }
  };
  walk(root);
  return found;
}

const backups = (folder) => readdirSync(folder).filter((n) => n.startsWith("velmor-backup-")).sort();

/** A sealed backup opened without the program: its entries and manifest. */
function readSealed(path, password) {
  return JSON.parse(execFileSync("python3", [join(repo, "e2e", "lib", "read_sealed_backup.py"), path, password], { encoding: "utf8" }));
}

const tabNames = (s) => s.execute(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent));

/** Ticks or unticks the settings switch labelled `label`, as a click on it does. */
const toggle = (s, label) =>
  s.execute((l) => {
    const input = Array.from(document.querySelectorAll("label.settings-toggle")).find((x) => x.textContent === l)?.querySelector("input");
    input?.click();
    return !!input;
  }, label);

/** Types into the field of the open question and confirms it with Enter. */
async function answerPrompt(s, text) {
  await s.waitFor(() => !!document.querySelector("#velmor-prompt-input"), "the password question");
  await s.type(await s.find("#velmor-prompt-input"), text + Keys.ENTER);
  await s.waitFor(() => !document.querySelector("#velmor-prompt-input"), "the question to close");
}

/** Opens the Backup & Restore page and waits for its list (or its folder row). */
async function openBackupPage(s) {
  await openSettings(s, "Backup & Restore");
  await s.waitFor(() => !!document.querySelector(".backup-auto"), "the Backup & Restore page");
}

/** The theme the window shows, as the status bar names it. */
const themeShown = (s) => s.execute(() => document.querySelector('[aria-label="Cycle color theme"]')?.textContent);

test("set up automatic backups, back up, open the file without Velmor, keep the newest 3, and restore it", () =>
  withHome({ failureShot: "backup-screens-failed.png" }, async ({ start, home }) => {
    clearKeyring(KIND);
    const B = join(home.root, "B");
    mkdirSync(B);
    const notes = ["a.md", "b.md"].map((n) => join(home.root, n));
    for (const n of notes) writeFileSync(n, `# ${n}\n`);

    let s = await start();
    await handOver(home, ...notes);
    await s.waitFor(() => document.querySelectorAll("[role=tab]").length === 3, "both notes open");

    // Set up: a folder, keep 3, a password.
    await openBackupPage(s);
    assert.ok(await toggle(s, "Back up automatically, once a day"));
    await s.waitFor(() => document.body.textContent.includes("Choose a folder. Nothing is backed up until you do."), "the folder warning");
    assert.ok(await clickButton(s, "Choose…"));
    await chooseInDialog("^Choose a folder$", B, "backup-dialog-stuck.png");
    await s.waitFor((b) => document.querySelector(".backup-auto code")?.textContent === b, "the chosen folder", B);
    const keep = await s.find('input[aria-label="Keep the newest"]');
    await s.click(keep);
    await s.type(keep, Keys.CONTROL + "a" + Keys.CONTROL + "3");
    await s.waitFor(() => localStorage.getItem("velmor.autobackup.keep") === "3", "keep 3 stored");
    assert.ok(await toggle(s, "Protect them with a password"));
    await s.waitFor(() => document.body.textContent.includes("Type a password or press Random. Nothing is backed up until you do."), "the empty-password warning");
    await s.execute(() => document.querySelector('input[aria-label="Automatic backup password"]').scrollIntoView({ block: "center" }));
    await shot(s, "backup-page-protection.png");
    assert.ok(await clickButton(s, "Random"));
    const password = await s.waitFor(() => {
      const v = document.querySelector('input[aria-label="Automatic backup password"]')?.value;
      return v && v.length === 32 ? v : null;
    }, "a random password");
    await until(() => keyringPassword() === password, "the keyring to hold the password");
    assert.deepEqual(filesHolding(home.root, password), [], "no file of the home holds the password");
    await s.execute(() => document.querySelector('input[aria-label="Automatic backup password"]').scrollIntoView({ block: "center" }));
    await shot(s, "backup-page.png");

    // Back up: a sealed file, read by a reader that is not ours.
    assert.ok(await clickButton(s, "Back up now"));
    await s.waitFor(() => document.querySelector(".backup-chip")?.textContent === "✓ Backed up", "✓ Backed up");
    await s.waitFor(() => document.querySelector(".backup-row .backup-tag")?.textContent === "password", "a row tagged password");
    const [first] = backups(B);
    assert.match(first, /^velmor-backup-\d{8}-\d{6}\.velmor$/);
    const opened = readSealed(join(B, first), password);
    assert.deepEqual(opened.entries, ["velmor-backup.json"]);
    const manifest = JSON.parse(opened.manifest);
    assert.equal(manifest.scope, "full");
    assert.equal(manifest.prefs["velmor.theme"], "clean");
    assert.ok(!("velmor.autobackup.passphrase" in manifest.prefs) && !("velmor.autobackup.lastDate" in manifest.prefs));
    assert.deepEqual(
      manifest.session.tabs.map((t) => t.path).filter(Boolean),
      notes,
    );

    // Three more runs, each in a second of its own, leave the newest 3.
    for (let run = 0; run < 3; run++) {
      const before = backups(B);
      const stamp = before.at(-1).slice(14, 29);
      await until(() => {
        const d = new Date();
        const two = (n) => String(n).padStart(2, "0");
        return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}` !== stamp;
      }, "the next second");
      assert.ok(await clickButton(s, "Back up now"));
      await until(() => backups(B).at(-1) !== before.at(-1), "the next backup");
      await s.waitFor(() => document.querySelector(".backup-chip")?.textContent === "✓ Backed up", "✓ Backed up");
    }
    await until(() => backups(B).length === 3, "three backups kept");
    const newest = backups(B).at(-1);
    assert.ok(!("velmor.autobackup.lastDate" in JSON.parse(readSealed(join(B, newest), password).manifest).prefs));

    // Change the theme and close a tab, then restore the newest backup.
    await keys("Escape");
    await s.waitFor(() => !document.querySelector('[role=dialog][aria-label="Settings"]'), "the settings to close");
    await s.click(await s.find('[aria-label="Cycle color theme"]'));
    await s.waitFor(() => localStorage.getItem("velmor.theme") === "warm", "the warm theme");
    await keys("ctrl+w");
    await s.waitFor(() => document.querySelectorAll("[role=tab]").length === 2, "a tab closed");
    await recordStatuses(s);

    const restoreNewest = async () => {
      await openBackupPage(s);
      await s.waitFor((n) => document.querySelector(".backup-row .backup-date")?.title === n, "the newest row first", newest);
      await s.click(await s.find(".backup-row button"));
    };
    await restoreNewest();
    await answerPrompt(s, "not the password");
    await statusShown(s, "Opening the backup…");
    await statusShown(s, WRONG);
    assert.equal(await s.execute(() => !!document.querySelector(".error-box")), false);

    await s.click(await s.find(".backup-row button"));
    await answerPrompt(s, password);
    await s.waitFor(() => document.querySelector(".prompt-label")?.textContent === "What do you want to restore?", "the choice");
    await shot(s, "backup-restore-choice.png");
    assert.deepEqual(
      await s.execute(() => Array.from(document.querySelectorAll(".prompt-item span")).map((x) => x.textContent)),
      ["Settings", "Open tabs and unsaved notes"],
    );
    assert.ok(await clickButton(s, "Restore"));
    await s.waitFor(() => !!document.querySelector(".restore-summary"), "the summary");
    await shot(s, "backup-restore-summary.png");
    assert.ok(await clickButton(s, "Reload now"));
    await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop" && !document.querySelector(".restore-summary"), "the reloaded window");
    assert.equal(await themeShown(s), "Clean");
    await until(async () => (await tabNames(s)).filter((n) => n !== "Untitled.md").join() === "a.md,b.md", "the restored tabs");

    // "Later": the restored session is the one the next start finds.
    await s.click(await s.find('[aria-label="Cycle color theme"]'));
    await keys("ctrl+w");
    await s.waitFor(() => document.querySelectorAll("[role=tab]").length === 2, "a tab closed");
    await restoreNewest();
    await answerPrompt(s, password);
    await s.waitFor(() => document.querySelector(".prompt-label")?.textContent === "What do you want to restore?", "the choice");
    assert.ok(await clickButton(s, "Restore"));
    await s.waitFor(() => !!document.querySelector(".restore-summary"), "the summary");
    assert.ok(await clickButton(s, "Later"));
    const c = join(home.root, "c.md");
    writeFileSync(c, "# c\n");
    await handOver(home, c);
    await s.waitFor(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).some((t) => t.textContent === "c.md"), "c.md open");
    s = await start();
    await until(async () => (await tabNames(s)).filter((n) => n !== "Untitled.md").join() === "a.md,b.md", "the restored tabs at the next start");
    assert.equal(await themeShown(s), "Clean");
  }));

/** A session bus with no services on it, for a start that finds no keyring; ended by the returned function. */
function bareBus() {
  const daemon = spawn("dbus-daemon", ["--config-file", join(repo, "tests", "keyring", "session.conf"), "--print-address=1", "--nofork"], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  daemon.stdout.on("data", (d) => (out += d));
  return {
    address: until(() => out.includes("\n") && out.trim(), "the bare bus's address"),
    end: () => daemon.kill("SIGTERM"),
  };
}

test("sealed automatic backups without a keyring fail with the keyring's message and write nothing", () =>
  withHome({ failureShot: "backup-no-keyring-failed.png" }, async ({ start, stop, home }) => {
    const B = join(home.root, "B");
    mkdirSync(B);
    let s = await start();
    await s.execute((b) => {
      localStorage.setItem("velmor.autobackup.enabled", "true");
      localStorage.setItem("velmor.autobackup.folder", b);
      localStorage.setItem("velmor.autobackup.encrypt", "true");
    }, B);
    const bus = bareBus();
    try {
      home.env.DBUS_SESSION_BUS_ADDRESS = await bus.address;
      s = await start();
      // The start's own run fails: no keyring answers on this bus.
      const chip = await s.waitFor(() => document.querySelector("button.backup-chip-error")?.textContent, "the failed chip");
      assert.equal(chip, "⚠ Backup failed");
      await s.click(await s.find("button.backup-chip-error"));
      const message = await s.waitFor(() => document.querySelector(".error-box textarea")?.value, "the error box");
      assert.match(message, /secrets|Secret Service|keyring/i);
      assert.doesNotMatch(message, /no password is stored/);
      await shot(s, "backup-chip-error.png");
      assert.deepEqual(readdirSync(B), []);
    } finally {
      await stop();
      delete home.env.DBUS_SESSION_BUS_ADDRESS;
      bus.end();
    }
  }));

test("an older sealed settings file with a wrong password, and a knowledge base into a folder that is not empty", () =>
  withHome({ failureShot: "backup-failures-failed.png" }, async ({ start, home }) => {
    const s = await start();
    await recordStatuses(s);

    // An older settings file: the envelope, with the text that has no full stop.
    const settings = JSON.stringify({ app: "velmor", kind: "velmor-config-backup", version: 1, prefs: { "velmor.theme": "nord" } });
    const envelope = await s.invoke("backup_encrypt", { plaintext: settings, password: "right" });
    const old = join(home.root, "settings.json");
    writeFileSync(old, envelope);
    await openBackupPage(s);
    assert.ok(await clickButton(s, "Restore from a file…"));
    await chooseInDialog("^Open$", old, "backup-open-stuck.png");
    await answerPrompt(s, "wrong");
    await statusShown(s, WRONG.slice(0, -1));
    assert.equal(await s.execute(() => localStorage.getItem("velmor.theme")), "clean");

    // A full backup with a knowledge base, restored into a folder that holds a file.
    const K = join(home.root, "K");
    mkdirSync(K);
    writeFileSync(join(K, "n.md"), "# n\n");
    const manifest = JSON.stringify({ app: "velmor", kind: "velmor-config-backup", version: 1, scope: "settings", prefs: { "velmor.theme": "nord" } });
    const file = join(home.root, "with-kb.zip");
    await s.invoke("backup_write", { target: file, manifest, kbRoot: K, password: null, keep: null });
    const full = join(home.root, "full");
    mkdirSync(full);
    writeFileSync(join(full, "mine.md"), "mine\n");
    assert.ok(await clickButton(s, "Restore from a file…"));
    await chooseInDialog("^Open$", file, "backup-open-stuck.png");
    await s.waitFor(() => document.querySelector(".prompt-label")?.textContent === "What do you want to restore?", "the choice");
    assert.ok(await clickButton(s, "Restore"));
    await chooseInDialog("^Choose an empty folder for the Knowledge Base$", full, "backup-kb-folder-stuck.png");
    await statusShown(s, "Restore failed");
    const box = await s.waitFor(() => document.querySelector(".error-box textarea")?.value, "the error box");
    assert.ok(box.length > 0);
    assert.equal(await s.execute(() => localStorage.getItem("velmor.theme")), "clean");
    assert.deepEqual(readdirSync(full), ["mine.md"]);
  }));
