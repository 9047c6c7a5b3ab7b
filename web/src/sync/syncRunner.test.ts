import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncEvent, SyncRunOptions } from "./syncClient";
import { KB_PATH_SETTLE_MS, NOT_SET_UP, SYNC_WAIT_LIMIT_MS, SyncRunner, type SyncCommands, type SyncRoot } from "./syncRunner";
import { saveSyncSettings, DEFAULT_SYNC_SETTINGS, type SyncSettings } from "./syncSettings";

const READY: SyncSettings = { ...DEFAULT_SYNC_SETTINGS, device: "Desk", kbSync: true, hub: { provider: "local", localPath: "/h" } };

interface Rig {
  runner: SyncRunner;
  root: SyncRoot & { status: string[]; dirty: string | null; folder: string; clock: number; filesAnnounced: number };
  runs: { hold: string[]; options: SyncRunOptions | null | undefined; device: string; remote: string }[];
  drives: unknown[][];
  holds: string[][];
  emit(e: SyncEvent): void;
  failNext: string | null;
  deviceName: Promise<string>;
}

function rig(settings: SyncSettings = READY): Rig {
  saveSyncSettings(settings);
  let handler: ((e: SyncEvent) => void) | null = null;
  const r = {} as Rig;
  r.failNext = null;
  r.runs = [];
  r.drives = [];
  r.holds = [];
  r.deviceName = Promise.resolve("host-name");
  r.root = {
    status: [],
    dirty: null,
    folder: "/kb",
    clock: 1_000_000,
    filesAnnounced: 0,
    kbFolder: () => r.root.folder,
    dirtyKbEntryPath: () => r.root.dirty,
    flushKbEntry: () => undefined,
    filesChanged: () => void r.root.filesAnnounced++,
    showStatusLine: (t) => void r.root.status.push(t),
    chooseFolder: async () => "/chosen",
    defaultDeviceName: () => r.deviceName,
    now: () => r.root.clock,
  };
  const commands: SyncCommands = {
    syncFolders: async (_m, _l, remote, device, hold = [], _p, options) => {
      if (r.failNext) {
        const f = r.failNext;
        r.failNext = null;
        throw f;
      }
      r.runs.push({ hold, options, device, remote });
    },
    driveSync: async (...args) => void r.drives.push(args),
    setSyncHold: async (_m, paths) => void r.holds.push(paths),
    listenSyncEvents: (h) => {
      handler = h;
      return () => (handler = null);
    },
  };
  r.runner = new SyncRunner(r.root, commands);
  r.emit = (e) => handler?.(e);
  return r;
}

const done = (module = "kb"): SyncEvent => ({
  kind: "done",
  module,
  report: { uploaded: 2, downloaded: 0, deletedLocal: 0, deletedRemote: 0, conflicts: 0, deferred: 0, warnings: [] },
});
const guardError: SyncEvent = { kind: "error", module: "kb", message: "guard", guard: { deleteLocal: 300, localTotal: 501, deleteRemote: 0, remoteTotal: 501 } };

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("starting runs", () => {
  it("runs once per pace on automatic triggers; by hand always; never while one is in flight", async () => {
    const r = rig();
    r.runner.start();
    r.runner.autoTrigger();
    r.runner.autoTrigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runs).toHaveLength(1);
    // "Sync now" while it is in flight starts nothing.
    await r.runner.runSyncJobs(false);
    expect(r.runs).toHaveLength(1);
    r.emit(done());
    // Right after an automatic run ended, "Sync now" starts another; another focus does not.
    await r.runner.runSyncJobs(false);
    expect(r.runs).toHaveLength(2);
    r.emit(done());
    r.root.clock += 599_000;
    r.runner.autoTrigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runs).toHaveLength(2);
    r.root.clock += 1_000;
    r.runner.autoTrigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runs).toHaveLength(3);
  });

  it("automatic triggers do nothing with autoSync off; by hand without a job shows how to set it up", async () => {
    const r = rig({ ...READY, autoSync: false });
    r.runner.start();
    r.runner.autoTrigger();
    await vi.advanceTimersByTimeAsync(KB_PATH_SETTLE_MS * 2);
    expect(r.runs).toHaveLength(0);
    r.runner.setSettings({ ...r.runner.settings, hub: null });
    await r.runner.runSyncJobs(false);
    await r.runner.runSyncJobs(true);
    expect(r.root.status).toEqual([NOT_SET_UP]);
  });

  it("runs kb 1200 ms after the open entry's path settles, and once after start", async () => {
    const r = rig();
    r.runner.start();
    await vi.advanceTimersByTimeAsync(KB_PATH_SETTLE_MS - 1);
    expect(r.runs).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.runs).toHaveLength(1);
    r.emit(done());
    r.runner.kbEntryPathChanged();
    await vi.advanceTimersByTimeAsync(600);
    r.runner.kbEntryPathChanged();
    await vi.advanceTimersByTimeAsync(KB_PATH_SETTLE_MS);
    expect(r.runs).toHaveLength(2);
  });

  it("passes the dirty entry's relative path as the hold, with the device and parallel", async () => {
    const r = rig({ ...READY, parallel: 5 });
    r.root.dirty = "/kb/Notes/x.md";
    r.runner.start();
    await r.runner.runSyncJobs(false);
    expect(r.runs[0]).toMatchObject({ hold: ["Notes/x.md"], device: "Desk", remote: "/h/velmor/kb" });
    r.runner.updateHold();
    r.root.dirty = null;
    r.runner.updateHold();
    expect(r.holds).toEqual([["Notes/x.md"], []]);
  });

  it("a failed call ends the run with the failure as the status", async () => {
    const r = rig();
    r.runner.start();
    r.failNext = "The sync folder was not found: /h/velmor/kb";
    await r.runner.runSyncJobs(false);
    expect(r.runner.status).toEqual({ running: [], message: "The sync folder was not found: /h/velmor/kb", isError: true });
    await r.runner.runSyncJobs(false);
    expect(r.runs).toHaveLength(1);
  });

  it("a Drive hub's job goes to the Drive command with the Drive folder", async () => {
    const drive = { ...READY, hub: { provider: "drive" as const, localPath: "" } };
    const r = rig(drive);
    await r.runner.runSyncJobs(false);
    expect(r.drives).toEqual([["kb", "/kb", "velmor/kb", "Desk", [], 3, undefined]]);
    expect(r.runs).toHaveLength(0);
    expect(r.root.status).toEqual([]);
  });
});

describe("events", () => {
  it("started, done and error change the status; done stores the time and refreshes; events of other runs count too", () => {
    const r = rig();
    r.runner.start();
    r.emit({ kind: "started", module: "kb" });
    r.emit({ kind: "started", module: "kb" });
    expect(r.runner.status).toEqual({ running: ["kb"], message: "Syncing…", isError: false });
    r.emit(done());
    expect(r.runner.status).toEqual({ running: [], message: "↑2", isError: false });
    expect(r.runner.settings.kbLastSyncMs).toBe(1_000_000);
    expect(localStorage.getItem("velmor.sync.kbLastSyncMs")).toBe("1000000");
    expect(r.root.filesAnnounced).toBe(1);
    r.emit({ kind: "error", module: "kb", message: "Could not create /h/velmor/kb: Permission denied (os error 13)" });
    expect(r.runner.status.isError).toBe(true);
    expect(r.root.status).toEqual(["Sync failed: Could not create /h/velmor/kb: Permission denied (os error 13)"]);
  });

  it("the guard pauses automatic runs after Not now; Sync now still asks; an answer reruns with its flag", async () => {
    const r = rig();
    r.runner.start();
    await r.runner.runSyncJobs(true);
    r.emit(guardError);
    expect(r.runner.guardPrompt).toEqual({ module: "kb", guard: guardError.kind === "error" ? guardError.guard : undefined });
    expect(r.root.status).toEqual([]);
    r.runner.answerSyncGuard(null);
    expect(r.runner.guardPrompt).toBeNull();
    r.root.clock += 10_000_000;
    r.runner.autoTrigger();
    r.runner.kbEntryPathChanged();
    await vi.advanceTimersByTimeAsync(KB_PATH_SETTLE_MS);
    expect(r.runs).toHaveLength(1);
    await r.runner.runSyncJobs(false);
    expect(r.runs).toHaveLength(2);
    r.emit(guardError);
    r.runner.answerSyncGuard({ restore: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runs[2].options).toEqual({ restore: true });
    r.emit(done());
    r.root.clock += 10_000_000;
    r.runner.autoTrigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runs).toHaveLength(4);
  });
});

describe("syncKbAndWait", () => {
  it.each([
    ["done", (r: Rig): void => r.emit(done()), true],
    ["error", (r: Rig): void => r.emit({ kind: "error", module: "kb", message: "x" }), false],
    [
      "another module's end does not settle it; the limit does",
      (r: Rig): void => {
        r.emit(done("other"));
        vi.advanceTimersByTime(SYNC_WAIT_LIMIT_MS);
      },
      false,
    ],
    ["a rejected call", (): void => undefined, false],
  ] as const)("%s", async (name, end, expected) => {
    const r = rig();
    r.runner.start();
    if (name === "a rejected call") r.failNext = "no";
    const waiting = r.runner.syncKbAndWait();
    await vi.advanceTimersByTimeAsync(0);
    end(r);
    await expect(waiting).resolves.toBe(expected);
  });

  it("answers true at once without a job, and waits for a run already in flight", async () => {
    const none = rig({ ...READY, kbSync: false });
    await expect(none.runner.syncKbAndWait()).resolves.toBe(true);
    const r = rig();
    r.runner.start();
    await r.runner.runSyncJobs(false);
    const waiting = r.runner.syncKbAndWait();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runs).toHaveLength(1);
    r.emit(done());
    await expect(waiting).resolves.toBe(true);
  });
});

describe("device name", () => {
  it("fills an empty device from the host, unless one was set meanwhile", async () => {
    const r = rig({ ...READY, device: "" });
    let answer!: (s: string) => void;
    r.deviceName = new Promise((res) => (answer = res));
    r.runner.start();
    answer("host-name");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runner.settings.device).toBe("host-name");

    const s = rig({ ...READY, device: "" });
    s.deviceName = new Promise((res) => (answer = res));
    s.runner.start();
    s.runner.setSettings({ ...s.runner.settings, device: "Laptop" });
    answer("host-name");
    await vi.advanceTimersByTimeAsync(0);
    expect(s.runner.settings.device).toBe("Laptop");
  });
});
