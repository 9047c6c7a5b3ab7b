// The stored sync settings and the sync jobs they imply. Paths here are POSIX
// and compare with their letter case: "/a/KB" and "/a/kb" are two folders, and
// "\" is an ordinary character of a name, never a separator.

import { settingsStore } from "../prefs/settingsStore";

export type SyncProvider = "drive" | "local";

export interface SyncHub {
  provider: SyncProvider;
  /** The chosen folder for "local"; empty for "drive". */
  localPath: string;
}

export interface SyncSettings {
  device: string;
  autoSync: boolean;
  hub: SyncHub | null;
  kbSync: boolean;
  kbLastSyncMs?: number;
  autoSyncSecs: number;
  parallel: number;
}

export interface SyncJob {
  module: "kb";
  provider: SyncProvider;
  localRoot: string;
  remote: string;
}

export const SYNC_PACE_CHOICES = [60, 300, 600, 1800, 3600] as const;
export const DEFAULT_SYNC_SETTINGS: SyncSettings = Object.freeze({
  device: "",
  autoSync: true,
  hub: null,
  kbSync: false,
  autoSyncSecs: 600,
  parallel: 3,
}) as SyncSettings;
export const LEGACY_SYNC_PACE_SECS = 60;
export const KB_SYNC_REMOTE = "velmor/kb";
export const PARALLEL_CHOICES = [1, 2, 3, 4, 6] as const;

const KEYS = {
  device: "sync.device",
  autoSync: "sync.autoSync",
  kbSync: "sync.kbSync",
  provider: "sync.hub.provider",
  localPath: "sync.hub.localPath",
  lastSync: "sync.kbLastSyncMs",
  pace: "sync.autoSyncSecs",
  paceChosen: "sync.autoSyncPaceChosen",
  parallel: "sync.parallel",
} as const;

/** A stored number as the settings read it: a missing key is empty text, and empty text is 0. */
function storedNumber(key: string): number {
  return Number(settingsStore.getString(key, ""));
}

/**
 * The pace between two automatic runs. 60 s was the old default: stored
 * before the user could choose it, it reads as the new default.
 */
export function normalizeSyncPace(secs: number, chosen: boolean): number {
  if (!Number.isFinite(secs) || secs < 15 || secs > 3600) return 600;
  if (secs === LEGACY_SYNC_PACE_SECS && !chosen) return 600;
  return SYNC_PACE_CHOICES.find((choice) => choice >= secs) ?? 600;
}

/** The core takes whole numbers only, so a stored 2.5 would fail every run. */
export function normalizeParallel(value: number): number {
  return Number.isInteger(value) && value >= 1 && value <= 6 ? value : 3;
}

export function loadSyncSettings(): SyncSettings {
  const provider = settingsStore.getString(KEYS.provider, "");
  const localPath = settingsStore.getString(KEYS.localPath, "");
  let hub: SyncHub | null = null;
  if (provider === "drive") hub = { provider: "drive", localPath: "" };
  else if (provider === "local" && localPath !== "") hub = { provider: "local", localPath };
  const last = storedNumber(KEYS.lastSync);
  const settings: SyncSettings = {
    device: settingsStore.getString(KEYS.device, ""),
    autoSync: settingsStore.getBool(KEYS.autoSync, true),
    hub,
    kbSync: settingsStore.getBool(KEYS.kbSync, false),
    autoSyncSecs: normalizeSyncPace(storedNumber(KEYS.pace), settingsStore.getBool(KEYS.paceChosen, false)),
    parallel: normalizeParallel(storedNumber(KEYS.parallel)),
  };
  if (Number.isFinite(last) && last > 0) settings.kbLastSyncMs = last;
  return settings;
}

export function saveSyncSettings(s: SyncSettings): void {
  settingsStore.setString(KEYS.device, s.device);
  settingsStore.setBool(KEYS.autoSync, s.autoSync);
  settingsStore.setBool(KEYS.kbSync, s.kbSync);
  settingsStore.setString(KEYS.provider, s.hub?.provider ?? "");
  settingsStore.setString(KEYS.localPath, s.hub?.provider === "local" ? s.hub.localPath : "");
  settingsStore.setString(KEYS.lastSync, s.kbLastSyncMs === undefined ? "" : String(s.kbLastSyncMs));
  settingsStore.setString(KEYS.pace, String(s.autoSyncSecs));
  settingsStore.setString(KEYS.parallel, String(s.parallel));
  settingsStore.setBool(KEYS.paceChosen, true);
}

/** A folder path without its trailing "/" (the root "/" stays). */
export function trimTrailingSlashes(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" && path.startsWith("/") ? "/" : trimmed;
}

/** Where a local hub keeps the knowledge base: always joined with "/". */
export function localHubRemote(localPath: string): string {
  const base = trimTrailingSlashes(localPath);
  return `${base === "/" ? "" : base}/${KB_SYNC_REMOTE}`;
}

export function syncFolderConflict(hubPath: string, kbPath: string): string | null {
  if (!hubPath || !kbPath) return null;
  const norm = (p: string) => {
    const t = trimTrailingSlashes(p);
    return t === "/" ? "/" : `${t}/`;
  };
  const hub = norm(hubPath);
  const kb = norm(kbPath);
  if (hub === kb) return "Hub folder and KB folder must be different.";
  if (hub.startsWith(kb)) return "The sync folder is inside the Knowledge Base folder. Pick a folder outside it.";
  if (kb.startsWith(hub)) return "The Knowledge Base folder is inside the sync folder. Pick a different sync folder.";
  return null;
}

/**
 * The pairs to synchronise. None while a local hub and the knowledge base
 * overlap: such a run would carry the folder into itself, and a hub moved into
 * the knowledge base after sync was switched on stops runs instead of failing
 * each one.
 */
export function syncJobs(s: SyncSettings, kbFolder: string): SyncJob[] {
  if (!s.hub || !s.kbSync || !kbFolder) return [];
  if (s.hub.provider === "drive") return [{ module: "kb", provider: "drive", localRoot: kbFolder, remote: KB_SYNC_REMOTE }];
  if (!s.hub.localPath) return [];
  if (syncFolderConflict(s.hub.localPath, kbFolder)) return [];
  return [{ module: "kb", provider: "local", localRoot: kbFolder, remote: localHubRemote(s.hub.localPath) }];
}

export function syncRemoteKey(job: SyncJob): string {
  return job.provider === "drive" ? `drive:${job.remote}` : job.remote;
}
