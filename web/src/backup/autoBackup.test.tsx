import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, until, type Mounted } from "../ui/testing/render";
import { deferred } from "../base/testing/deferred";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import type { SessionDocument } from "../tabs/session";
import { createAutoBackupRunner, lastBackupLabel, NO_PASSWORD_MESSAGE, type BackupRunState } from "./autoBackup";
import { backupFileName, backupTarget, buildBackupManifest, collectPrefs } from "./backupManifest";
import { useAutoBackup } from "./useAutoBackup";
import { ValueStore } from "../base/valueStore";

const SESSION: SessionDocument = { version: 2, tabs: [], activeTabId: null, vaults: [], activeVaultId: null, recentFiles: [], untitledCounter: 1 };
// 2026-03-07 14:05:09 local time.
const NOW = new Date(2026, 2, 7, 14, 5, 9);

let ipc: FakeIpc | undefined;
let m: Mounted | undefined;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("velmor.autobackup.enabled", "true");
  localStorage.setItem("velmor.autobackup.folder", "/b/");
  localStorage.setItem("velmor.autobackup.keep", "7");
});

afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  ipc = undefined;
  vi.useRealTimers();
});

function runner(options: { password?: string | (() => Promise<string>); write?: () => unknown } = {}) {
  const states: BackupRunState[] = [];
  const status = vi.fn();
  ipc = installFakeIpc({ backup_write: options.write ?? (() => ({ kbFiles: 0, bytes: 10 })), path_is_dir: ({ path }) => path === "/kb", "plugin:app|version": () => "1.12.10" });
  const r = createAutoBackupRunner({
    session: () => SESSION,
    readPassword: typeof options.password === "function" ? options.password : async () => (options.password as string | undefined) ?? "",
    setStatus: status,
    onState: (s) => states.push(s),
    now: () => NOW,
  });
  return { r, states, status, writes: () => ipc!.callsTo("backup_write") };
}

describe("names and the manifest", () => {
  it("names a backup by the local date and time, sealed or not", () => {
    expect(backupFileName(NOW, false)).toBe("velmor-backup-20260307-140509.zip");
    expect(backupFileName(NOW, true)).toBe("velmor-backup-20260307-140509.velmor");
    // Seconds and hours of one digit, the first day of a year.
    expect(backupFileName(new Date(2025, 0, 2, 9, 5, 7), false)).toBe("velmor-backup-20250102-090507.zip");
  });

  // A "\" is an ordinary character of a Linux name: a folder holding one is
  // still that folder, or the backup lands beside it under a name rotation
  // never lists.
  it.each([
    ["/b", "/b/x.zip"],
    ["/b//", "/b/x.zip"],
    ["/m/a\\b", "/m/a\\b/x.zip"],
    ["/m/a\\", "/m/a\\/x.zip"],
    ["/", "/x.zip"],
  ])("the backup in folder %s is %s", (folder, target) => {
    expect(backupTarget(folder, "x.zip")).toBe(target);
  });

  it("carries every setting but the password and the day marker, and the session when full", async () => {
    localStorage.setItem("velmor.autobackup.passphrase", "secret");
    localStorage.setItem("velmor.autobackup.lastDate", "2026-03-06");
    localStorage.setItem("velmor.autobackup.lastAt", "5");
    localStorage.setItem("other.key", "x");
    expect(Object.keys(collectPrefs())).not.toContain("velmor.autobackup.passphrase");
    ipc = installFakeIpc({ "plugin:app|version": () => "1.12.10" });
    const text = await buildBackupManifest("full", () => SESSION, () => NOW);
    const manifest = JSON.parse(text);
    expect(Object.keys(manifest)).toEqual(["app", "kind", "version", "exportedAt", "appVersion", "scope", "prefs", "session"]);
    expect(manifest).toMatchObject({ app: "velmor", kind: "velmor-config-backup", version: 1, exportedAt: NOW.toISOString(), appVersion: "1.12.10", scope: "full", session: SESSION });
    expect(manifest.prefs["velmor.autobackup.lastAt"]).toBe("5");
    expect(manifest.prefs).not.toHaveProperty("velmor.autobackup.lastDate");
    expect(manifest.prefs).not.toHaveProperty("other.key");
    expect(text).toContain('\n  "app"');
    expect(JSON.parse(await buildBackupManifest("settings", () => SESSION, () => NOW))).not.toHaveProperty("session");
  });
});

describe("the automatic run", () => {
  it("writes one full backup a day and records the day", async () => {
    const { r, states, writes } = runner();
    expect(await r.run()).toBe(true);
    expect(writes()).toEqual([{ target: "/b/velmor-backup-20260307-140509.zip", manifest: expect.any(String), kbRoot: null, password: null, keep: 7 }]);
    expect(localStorage.getItem("velmor.autobackup.lastDate")).toBe("2026-03-07");
    expect(localStorage.getItem("velmor.autobackup.lastAt")).toBe(String(NOW.getTime()));
    expect(states.map((s) => s.state)).toEqual(["running", "done"]);
    expect(await r.run()).toBe(false);
    expect(writes()).toHaveLength(1);
    expect(await r.run(true)).toBe(true);
    expect(writes()).toHaveLength(2);
  });

  it.each([
    ["off", "velmor.autobackup.enabled", "false"],
    ["without a folder", "velmor.autobackup.folder", ""],
  ])("does nothing when %s, even forced", async (_, key, value) => {
    localStorage.setItem(key, value);
    const { r, writes } = runner();
    expect(await r.run(true)).toBe(false);
    expect(writes()).toEqual([]);
  });

  it("with encryption on and no password it fails clearly and writes no plain backup", async () => {
    localStorage.setItem("velmor.autobackup.encrypt", "true");
    const { r, states, status, writes } = runner({ password: "" });
    expect(await r.run()).toBe(false);
    expect(writes()).toEqual([]);
    expect(states.at(-1)).toMatchObject({ state: "error", lastError: NO_PASSWORD_MESSAGE });
    expect(status).toHaveBeenCalledWith(`Auto-backup failed: ${NO_PASSWORD_MESSAGE}`);
    expect(localStorage.getItem("velmor.autobackup.lastDate")).toBeNull();
  });

  it("with encryption on and a keyring that cannot be read it fails with the keyring's message", async () => {
    localStorage.setItem("velmor.autobackup.encrypt", "true");
    const locked = "Cannot unlock the keyring: the prompt was dismissed";
    const { r, states, status, writes } = runner({ password: () => Promise.reject(locked) });
    expect(await r.run()).toBe(false);
    expect(writes()).toEqual([]);
    expect(states.at(-1)).toMatchObject({ state: "error", lastError: locked });
    expect(status).toHaveBeenCalledWith(`Auto-backup failed: ${locked}`);
  });

  it("with encryption on and a password it writes a sealed backup", async () => {
    localStorage.setItem("velmor.autobackup.encrypt", "true");
    const { r, writes } = runner({ password: "pw" });
    await r.run();
    expect(writes()[0]).toMatchObject({ target: "/b/velmor-backup-20260307-140509.velmor", password: "pw" });
  });

  it("a failure is shown, not recorded, and the next check tries again", async () => {
    let fail = true;
    const { r, states, status, writes } = runner({
      write: () => {
        if (fail) throw "No space left on device (os error 28)";
        return { kbFiles: 0, bytes: 1 };
      },
    });
    expect(await r.run()).toBe(false);
    expect(states.at(-1)).toMatchObject({ state: "error", lastError: "No space left on device (os error 28)" });
    expect(status).toHaveBeenCalledWith("Auto-backup failed: No space left on device (os error 28)");
    fail = false;
    expect(await r.run()).toBe(true);
    expect(writes()).toHaveLength(2);
  });

  it("takes the knowledge base when its folder is there, and says so when it is not", async () => {
    localStorage.setItem("velmor.kb.root", "/kb");
    const first = runner();
    await first.r.run();
    expect(first.writes()[0].kbRoot).toBe("/kb");
    ipc!.remove();
    localStorage.setItem("velmor.kb.root", "/gone");
    const second = runner();
    await second.r.run(true);
    expect(second.writes()[0].kbRoot).toBeNull();
    expect(second.status).toHaveBeenCalledWith("Knowledge Base folder not found, backed up without it");
  });

  // The keyring may wait on an unlock prompt, and the folder check and the
  // manifest go through the core too: none waits for another.
  it("asks the keyring and the knowledge-base folder together, and writes only with both answers", async () => {
    localStorage.setItem("velmor.autobackup.encrypt", "true");
    localStorage.setItem("velmor.kb.root", "/gone");
    const keyringAnswer = deferred<string>();
    const { r, status, writes } = runner({ password: () => keyringAnswer.promise });
    const run = r.run();
    await until(() => ipc!.callsTo("path_is_dir").length === 1, "the folder check while the keyring is asked");
    expect(writes()).toEqual([]);
    expect(status).not.toHaveBeenCalled();
    keyringAnswer.resolve("pw");
    expect(await run).toBe(true);
    expect(writes()[0]).toMatchObject({ kbRoot: null, password: "pw" });
    expect(status).toHaveBeenCalledWith("Knowledge Base folder not found, backed up without it");
  });

  it("a check during a run waits for it instead of writing a second file under the same name", async () => {
    const held = deferred<unknown>();
    const { r, writes } = runner({ write: () => held.promise });
    const first = r.run();
    const second = r.run();
    await until(() => writes().length === 1);
    held.resolve({ kbFiles: 0, bytes: 1 });
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    expect(writes()).toHaveLength(1);
  });

  it("labels the last backup by its time today, else by month and day", () => {
    expect(lastBackupLabel(new Date(2026, 2, 7, 9, 3).getTime(), NOW)).toBe("☁ Backed up 09:03");
    expect(lastBackupLabel(new Date(2026, 2, 6, 23, 59).getTime(), NOW)).toBe("☁ Backed up 3/6");
  });
});

describe("the root's schedule and close hook", () => {
  function Harness({ ready }: { ready: boolean }) {
    const backup = useAutoBackup({ ready, sessionDocument: () => SESSION, readPassword: async () => "", setStatus: (t) => (document.body.dataset.status = t) });
    return <footer>{backup.chip}</footer>;
  }

  it("checks once when ready and every 30 minutes, backing up once that day", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
    ipc = installFakeIpc({ backup_write: () => ({ kbFiles: 0, bytes: 1 }) });
    m = mount(<Harness ready={false} />);
    expect(ipc.callsTo("backup_write")).toEqual([]);
    m.render(<Harness ready />);
    await until(() => ipc!.callsTo("backup_write").length === 1, "the first backup");
    await until(() => m!.text().includes("✓ Backed up"));
    await act(() => vi.advanceTimersByTimeAsync(30 * 60 * 1000));
    await act(() => vi.advanceTimersByTimeAsync(30 * 60 * 1000));
    expect(ipc.callsTo("backup_write")).toHaveLength(1);
    expect(m.text()).toMatch(/☁ Backed up \d\d:\d\d/);
  });

  it.each([
    ["ends", false, "once the backup ends"],
    ["hangs", true, "after 6 s"],
  ])("a close during a backup that %s waits, then closes %s", async (_, hangs) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const held = deferred<unknown>();
    ipc = installFakeIpc({ backup_write: () => held.promise });
    m = mount(<Harness ready />);
    await until(() => ipc!.listening("velmor://close-requested") && ipc!.callsTo("backup_write").length === 1, "a running backup");
    await act(() => ipc!.emit("velmor://close-requested", null));
    expect(document.body.dataset.status).toBe("Finishing backup before closing…");
    expect(ipc.callsTo("plugin:window|destroy")).toEqual([]);
    if (hangs) await act(() => vi.advanceTimersByTimeAsync(6000));
    else held.resolve({ kbFiles: 0, bytes: 1 });
    await until(() => ipc!.callsTo("plugin:window|destroy").length === 1, "the window closing");
  });

  // The hook sits in the window's root: a run that redrew the root would
  // redraw every pane of the window twice per backup.
  it("a run redraws the chip alone, and the chip follows the switch in the settings record", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const held = deferred<unknown>();
    ipc = installFakeIpc({ backup_write: () => held.promise });
    const settings = new ValueStore<{ autoBackupEnabled: boolean } | null>(null);
    let rootRenders = 0;
    function Root() {
      rootRenders++;
      const backup = useAutoBackup({ ready: true, sessionDocument: () => SESSION, readPassword: async () => "", setStatus: () => undefined, settings });
      return <footer>{backup.chip}</footer>;
    }
    m = mount(<Root />);
    await until(() => m!.text().includes("Backing up…"), "the running chip");
    const before = rootRenders;
    held.resolve({ kbFiles: 0, bytes: 1 });
    await until(() => m!.text().includes("✓ Backed up"), "the done chip");
    expect(rootRenders).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(m.text()).toMatch(/☁ Backed up \d\d:\d\d/);
    // Turned off in the settings: the chip goes, though the root does not redraw.
    await act(() => settings.set({ autoBackupEnabled: false }));
    expect(m.text()).toBe("");
    await act(() => settings.set({ autoBackupEnabled: true }));
    expect(m.text()).toMatch(/☁ Backed up \d\d:\d\d/);
    expect(rootRenders).toBe(before);
  });

  it("without a running backup nobody holds the close", async () => {
    ipc = installFakeIpc({ backup_write: () => ({ kbFiles: 0, bytes: 1 }) });
    m = mount(<Harness ready />);
    await until(() => m!.text().includes("Backed up"), "the day's backup");
    expect(ipc.listening("velmor://close-requested")).toBe(false);
  });
});
