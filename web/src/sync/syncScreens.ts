// What the sync screens derive from the settings and the status on every render.

import type { DeleteGuard } from "./syncClient";
import type { SyncStatus } from "./syncRunner";
import { KB_SYNC_REMOTE, localHubRemote, syncFolderConflict, syncJobs, type SyncSettings } from "./syncSettings";

function files(n: number): string {
  return n === 1 ? "1 file" : `${n} files`;
}

export function describeSyncGuard(g: DeleteGuard): { what: string; why: string } {
  if (g.deleteLocal >= 3 && 2 * g.deleteLocal >= g.localTotal) {
    return { what: `${g.deleteLocal} of ${files(g.localTotal)} on this device`, why: "They are no longer in the sync folder." };
  }
  return { what: `${g.deleteRemote} of ${files(g.remoteTotal)} in the sync folder`, why: "They are no longer on this device." };
}

export function syncStatusText(status: SyncStatus): string {
  if (status.running.length) return "Syncing…";
  if (status.isError) return `Error: ${status.message}`;
  return status.message;
}

export function folderConflictOf(settings: SyncSettings, kbFolder: string): string | null {
  return settings.hub?.provider === "local" ? syncFolderConflict(settings.hub.localPath, kbFolder) : null;
}

/** Why sync cannot be switched on, or null when it can. */
export function syncReadiness(settings: SyncSettings, kbFolder: string, googleConnected: boolean): string | null {
  if (!kbFolder) return "Choose a Knowledge Base folder above first.";
  if (!settings.hub) return "Sync is not set up yet.";
  const conflict = folderConflictOf(settings, kbFolder);
  if (conflict) return conflict;
  if (settings.hub.provider === "local" && !settings.hub.localPath) return "The sync folder is not chosen yet.";
  if (settings.hub.provider === "drive" && !googleConnected) return "Your Google account is not connected yet.";
  return null;
}

export type StepState = "done" | "current" | "locked";

export function syncSteps(settings: SyncSettings, kbFolder: string, googleConnected: boolean): [StepState, StepState, StepState] {
  const done1 = settings.hub !== null;
  const hub = settings.hub;
  const done2 =
    hub !== null &&
    ((hub.provider === "drive" && googleConnected) ||
      (hub.provider === "local" && hub.localPath !== "" && folderConflictOf(settings, kbFolder) === null));
  const done3 = settings.kbSync && syncJobs(settings, kbFolder).length > 0;
  const state = (done: boolean, prevDone: boolean): StepState => (done ? "done" : prevDone ? "current" : "locked");
  return [done1 ? "done" : "current", state(done2, done1), state(done3, done2)];
}

/** The card's "Syncs with" target. */
export function syncsWithText(settings: SyncSettings): string {
  if (settings.hub?.provider === "drive") return `Google Drive: ${KB_SYNC_REMOTE}`;
  if (settings.hub?.provider === "local" && settings.hub.localPath) return localHubRemote(settings.hub.localPath);
  return "…";
}

/**
 * The line beside "Sync now". While the guard's question is open, the stop
 * it asks about is not repeated as an error behind it.
 */
export function lastSyncedText(status: SyncStatus, settings: SyncSettings, guardOpen = false): string {
  const text = guardOpen && status.isError && !status.running.length ? "" : syncStatusText(status);
  if (text) return text;
  if (settings.kbLastSyncMs) return `Last synced ${new Date(settings.kbLastSyncMs).toLocaleString()}`;
  return "";
}
