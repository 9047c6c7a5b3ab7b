import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bodyText, installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import type { ChooseRequest } from "../prompts/promptHost";
import type { SessionDocument } from "../tabs/session";
import {
  exportConfig,
  restoreBackupFile,
  restoreDetail,
  restoreItems,
  restoreKbArchive,
  restoreListedBackup,
  type BackupFlowDeps,
  type Manifest,
  type RestoreSummary,
} from "./backupFlows";

const EMPTY: SessionDocument = { version: 2, tabs: [], activeTabId: null, vaults: [], activeVaultId: null, recentFiles: [], untitledCounter: 1 };
const WRONG_PASSWORD = "Wrong password, or the backup file has been altered.";

let ipc: FakeIpc | undefined;

beforeEach(() => localStorage.clear());
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
});

/** The window as the flows see it: every question answered from a queue the test fills. */
function window_(answers: { prompt?: (string | null)[]; choose?: (string[] | null)[]; confirm?: boolean[]; open?: (string | null)[]; save?: (string | null)[] } = {}) {
  const status: string[] = [];
  const errors: string[] = [];
  const summaries: RestoreSummary[] = [];
  const events: string[] = [];
  const take = <T>(list: T[] | undefined, fallback: T) => (list && list.length ? list.shift()! : fallback);
  const deps: BackupFlowDeps = {
    setStatus: (t) => status.push(t),
    showError: (m) => errors.push(m),
    session: () => EMPTY,
    kbRoot: () => "/kb",
    backupFolder: () => localStorage.getItem("velmor.autobackup.folder") ?? "",
    adoptKb: vi.fn(),
    holdSession: vi.fn(async () => void events.push("hold")),
    releaseSession: vi.fn(() => void events.push("release")),
    showSummary: (s) => summaries.push(s),
    restoreKbZip: vi.fn(async () => 4),
    storage: localStorage,
    promptText: vi.fn(async () => take(answers.prompt, null)),
    confirmAsk: vi.fn(async () => take(answers.confirm, false)),
    chooseItems: vi.fn(async (request: ChooseRequest) => take(answers.choose, request.items.map((i) => i.id))),
    openDialog: vi.fn(async () => take(answers.open, null)),
    saveDialog: vi.fn(async () => take(answers.save, null)),
    now: () => new Date(2025, 0, 2, 9, 5, 7),
  };
  return { deps, status, errors, summaries, events };
}

function manifest(fields: Partial<Manifest> = {}): Manifest {
  return { kind: "velmor-config-backup", prefs: { "velmor.theme": "dark" }, scope: "full", exportedAt: "2025-01-02T03:04:05.678Z", appVersion: "1.12.10", ...fields };
}

/** A core whose backup file at /b/x.zip holds `m` and `kbFiles` files; sealed with "pw" when `sealed`. */
function core(m: unknown, options: { kbFiles?: number; sealed?: boolean; dirs?: string[]; files?: string[]; restoreKb?: () => unknown; saveSession?: () => unknown } = {}) {
  const text = typeof m === "string" ? m : JSON.stringify(m);
  ipc = installFakeIpc({
    backup_read: ({ password }) => {
      if (options.sealed && password === null) throw "PASSWORD_NEEDED";
      if (options.sealed && password !== "pw") throw WRONG_PASSWORD;
      return { manifest: text, kbFiles: options.kbFiles ?? 0, locked: !!options.sealed };
    },
    backup_restore_kb: options.restoreKb ?? (() => options.kbFiles ?? 0),
    path_is_dir: ({ path }) => (options.dirs ?? []).includes(String(path)),
    file_stat: ({ path }) => {
      if (!(options.files ?? []).includes(String(path))) throw `File does not exist: ${path}`;
      return { mtime_ms: 1, size: 1 };
    },
    save_session: options.saveSession ?? (() => null),
  });
  return ipc;
}

function savedSession(): SessionDocument | null {
  const saves = ipc!.callsTo("save_session");
  return saves.length ? JSON.parse(bodyText(saves.at(-1))) : null;
}

describe("the choice of what to restore", () => {
  it.each([
    ["a full backup with a knowledge base", manifest({ session: EMPTY }), 3, ["settings", "session", "kb"]],
    ["a settings-only backup", manifest(), 3, ["settings", "kb"]],
    ["a backup without knowledge-base files", manifest({ session: EMPTY }), 0, ["settings", "session"]],
  ])("%s offers %j, all ticked", (_, m, kbFiles, ids) => {
    const items = restoreItems(m, kbFiles);
    expect(items.map((i) => i.id)).toEqual(ids);
    expect(items.every((i) => i.checked)).toBe(true);
    if (kbFiles) expect(items.at(-1)!.label).toBe(`Knowledge Base, ${kbFiles} files`);
  });

  it.each([
    [{ exportedAt: "not a time", appVersion: "" }, "This backup was made ."],
    [{ exportedAt: 5, appVersion: "1.2" }, "This backup was made with Velmor 1.2."],
    [{ exportedAt: "2025-01-02T03:04:05.678Z", appVersion: "" }, `This backup was made on ${new Date("2025-01-02T03:04:05.678Z").toLocaleString()} .`],
  ])("the detail of %j reads %s", (m, detail) => {
    expect(restoreDetail(m)).toBe(detail);
  });
});

describe("restoring a backup file", () => {
  it.each([
    ["the password question", { prompt: [null] }, true],
    ["the restore question", { choose: [null] }, false],
    ["the folder question", { open: [null] }, false],
  ])("cancelling %s changes nothing", async (_, answers, sealed) => {
    core(manifest({ session: EMPTY }), { sealed, kbFiles: 2 });
    const w = window_({ prompt: ["pw"], ...answers });
    expect(await restoreBackupFile(w.deps, "/b/x.velmor")).toBe(false);
    expect(w.status.at(-1)).toBe("Restore cancelled");
    expect(localStorage.length).toBe(0);
    expect(ipc!.callsTo("backup_restore_kb")).toEqual([]);
    expect(ipc!.callsTo("save_session")).toEqual([]);
    expect(w.summaries).toEqual([]);
    expect(w.errors).toEqual([]);
  });

  it("a knowledge-base folder that is not empty restores nothing and shows the core's refusal", async () => {
    const refusal = "The folder is not empty: /full";
    core(manifest({ session: EMPTY }), { kbFiles: 2, restoreKb: () => { throw refusal; } });
    const w = window_({ open: ["/full"] });
    expect(await restoreBackupFile(w.deps, "/b/x.zip")).toBe(false);
    expect(w.errors).toEqual([refusal]);
    expect(w.status.at(-1)).toBe("Restore failed");
    expect(localStorage.length).toBe(0);
    expect(ipc!.callsTo("save_session")).toEqual([]);
  });

  it("writes only text settings of velmor. keys, never the password or the run's day", async () => {
    core(manifest({ prefs: { "velmor.theme": "dark", "other.key": "x", "velmor.keep": 5, "velmor.autobackup.passphrase": "planted", "velmor.autobackup.lastDate": "2099-01-01", "velmor.autobackup.lastAt": "7" } }));
    const w = window_();
    expect(await restoreBackupFile(w.deps, "/b/x.zip")).toBe(true);
    expect({ ...localStorage }).toEqual({ "velmor.theme": "dark", "velmor.autobackup.lastAt": "7" });
    expect(w.summaries[0]).toMatchObject({ settings: true, prefs: 2, session: false });
  });

  it("fits the session to this computer and writes it after holding the page's own saves", async () => {
    const vault = (id: string, path: string) => ({ id, name: id, path, colorHue: 1, addedAt: 0 });
    const tab = (id: string, path: string | null, vaultId?: string) => ({ id, name: id, path, content: `text ${id}`, savedContent: "", diskMtime: null, diskSize: null, ...(vaultId ? { vaultId } : {}) });
    const session = {
      version: 2,
      tabs: [tab("gone", "/v/gone.md", "v1"), tab("here", "/v/here.md", "v1"), tab("new", null)],
      activeTabId: "missing-id",
      vaults: [vault("v0", "/elsewhere"), vault("v1", "/v")],
      activeVaultId: "v0",
      recentFiles: ["/v/here.md"],
      untitledCounter: 4,
    };
    core(manifest({ session }), { dirs: ["/v"], files: ["/v/here.md"], saveSession: () => void w.events.push("save") });
    const w = window_();
    expect(await restoreBackupFile(w.deps, "/b/x.zip")).toBe(true);
    expect(w.events).toEqual(["hold", "save"]);
    const doc = savedSession()!;
    expect(doc.vaults.map((v) => v.id)).toEqual(["v1"]);
    expect(doc.activeVaultId).toBe("v1");
    expect(doc.tabs.map((t) => [t.id, t.path, t.vaultId ?? null, t.content])).toEqual([
      ["gone", null, null, "text gone"],
      ["here", "/v/here.md", "v1", "text here"],
      ["new", null, null, "text new"],
    ]);
    expect(doc.activeTabId).toBe("gone");
    expect(doc).toMatchObject({ recentFiles: ["/v/here.md"], untitledCounter: 4 });
    expect(w.summaries[0]).toMatchObject({ session: true, vaultsKept: 1, vaultsMissing: 1, tabsKept: 1, tabsMissing: 1, unsaved: 1 });
  });

  it("keeps the backup's active tab and vault when they came back", async () => {
    const session = { ...EMPTY, tabs: [{ id: "a", name: "a", path: null, content: "" }, { id: "b", name: "b", path: null, content: "" }], activeTabId: "b", vaults: [{ id: "v", name: "v", path: "/v" }], activeVaultId: "v" };
    core(manifest({ session }), { dirs: ["/v"] });
    await restoreBackupFile(window_().deps, "/b/x.zip");
    expect(savedSession()).toMatchObject({ activeTabId: "b", activeVaultId: "v" });
  });

  it("a session that cannot be written shows the error box, and the page's own saves go on", async () => {
    core(manifest({ session: EMPTY }), { saveSession: () => { throw "No space left on device (os error 28)"; } });
    const w = window_();
    expect(await restoreBackupFile(w.deps, "/b/x.zip")).toBe(false);
    expect(w.events).toEqual(["hold", "release"]);
    expect(w.errors).toEqual(["No space left on device (os error 28)"]);
    expect(w.status.at(-1)).toBe("Restore failed");
    expect(w.summaries).toEqual([]);
  });

  it.each([
    ["with the settings, for the next start", ["settings", "kb"], true],
    ["alone, at once", ["kb"], false],
  ])("adopting the restored knowledge base %s", async (_, chosen, withSettings) => {
    core(manifest({ prefs: { "velmor.kb.root": "/old-kb" } }), { kbFiles: 3 });
    const w = window_({ choose: [chosen], open: ["/new-kb"], confirm: [true] });
    expect(await restoreBackupFile(w.deps, "/b/x.zip")).toBe(true);
    expect(ipc!.callsTo("backup_restore_kb")).toEqual([{ path: "/b/x.zip", password: null, target: "/new-kb" }]);
    expect(w.deps.confirmAsk).toHaveBeenCalledWith({ title: "Restored 3 Knowledge Base files", detail: "Use /new-kb as your Knowledge Base from now on?", confirmLabel: "Use it" });
    expect(localStorage.getItem("velmor.kb.root")).toBe(withSettings ? "/new-kb" : null);
    expect(w.deps.adoptKb).toHaveBeenCalledTimes(withSettings ? 0 : 1);
    expect(w.summaries[0]).toEqual({
      scope: "full",
      settings: withSettings,
      session: false,
      prefs: withSettings ? 1 : 0,
      vaultsKept: 0,
      vaultsMissing: 0,
      tabsKept: 0,
      tabsMissing: 0,
      unsaved: 0,
      kb: { files: 3, folder: "/new-kb", adopted: true },
    });
  });

  it("a sealed backup asks for its password; a wrong one shows the core's text in the status only", async () => {
    core(manifest(), { sealed: true, kbFiles: 1 });
    const wrong = window_({ prompt: ["nope"] });
    expect(await restoreBackupFile(wrong.deps, "/b/x.velmor")).toBe(false);
    expect(wrong.status).toEqual(["Opening the backup…", WRONG_PASSWORD]);
    expect(wrong.errors).toEqual([]);
    const right = window_({ prompt: ["pw"], open: ["/kb2"] });
    expect(await restoreBackupFile(right.deps, "/b/x.velmor")).toBe(true);
    expect(ipc!.callsTo("backup_restore_kb")).toEqual([{ path: "/b/x.velmor", password: "pw", target: "/kb2" }]);
  });

  it.each([
    ["text that is not JSON", "{not json"],
    ["JSON that is not a manifest", JSON.stringify({ kind: "velmor-config-backup", prefs: null })],
  ])("%s inside a backup is not a Velmor backup", async (_, text) => {
    core(text);
    const w = window_();
    expect(await restoreBackupFile(w.deps, "/b/x.zip")).toBe(false);
    expect(w.status).toEqual(["This is not a Velmor backup"]);
    expect(w.errors).toEqual([]);
  });

  it("a file the core cannot read as a backup fails with the core's message", async () => {
    ipc = installFakeIpc({ backup_read: () => { throw "The file is not a backup: no manifest inside"; } });
    const w = window_();
    expect(await restoreBackupFile(w.deps, "/b/x.zip")).toBe(false);
    expect(w.errors).toEqual(["The file is not a backup: no manifest inside"]);
    expect(w.status).toEqual(["Restore failed"]);
  });

  it("a listed backup is found in the folder joined with / only", async () => {
    localStorage.setItem("velmor.autobackup.folder", "/m/a\\b/");
    core(manifest());
    await restoreListedBackup(window_().deps, "velmor-backup-20250102-090507.zip");
    expect(ipc!.callsTo("backup_read")[0].path).toBe("/m/a\\b/velmor-backup-20250102-090507.zip");
  });
});

describe("restoring an older settings file", () => {
  const envelope = { kind: "velmor-config-backup-encrypted", data: "AAAA", salt: "BBBB", iv: "CCCC" };

  it.each([
    ["a manifest, whatever the case of .JSON", "/old/settings.JSON", manifest(), null, true, "Settings"],
    ["an envelope with the right password", "/old/settings.json", envelope, "pw", true, "Settings"],
    ["an envelope with a wrong password", "/old/settings.json", envelope, "nope", false, "Wrong password, or the backup file has been altered"],
    ["an envelope whose question is cancelled", "/old/settings.json", envelope, null, false, "Restore cancelled"],
  ])("%s", async (_, path, content, password, restored, shown) => {
    ipc = installFakeIpc({
      read_text_file: () => JSON.stringify(content),
      backup_decrypt: ({ password: given }) => {
        if (given !== "pw") throw WRONG_PASSWORD;
        return JSON.stringify(manifest());
      },
    });
    const w = window_({ prompt: [password] });
    expect(await restoreBackupFile(w.deps, path)).toBe(restored);
    expect(ipc.callsTo("backup_read")).toEqual([]);
    if (restored) {
      expect(w.deps.chooseItems).toHaveBeenCalledWith(expect.objectContaining({ items: [{ id: "settings", label: shown, checked: true }] }));
      expect(localStorage.getItem("velmor.theme")).toBe("dark");
    } else {
      expect(w.status.at(-1)).toBe(shown);
      expect(localStorage.length).toBe(0);
    }
    expect(w.errors).toEqual([]);
  });
});

describe("an older knowledge-base archive", () => {
  beforeEach(() => localStorage.setItem("velmor.autobackup.folder", "/b"));

  it.each([
    ["an empty folder, without asking", [], undefined, true],
    ["a folder with files, once the user agrees", [{ kind: "file", name: "a.md", path: "/t/a.md", editable: true }], true, true],
    ["a folder with files the user keeps", [{ kind: "file", name: "a.md", path: "/t/a.md", editable: true }], false, false],
  ])("is unpacked into %s", async (_, children, replace, unpacked) => {
    ipc = installFakeIpc({ vault_list_files: () => ({ kind: "folder", name: "t", path: "/t", children }) });
    const w = window_({ open: ["/t"], confirm: replace === undefined ? [true] : [replace, true] });
    await restoreKbArchive(w.deps, "velmor-kb-backup-1.zip");
    const asked = vi.mocked(w.deps.confirmAsk).mock.calls.map(([r]) => r.title);
    expect(asked[0] === "Replace files in /t?").toBe(replace !== undefined);
    expect(w.deps.restoreKbZip).toHaveBeenCalledTimes(unpacked ? 1 : 0);
    if (unpacked) {
      expect(w.deps.restoreKbZip).toHaveBeenCalledWith("/b/velmor-kb-backup-1.zip", "/t");
      expect(w.status).toEqual(["Restored 4 Knowledge Base files to /t"]);
      expect(w.deps.adoptKb).toHaveBeenCalledWith("/t");
    }
  });

  it("a failure shows the error box and \"KB restore failed\"", async () => {
    ipc = installFakeIpc({ vault_list_files: () => { throw "Folder does not exist: /t"; } });
    const w = window_({ open: ["/t"] });
    vi.mocked(w.deps.restoreKbZip).mockRejectedValueOnce("Invalid zip archive");
    await restoreKbArchive(w.deps, "velmor-kb-backup-1.zip");
    expect(w.errors).toEqual(["Invalid zip archive"]);
    expect(w.status).toEqual(["KB restore failed"]);
  });
});

describe("saving a backup file", () => {
  it.each([
    ["cancelled", null, undefined, null, ["Backup cancelled"], []],
    ["with the knowledge base", "/s/b.zip", undefined, { kbFiles: 3, bytes: 9 }, ["Saving backup…", "Backup saved, with 3 Knowledge Base files"], []],
    ["sealed, without files", "/s/b.velmor", "pw", { kbFiles: 0, bytes: 9 }, ["Saving backup…", "Backup saved"], []],
    ["failing", "/s/b.zip", undefined, "Permission denied (os error 13)", ["Saving backup…", "Backup failed"], ["Permission denied (os error 13)"]],
  ])("%s", async (_, target, password, answer, status, errors) => {
    ipc = installFakeIpc({
      "plugin:app|version": () => "1.12.10",
      backup_write: () => {
        if (typeof answer === "string") throw answer;
        return answer;
      },
    });
    const w = window_({ save: [target] });
    await exportConfig(w.deps, "settings", password, true);
    expect(w.deps.saveDialog).toHaveBeenCalledWith({
      defaultPath: password ? "velmor-backup-20250102-090507.velmor" : "velmor-backup-20250102-090507.zip",
      filters: [password ? { name: "Velmor backup", extensions: ["velmor"] } : { name: "Zip", extensions: ["zip"] }],
    });
    expect(w.status).toEqual(status);
    expect(w.errors).toEqual(errors);
    if (target) expect(ipc.callsTo("backup_write")[0]).toMatchObject({ target, kbRoot: "/kb", password: password ?? null, keep: null });
  });
});
