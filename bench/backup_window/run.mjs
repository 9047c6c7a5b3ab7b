#!/usr/bin/env node
// Backups in the real window, on the 10,000-note corpus of bench/kb_corpus.hpp
// as the knowledge base, sealed with a password from the keyring:
//   - "Back up now" to "✓ Backed up", beside `backup_write` called alone
//     through the bridge with the same folder and password (goal: within
//     1.1×), and the longest frame while WebDriver types into the page
//     meanwhile (goal: none over 16 ms), beside the longest frame of as
//     many keys typed with no backup running;
//   - a restore with the knowledge base, from the password to the choice and
//     from the chosen folder to the adoption question, beside `backup_read`
//     plus `backup_restore_kb` alone (goal: within 1.1×);
//   - 32 keys typed into the automatic-backup password field: the longest
//     wait from a key's input to the next frame (goal: 16 ms), and from the
//     last key until the keyring holds the whole value (goal: 200 ms); beside
//     it, the same keys into a bare field of the same window, dialog closed.
//
//   scripts/with-display.sh node bench/backup_window/run.mjs [--binary PATH]
//
// Runs under scripts/with-display.sh, whose private keyring it uses. The
// corpus is made by target/release/kb_search (or bench/backup_write corpus)
// the first time it runs. The figures are also written to
// bench/results/backup_window.json.

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, repo } from "../../e2e/lib/app.mjs";
import { chooseInDialog } from "../../e2e/lib/desktop.mjs";
import { clearKeyring, keyringItems } from "../../e2e/lib/keyring.mjs";
import { until } from "../../e2e/lib/until.mjs";
import { Keys } from "../../e2e/lib/webdriver.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";

const program = pickProgram();
const CORPUS = process.env.VELMOR_BENCH_CORPUS || "/tmp/velmor-bench-corpus";
if (!existsSync(join(CORPUS, `.complete-10000-${50 * 1024}`))) {
  throw new Error(`No complete corpus in ${CORPUS}: run target/release/kb_search once (it makes it), then this again.`);
}
const ROUNDS = Number(process.env.BACKUP_WINDOW_ROUNDS || 3);
const PASSWORD = "bench-window-password-0123456789";
const KIND = "velmor.autobackup.passphrase";
const valueOf = (r) => {
  if (!r.ok) throw new Error(r.error);
  return r.value;
};
const keyring = () => keyringItems(KIND)[0]?.secret ?? "";
const load = () => execFileSync("uptime", { encoding: "utf8" }).trim().replace(/.*load average: /, "");

/** Every frame's time from now on, and the longest gap between two of them in a span. */
function recordFrames(s) {
  return s.execute(() => {
    window.__frames = [];
    const tick = (t) => {
      window.__frames.push(t);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__worstFrame = (from, to) => {
      const ts = window.__frames.filter((t) => t >= from && t <= to);
      return ts.slice(1).reduce((worst, t, i) => Math.max(worst, t - ts[i]), 0);
    };
    // When each watched text first showed, page time.
    window.__seen = {};
    new MutationObserver(() => {
      const t = performance.now();
      const status = document.querySelector("[data-testid=status]")?.textContent;
      const label = document.querySelector(".prompt-label")?.textContent;
      for (const text of [status, label, document.querySelector(".backup-chip")?.textContent]) {
        if (text && !(text in window.__seen)) window.__seen[text] = t;
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

const clickText = (s, text) =>
  s.execute((t) => {
    const b = Array.from(document.querySelectorAll("button")).find((x) => x.textContent.trim() === t && !x.disabled);
    b?.click();
    return !!b;
  }, text);

const home = makeHome();
const B = join(home.root, "B");
mkdirSync(B);
const results = { program: describeProgram(program), rounds: ROUNDS };
let app;
try {
  // The settings, in a first start: the corpus as the knowledge base, sealed
  // automatic backups into B, today's run counted as done.
  app = await launchProgram(home, program);
  await app.session.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await app.session.invoke("autobackup_password_set", { password: PASSWORD });
  await app.session.execute(
    (k, b) => {
      const d = new Date();
      const two = (n) => String(n).padStart(2, "0");
      localStorage.setItem("velmor.kb.root", k);
      localStorage.setItem("velmor.sync.autoSync", "false");
      localStorage.setItem("velmor.autobackup.enabled", "true");
      localStorage.setItem("velmor.autobackup.folder", b);
      localStorage.setItem("velmor.autobackup.keep", "90");
      localStorage.setItem("velmor.autobackup.encrypt", "true");
      localStorage.setItem("velmor.autobackup.lastDate", `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`);
    },
    CORPUS,
    B,
  );
  await app.close();
  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 600000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });
  await recordFrames(s);
  await s.execute(() => window.__velmorOpenSettings());
  await s.waitFor(() => !!document.querySelector('[role=dialog][aria-label="Settings"]'), { what: "settings" });
  await s.execute(() => Array.from(document.querySelectorAll(".settings-nav button")).find((b) => b.textContent === "Backup & Restore").click());
  await s.waitFor(() => !!document.querySelector(".backup-auto"), { what: "the backup page" });
  // A field to type into while backups run: the manual backup's password.
  await s.execute(() => Array.from(document.querySelectorAll("label.settings-toggle")).find((l) => l.textContent === "Protect it with a password").querySelector("input").click());
  await s.waitFor(() => !!document.querySelector('input[aria-label="Backup password"]'), { what: "the backup password field" });
  const typing = await s.find('input[aria-label="Backup password"]');

  // The peer of the frames: as many keys into the same field with no backup
  // running, what typing alone costs on this display at this load.
  const idleTyping = [];
  for (let round = 0; round < ROUNDS; round++) {
    const from = await s.execute(() => performance.now());
    for (let i = 0; i < 40; i++) await s.type(typing, "x");
    idleTyping.push(await s.execute((from) => window.__worstFrame(from, performance.now()), from));
  }
  console.log(`typing with no backup: worst frame ${Math.max(...idleTyping).toFixed(1)} ms over ${ROUNDS} × 40 keys (load ${load()})`);

  // 1. "Back up now" against backup_write alone.
  const page = [];
  const alone = [];
  const worstWhileTyping = [];
  for (let round = 0; round < ROUNDS; round++) {
    const t0 = await s.execute(() => {
      window.__seen = {};
      const t = performance.now();
      Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Back up now").click();
      return t;
    });
    // Types while the run goes on, as long as it does.
    let typed = 0;
    let moving = 0;
    for (;;) {
      const state = await s.execute(() => ("✓ Backed up" in window.__seen ? "done" : document.querySelector(".backup-chip-error") ? document.querySelector("[data-testid=status]").textContent : null));
      if (state === "done") break;
      if (state) {
        await s.execute(() => document.querySelector(".backup-chip-error").click());
        const why = await s.waitFor(() => document.querySelector(".error-box textarea")?.value, { what: "the error box" });
        throw new Error(`the backup failed: ${why}`);
      }
      await s.type(typing, "x");
      typed++;
      // Anything that moves on the page makes every frame a whole window's.
      moving = Math.max(moving, await s.execute(() => document.getAnimations().length));
    }
    const r = await s.execute((from) => ({ ms: window.__seen["✓ Backed up"] - from, worst: window.__worstFrame(from, window.__seen["✓ Backed up"]) }), t0);
    page.push(r.ms);
    worstWhileTyping.push({ worst: r.worst, typed });
    const target = join(B, `alone-${round}.velmor`);
    const a = valueOf(
      await s.executeAsync(
        async (target, kbRoot, password) => {
          const manifest = JSON.stringify({ app: "velmor", kind: "velmor-config-backup", version: 1, prefs: {} }, null, 2);
          const t = performance.now();
          await window.__VELMOR_IPC__.invoke("backup_write", { target, manifest, kbRoot, password, keep: null });
          return performance.now() - t;
        },
        target,
        CORPUS,
        PASSWORD,
      ),
    );
    alone.push(a);
    rmSync(target, { force: true });
    console.log(`round ${round + 1}: Back up now ${page.at(-1).toFixed(0)} ms, backup_write alone ${a.toFixed(0)} ms, worst frame ${r.worst.toFixed(1)} ms over ${typed} keys, ${moving} animations running (load ${load()})`);
  }
  results.backupNow = { pageMs: median(page), aloneMs: median(alone), ratio: median(page) / median(alone), worstFrameMs: Math.max(...worstWhileTyping.map((w) => w.worst)), worstFrameNoBackupMs: Math.max(...idleTyping), load: load() };

  // 2. A restore with the knowledge base against backup_read + backup_restore_kb alone.
  const sealed = readdirSync(B).filter((n) => n.endsWith(".velmor")).sort().at(-1);
  const restorePage = [];
  const restoreAlone = [];
  for (let round = 0; round < ROUNDS; round++) {
    const into = join(home.root, `restored-${round}`);
    await s.execute(() => (window.__seen = {}));
    await s.execute((name) => Array.from(document.querySelectorAll(".backup-row")).find((r) => r.querySelector(".backup-date").title === name).querySelector("button").click(), sealed);
    await s.waitFor(() => !!document.querySelector("#velmor-prompt-input"), { what: "the password question" });
    await s.type(await s.find("#velmor-prompt-input"), PASSWORD + Keys.ENTER);
    await s.waitFor(() => "What do you want to restore?" in window.__seen, { what: "the choice", ms: 600000 });
    // Only the knowledge base.
    await s.execute(() => {
      for (const item of document.querySelectorAll(".prompt-item")) {
        if (!item.textContent.startsWith("Knowledge Base")) item.querySelector("input").click();
      }
    });
    await clickText(s, "Restore");
    await chooseInDialog("^Choose an empty folder for the Knowledge Base$", into, "bench-backup-folder-stuck.png");
    await s.waitFor(() => Object.keys(window.__seen).some((t) => t.startsWith("Restored ")), { what: "the adoption question", ms: 600000 });
    const ms = await s.execute(() => {
      const seen = window.__seen;
      const restored = Object.keys(seen).find((t) => t.startsWith("Restored "));
      return seen["What do you want to restore?"] - seen["Opening the backup…"] + (seen[restored] - seen["Restoring the Knowledge Base…"]);
    });
    await clickText(s, "Cancel");
    await s.waitFor(() => !!document.querySelector(".restore-summary"), { what: "the summary" });
    await clickText(s, "Done");
    restorePage.push(ms);
    rmSync(into, { recursive: true, force: true });
    const a = valueOf(
      await s.executeAsync(
        async (path, password, target) => {
          const t = performance.now();
          await window.__VELMOR_IPC__.invoke("backup_read", { path, password });
          await window.__VELMOR_IPC__.invoke("backup_restore_kb", { path, password, target });
          return performance.now() - t;
        },
        join(B, sealed),
        PASSWORD,
        into,
      ),
    );
    restoreAlone.push(a);
    rmSync(into, { recursive: true, force: true });
    console.log(`round ${round + 1}: restore to the summary ${ms.toFixed(0)} ms, backup_read + backup_restore_kb alone ${a.toFixed(0)} ms (load ${load()})`);
  }
  results.restore = { pageMs: median(restorePage), aloneMs: median(restoreAlone), ratio: median(restorePage) / median(restoreAlone), load: load() };

  // 3. 32 keys in the automatic-backup password field.
  const field = await s.find('input[aria-label="Automatic backup password"]');
  await s.execute(() => {
    const input = document.querySelector('input[aria-label="Automatic backup password"]');
    window.__keyPaints = [];
    input.addEventListener("input", () => {
      const t = performance.now();
      requestAnimationFrame(() => window.__keyPaints.push(performance.now() - t));
    });
  });
  await s.click(field);
  await s.type(field, Keys.CONTROL + "a" + Keys.CONTROL + "\uE003");
  await until(() => keyring() === "", "the keyring emptied");
  const typedValue = "k".repeat(16) + "K".repeat(16);
  await s.execute(() => (window.__keyPaints = []));
  await s.type(field, typedValue);
  const lastKey = Date.now();
  await until(() => keyring() === typedValue, { what: "the keyring to hold the typed password", ms: 30000 });
  const keyringMs = Date.now() - lastKey;
  const paints = await s.execute(() => window.__keyPaints);
  // The peer: the same keys into a bare field of the same window with the
  // dialog closed, what a key costs on this display at this load.
  await s.execute(() => document.querySelector('.settings-header [aria-label="Close"]').click());
  await s.waitFor(() => !document.querySelector('[role=dialog][aria-label="Settings"]'), { what: "the dialog to close" });
  await s.execute(() => {
    const input = document.createElement("input");
    input.id = "bench-bare-field";
    input.style.cssText = "position: fixed; top: 8px; left: 8px; z-index: 1000";
    document.body.append(input);
    input.addEventListener("input", () => {
      const t = performance.now();
      requestAnimationFrame(() => window.__keyPaints.push(performance.now() - t));
    });
  });
  const bare = await s.find("#bench-bare-field");
  await s.click(bare);
  await s.execute(() => (window.__keyPaints = []));
  await s.type(bare, typedValue);
  await s.executeAsync(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const barePaints = await s.execute(() => window.__keyPaints);
  results.passwordField = {
    keys: paints.length,
    worstKeyToPaintMs: Math.max(...paints),
    medianKeyToPaintMs: median(paints),
    keyringMs,
    bareField: { keys: barePaints.length, worstKeyToPaintMs: Math.max(...barePaints), medianKeyToPaintMs: median(barePaints) },
    load: load(),
  };
  console.log(
    `password field: key to frame median ${median(paints).toFixed(0)} ms, worst ${Math.max(...paints).toFixed(0)} ms; a bare field, dialog closed: median ${median(barePaints).toFixed(0)} ms, worst ${Math.max(...barePaints).toFixed(0)} ms; keyring ${keyringMs} ms after the last key (load ${load()})`,
  );

  console.log(JSON.stringify(results, null, 2));
  mkdirSync(join(repo, "bench", "results"), { recursive: true });
  writeFileSync(join(repo, "bench", "results", "backup_window.json"), JSON.stringify(results, null, 2) + "\n");
} finally {
  await app?.close();
  clearKeyring(KIND);
  await home.remove();
}
