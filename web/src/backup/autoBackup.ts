// The daily automatic backup: one full backup a day into the chosen folder,
// rotated by the core. Runs never overlap: a check that comes while a run is
// going waits for it and then decides afresh, so two runs cannot write one
// file name twice.

import { call } from "../platform/commands";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import type { SessionDocument } from "../tabs/session";
import { backupFileName, backupTarget, buildBackupManifest, localDay } from "./backupManifest";

export type BackupState = "idle" | "running" | "done" | "error";

export interface BackupRunState {
  state: BackupState;
  lastError: string | null;
  /** Time of the last successful automatic backup, ms. */
  lastAt: number | null;
}

export interface AutoBackupDeps {
  session(): SessionDocument;
  /** The stored password, "" when none is stored; rejects with the keyring's message when it cannot be read. */
  readPassword(): Promise<string>;
  setStatus(text: string): void;
  onState(state: BackupRunState): void;
  now?: () => Date;
  /** How long "done" shows before the chip goes back to idle. */
  doneMs?: number;
}

export const NO_PASSWORD_MESSAGE = "Backups are set to be encrypted, but no password is stored. Set one in Backup & Restore.";

function messageOf(e: unknown): string {
  if (typeof e === "string" && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return "Unknown error";
}

export interface AutoBackupRunner {
  run(force?: boolean): Promise<boolean>;
  /** The run going on, or null. */
  current(): Promise<boolean> | null;
  state(): BackupRunState;
  dispose(): void;
}

export function initialRunState(): BackupRunState {
  const lastAt = readSetting("autoBackupLastAt");
  return { state: "idle", lastError: null, lastAt: Number.isFinite(lastAt) && lastAt > 0 ? lastAt : null };
}

export function createAutoBackupRunner(deps: AutoBackupDeps): AutoBackupRunner {
  const now = deps.now ?? (() => new Date());
  let running: Promise<boolean> | null = null;
  let runState = initialRunState();
  let doneTimer: ReturnType<typeof setTimeout> | undefined;

  const set = (next: Partial<BackupRunState>) => {
    runState = { ...runState, ...next };
    deps.onState(runState);
  };

  const once = async (force: boolean): Promise<boolean> => {
    const folder = readSetting("autoBackupFolder");
    if (!readSetting("autoBackupEnabled") || !folder) return false;
    const started = now();
    const today = localDay(started);
    if (!force && readSetting("autoBackupLastDate") === today) return false;
    clearTimeout(doneTimer);
    set({ state: "running" });
    try {
      // The manifest, the keyring and the knowledge-base folder answer
      // apart: asked together, the run waits for the slowest of them, not
      // for their sum.
      let kbRoot: string | null = readSetting("kbRoot") || null;
      const [manifest, password, kbThere] = await Promise.all([
        buildBackupManifest("full", deps.session, now),
        // A keyring that cannot be read fails the run with its own message:
        // it is not the same as no password.
        readSetting("autoBackupEncrypt") ? deps.readPassword() : null,
        kbRoot ? call("path_is_dir", { path: kbRoot }).catch(() => false) : false,
      ]);
      // Sealing was asked for: a backup without its seal is never written in its place.
      if (password !== null && !password) throw NO_PASSWORD_MESSAGE;
      if (kbRoot && !kbThere) {
        deps.setStatus("Knowledge Base folder not found, backed up without it");
        kbRoot = null;
      }
      await call("backup_write", {
        target: backupTarget(folder, backupFileName(now(), password !== null)),
        manifest,
        kbRoot,
        password,
        keep: readSetting("autoBackupKeep"),
      });
      const at = now().getTime();
      writeSetting("autoBackupLastDate", today);
      writeSetting("autoBackupLastAt", at);
      set({ state: "done", lastError: null, lastAt: at });
      doneTimer = setTimeout(() => {
        if (runState.state === "done") set({ state: "idle" });
      }, deps.doneMs ?? 3000);
      return true;
    } catch (e) {
      const message = messageOf(e);
      set({ state: "error", lastError: message });
      deps.setStatus(`Auto-backup failed: ${message}`);
      return false;
    }
  };

  const run = async (force = false): Promise<boolean> => {
    while (running) await running.catch(() => false);
    const mine = once(force);
    running = mine;
    try {
      return await mine;
    } finally {
      if (running === mine) running = null;
    }
  };

  return {
    run,
    current: () => running,
    state: () => runState,
    dispose: () => clearTimeout(doneTimer),
  };
}

/** The chip's text: "☁ Backed up" with the time today, else the month and day. */
export function lastBackupLabel(lastAt: number, now: Date): string {
  const at = new Date(lastAt);
  if (localDay(at) === localDay(now)) return `☁ Backed up ${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
  return `☁ Backed up ${at.getMonth() + 1}/${at.getDate()}`;
}
