// The settings manifest that goes into every full backup, and the names
// backups are written under.

import type { SessionDocument } from "../tabs/session";

export type BackupScope = "full" | "settings";

/** Keys that never travel in a backup: the password, and the day marker of the automatic run. */
export const NOT_BACKED_UP: ReadonlySet<string> = new Set(["velmor.autobackup.passphrase", "velmor.autobackup.lastDate"]);

const two = (n: number) => String(n).padStart(2, "0");

/** The local calendar day, YYYY-MM-DD. */
export function localDay(now: Date): string {
  return `${String(now.getFullYear()).padStart(4, "0")}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

/** "velmor-backup-YYYYMMDD-HHMMSS" with ".velmor" for a sealed backup, else ".zip". */
export function backupFileName(now: Date, sealed: boolean): string {
  const day = `${String(now.getFullYear()).padStart(4, "0")}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `velmor-backup-${day}-${time}${sealed ? ".velmor" : ".zip"}`;
}

/**
 * The file's full path in `folder`. Paths here are Linux paths: "\\" is a
 * character a folder's name may hold, so only "/" separates.
 */
export function backupTarget(folder: string, fileName: string): string {
  return `${folder.replace(/\/+$/, "")}/${fileName}`;
}

/** Every "velmor." setting as stored, in storage order; a storage failure ends the list with what was gathered. */
export function collectPrefs(storage: Storage | null = safeStorage()): Record<string, string> {
  const prefs: Record<string, string> = {};
  if (!storage) return prefs;
  try {
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key === null || !key.startsWith("velmor.") || NOT_BACKED_UP.has(key)) continue;
      const value = storage.getItem(key);
      if (value !== null) prefs[key] = value;
    }
  } catch {
    // What was read so far is kept.
  }
  return prefs;
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function appVersion(): Promise<string> {
  try {
    const { getVersion } = await import("../platform/app");
    const v = await getVersion();
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

/** The manifest text, two-space indented; a full one carries the session as it is now. */
export async function buildBackupManifest(scope: BackupScope, session: () => SessionDocument, now: () => Date = () => new Date()): Promise<string> {
  const version = await appVersion();
  const manifest: Record<string, unknown> = {
    app: "velmor",
    kind: "velmor-config-backup",
    version: 1,
    exportedAt: now().toISOString(),
    appVersion: version,
    scope,
    prefs: collectPrefs(),
  };
  if (scope === "full") manifest.session = session();
  return JSON.stringify(manifest, null, 2);
}
