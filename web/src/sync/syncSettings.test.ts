import { beforeEach, describe, expect, it } from "vitest";
import { describeSyncReport, type SyncReport } from "./syncReportLine";
import {
  DEFAULT_SYNC_SETTINGS,
  loadSyncSettings,
  normalizeSyncPace,
  saveSyncSettings,
  syncFolderConflict,
  syncJobs,
  syncRemoteKey,
  type SyncSettings,
} from "./syncSettings";

function store(values: Record<string, string>) {
  localStorage.clear();
  for (const [k, v] of Object.entries(values)) localStorage.setItem(`velmor.sync.${k}`, v);
}

beforeEach(() => localStorage.clear());

describe("stored settings", () => {
  it.each([
    ["60", "false", 600],
    ["60", "true", 60],
    ["10", "true", 600],
    ["61", "true", 300],
    ["700", "true", 1800],
    ["3600", "true", 3600],
    ["4000", "true", 600],
    ["often", "true", 600],
    ["", "true", 600],
  ])("pace %s with chosen=%s reads as %i", (pace, chosen, expected) => {
    store({ autoSyncSecs: pace, autoSyncPaceChosen: chosen });
    expect(loadSyncSettings().autoSyncSecs).toBe(expected);
  });

  it.each([
    ["0", 3],
    ["2", 2],
    ["2.5", 3],
    ["5", 5],
    ["6", 6],
    ["7", 3],
    ["many", 3],
  ])("parallel %s reads as %i (whole numbers from 1 to 6)", (stored, expected) => {
    store({ parallel: stored });
    expect(loadSyncSettings().parallel).toBe(expected);
  });

  it("reads an empty profile as the defaults, with no hub and no last sync", () => {
    expect(loadSyncSettings()).toEqual(DEFAULT_SYNC_SETTINGS);
  });

  it.each([
    [{ "hub.provider": "drive", "hub.localPath": "/x" }, { provider: "drive", localPath: "" }],
    [{ "hub.provider": "local", "hub.localPath": "/mnt/h" }, { provider: "local", localPath: "/mnt/h" }],
    [{ "hub.provider": "local", "hub.localPath": "" }, null],
    [{ "hub.provider": "ftp", "hub.localPath": "/mnt/h" }, null],
  ])("hub %j", (values, hub) => {
    store(values);
    expect(loadSyncSettings().hub).toEqual(hub);
  });

  it("writes every field back, marks the pace chosen, so an old 60 read as 600 stays 600", () => {
    store({ autoSyncSecs: "60", kbLastSyncMs: "-5" });
    const first = loadSyncSettings();
    expect(first.kbLastSyncMs).toBeUndefined();
    saveSyncSettings(first);
    expect(localStorage.getItem("velmor.sync.autoSyncPaceChosen")).toBe("true");
    expect(localStorage.getItem("velmor.sync.autoSyncSecs")).toBe("600");
    expect(localStorage.getItem("velmor.sync.kbLastSyncMs")).toBe("");
    const s: SyncSettings = { ...first, device: "Laptop", hub: { provider: "local", localPath: "/h" }, kbSync: true, kbLastSyncMs: 1700000000000, parallel: 4 };
    saveSyncSettings(s);
    expect(loadSyncSettings()).toEqual(s);
  });

  it("normalizeSyncPace rounds up to the next choice", () => {
    expect([15, 61, 301, 601, 1801].map((n) => normalizeSyncPace(n, true))).toEqual([60, 300, 600, 1800, 3600]);
    expect(normalizeSyncPace(Number.NaN, true)).toBe(600);
  });
});

describe("jobs and folders", () => {
  const base: SyncSettings = { ...DEFAULT_SYNC_SETTINGS, kbSync: true, hub: { provider: "local", localPath: "/mnt/h/" } };

  it.each([
    ["/mnt/h/", "/mnt/h/velmor/kb"],
    ["/mnt/h///", "/mnt/h/velmor/kb"],
    // "\" is a character of a name here, never a separator.
    ["/mnt/a\\b", "/mnt/a\\b/velmor/kb"],
    ["/mnt/a\\", "/mnt/a\\/velmor/kb"],
  ])("a local hub %s syncs into %s", (hub, remote) => {
    const jobs = syncJobs({ ...base, hub: { provider: "local", localPath: hub } }, "/home/u/kb");
    expect(jobs).toEqual([{ module: "kb", provider: "local", localRoot: "/home/u/kb", remote }]);
    expect(syncRemoteKey(jobs[0])).toBe(remote);
  });

  it("gives no job without a hub, without kbSync, without a folder, with an empty hub path, or while the folders overlap", () => {
    expect(syncJobs({ ...base, hub: null }, "/kb")).toEqual([]);
    expect(syncJobs({ ...base, kbSync: false }, "/kb")).toEqual([]);
    expect(syncJobs(base, "")).toEqual([]);
    expect(syncJobs({ ...base, hub: { provider: "local", localPath: "" } }, "/kb")).toEqual([]);
    expect(syncJobs({ ...base, hub: { provider: "local", localPath: "/kb/hub" } }, "/kb")).toEqual([]);
    expect(syncJobs({ ...base, hub: { provider: "local", localPath: "/" } }, "/kb")).toEqual([]);
  });

  it("a Drive hub names the Drive folder and its key", () => {
    const [job] = syncJobs({ ...base, hub: { provider: "drive", localPath: "" } }, "/kb");
    expect(job).toEqual({ module: "kb", provider: "drive", localRoot: "/kb", remote: "velmor/kb" });
    expect(syncRemoteKey(job)).toBe("drive:velmor/kb");
  });

  it.each([
    ["/a/kb", "/a/kb/", "Hub folder and KB folder must be different."],
    ["/a/kb/hub", "/a/kb", "The sync folder is inside the Knowledge Base folder. Pick a folder outside it."],
    ["/a", "/a/kb", "The Knowledge Base folder is inside the sync folder. Pick a different sync folder."],
    ["/a/kb2", "/a/kb", null],
    ["/a/KB", "/a/kb", null],
    ["", "/a/kb", null],
    ["/a/kb", "", null],
  ])("syncFolderConflict(%s, %s)", (hub, kb, expected) => {
    expect(syncFolderConflict(hub, kb)).toBe(expected);
  });
});

describe("describeSyncReport", () => {
  const zero: SyncReport = { uploaded: 0, downloaded: 0, deletedLocal: 0, deletedRemote: 0, conflicts: 0, deferred: 0, warnings: [] };
  it.each([
    [{}, "Already up to date"],
    [{ uploaded: 2, conflicts: 1, warnings: ["w"] }, "↑2 · ⚠ 1 conflict · ⚠ 1 warning(s)"],
    [{ downloaded: 2 }, "↓2"],
    [{ uploaded: 500 }, "↑500"],
    [{ deletedLocal: 3, deletedRemote: 1, deferred: 2 }, "−local 3 · −remote 1 · 2 in use, next time"],
  ])("%j reads %s", (fields, text) => {
    expect(describeSyncReport({ ...zero, ...fields })).toBe(text);
  });
});
