// Saving a backup file and every way of bringing one back: a picked file, a
// backup of the automatic folder, an older settings file, an older
// knowledge-base archive. The flows keep no state between calls; what they
// need of the window comes in as `BackupFlowDeps`.

import { call } from "../platform/commands";
import type { OpenDialogOptions, SaveDialogOptions } from "../platform/dialog";
import type { ChooseRequest, ConfirmRequest, PromptItem, TextRequest } from "../prompts/promptHost";
import { parseSession, storeSession, type SessionDocument } from "../tabs/session";
import { NOT_BACKED_UP, backupFileName, backupTarget, buildBackupManifest, type BackupScope } from "./backupManifest";

export const PASSWORD_NEEDED = "PASSWORD_NEEDED";
export const NOT_A_BACKUP = "This is not a Velmor backup";
const PASSWORD_TITLE = "This backup has a password. Enter it to open the backup:";

export interface RestoreSummary {
  scope: string;
  settings: boolean;
  session: boolean;
  prefs: number;
  vaultsKept: number;
  vaultsMissing: number;
  tabsKept: number;
  tabsMissing: number;
  unsaved: number;
  kb?: { files: number; folder: string; adopted: boolean };
}

export interface BackupFlowDeps {
  setStatus(text: string): void;
  showError(message: string): void;
  /** The session as it is now, for a full backup. */
  session(): SessionDocument;
  /** The knowledge-base folder set now, or "". */
  kbRoot(): string;
  /** The folder the automatic backups go into, or "". */
  backupFolder(): string;
  /** Makes `folder` the running knowledge base and reloads its list. */
  adoptKb(folder: string): void;
  /**
   * Stops every later session save of this page and waits for one already
   * on its way, so the restored session is the last one written.
   */
  holdSession(): Promise<void>;
  /** Undoes `holdSession` after the restored session could not be written. */
  releaseSession(): void;
  showSummary(summary: RestoreSummary): void;
  /** Unpacks an older knowledge-base archive into a folder; the number of files written. */
  restoreKbZip(zipPath: string, targetFolder: string): Promise<number>;
  storage: Pick<Storage, "setItem">;
  promptText(request: TextRequest): Promise<string | null>;
  confirmAsk(request: ConfirmRequest): Promise<boolean>;
  chooseItems(request: ChooseRequest): Promise<string[] | null>;
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  now?: () => Date;
}

/** A manifest as the flows use it: recognised by its kind and a prefs object. */
export interface Manifest {
  kind: "velmor-config-backup";
  prefs: Record<string, unknown>;
  scope?: unknown;
  exportedAt?: unknown;
  appVersion?: unknown;
  session?: unknown;
}

function messageOf(e: unknown): string {
  if (typeof e === "string" && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return "Unknown error";
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function asManifest(value: unknown): Manifest | null {
  if (!isObject(value) || value.kind !== "velmor-config-backup" || !isObject(value.prefs)) return null;
  return value as unknown as Manifest;
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function isEnvelope(value: unknown): value is Record<string, unknown> {
  return isObject(value) && value.kind === "velmor-config-backup-encrypted" && typeof value.data === "string" && typeof value.salt === "string";
}

// ---------------------------------------------------------------------------
// Saving.

/** The manual backup: "Save backup…" of the Backup & Restore page. */
export async function exportConfig(deps: BackupFlowDeps, scope: BackupScope, password: string | undefined, includeKb: boolean): Promise<void> {
  const now = deps.now ?? (() => new Date());
  const sealed = password !== undefined;
  try {
    const manifest = await buildBackupManifest(scope, deps.session, now);
    const target = await deps.saveDialog({
      defaultPath: backupFileName(now(), sealed),
      filters: [sealed ? { name: "Velmor backup", extensions: ["velmor"] } : { name: "Zip", extensions: ["zip"] }],
    });
    if (!target) {
      deps.setStatus("Backup cancelled");
      return;
    }
    deps.setStatus("Saving backup…");
    const kbRoot = includeKb ? deps.kbRoot() || null : null;
    const result = await call("backup_write", { target, manifest, kbRoot, password: password ?? null, keep: null });
    deps.setStatus(result.kbFiles > 0 ? `Backup saved, with ${result.kbFiles} Knowledge Base files` : "Backup saved");
  } catch (e) {
    deps.showError(messageOf(e));
    deps.setStatus("Backup failed");
  }
}

// ---------------------------------------------------------------------------
// Restoring.

/** "Restore from a file…": asks for a backup file and restores it. */
export async function importConfig(deps: BackupFlowDeps): Promise<void> {
  const path = await deps.openDialog({ multiple: false, filters: [{ name: "Velmor backup", extensions: ["zip", "velmor", "json"] }] }).catch(() => null);
  if (!path) return;
  await restoreBackupFile(deps, path);
}

/** "Restore…" on a row of the automatic folder's list. */
export async function restoreListedBackup(deps: BackupFlowDeps, name: string): Promise<void> {
  const folder = deps.backupFolder();
  if (!folder) return;
  await restoreBackupFile(deps, backupTarget(folder, name));
}

export async function restoreBackupFile(deps: BackupFlowDeps, path: string): Promise<boolean> {
  try {
    if (path.toLowerCase().endsWith(".json")) {
      return await restoreSettingsText(deps, await call("read_text_file", { path }));
    }
    let password: string | null = null;
    let contents;
    try {
      contents = await call("backup_read", { path, password: null });
    } catch (e) {
      if (e !== PASSWORD_NEEDED) throw e;
      password = await deps.promptText({ title: PASSWORD_TITLE, password: true, confirmLabel: "Open" });
      if (password === null) {
        deps.setStatus("Restore cancelled");
        return false;
      }
      deps.setStatus("Opening the backup…");
      try {
        contents = await call("backup_read", { path, password });
      } catch (second) {
        // A wrong password is the user's slip, not a fault to report.
        deps.setStatus(messageOf(second));
        return false;
      }
    }
    const parsed = parseJson(contents.manifest);
    const manifest = parsed.ok ? asManifest(parsed.value) : null;
    if (!manifest) {
      deps.setStatus(NOT_A_BACKUP);
      return false;
    }
    const given = password;
    return await restoreChosenParts(deps, manifest, contents.kbFiles, (target) => call("backup_restore_kb", { path, password: given, target }));
  } catch (e) {
    deps.showError(messageOf(e));
    deps.setStatus("Restore failed");
    return false;
  }
}

/** An older settings file: a manifest as it stands, or sealed in the settings envelope. */
export async function restoreSettingsText(deps: BackupFlowDeps, text: string): Promise<boolean> {
  const parsed = parseJson(text);
  if (!parsed.ok) {
    deps.setStatus(NOT_A_BACKUP);
    return false;
  }
  let value = parsed.value;
  if (isEnvelope(value)) {
    const password = await deps.promptText({ title: PASSWORD_TITLE, password: true, confirmLabel: "Open" });
    if (password === null) {
      deps.setStatus("Restore cancelled");
      return false;
    }
    try {
      value = JSON.parse(await call("backup_decrypt", { envelope: value, password }));
    } catch {
      deps.setStatus("Wrong password, or the backup file has been altered");
      return false;
    }
  }
  const manifest = asManifest(value);
  if (!manifest) {
    deps.setStatus(NOT_A_BACKUP);
    return false;
  }
  return restoreChosenParts(deps, manifest, 0, null);
}

/** "This backup was made on <date> with Velmor <version>." with the parts it knows. */
export function restoreDetail(manifest: Pick<Manifest, "exportedAt" | "appVersion">): string {
  let detail = "This backup was made ";
  const at = typeof manifest.exportedAt === "string" ? new Date(manifest.exportedAt) : null;
  if (at && !Number.isNaN(at.getTime())) detail += `on ${at.toLocaleString()} `;
  if (typeof manifest.appVersion === "string" && manifest.appVersion) detail += `with Velmor ${manifest.appVersion}`;
  return `${detail}.`;
}

export function restoreItems(manifest: Manifest, kbFiles: number): PromptItem[] {
  const items: PromptItem[] = [{ id: "settings", label: "Settings", checked: true }];
  if (manifest.session !== undefined) items.push({ id: "session", label: "Open tabs and unsaved notes", note: "Takes the place of the tabs you have open now.", checked: true });
  if (kbFiles > 0) items.push({ id: "kb", label: `Knowledge Base, ${kbFiles} files`, note: "Goes into an empty folder you choose next.", checked: true });
  return items;
}

/**
 * The settings a backup may bring back: "velmor." keys with text values,
 * never the password or the automatic run's day (a crafted backup could
 * otherwise plant a password the next start moves into the keyring).
 */
export function restorablePrefs(prefs: Record<string, unknown>): [string, string][] {
  return Object.entries(prefs).filter((entry): entry is [string, string] => entry[0].startsWith("velmor.") && !NOT_BACKED_UP.has(entry[0]) && typeof entry[1] === "string");
}

export interface RebuiltSession {
  doc: SessionDocument;
  vaultsKept: number;
  vaultsMissing: number;
  tabsKept: number;
  tabsMissing: number;
  unsaved: number;
}

/**
 * The backed-up session fitted to this computer: vaults whose folder is
 * here, tabs whose file is here; a tab whose file is gone keeps its text as
 * an unsaved note. Null when the backup's session is not one.
 */
export async function rebuildSession(backedUp: unknown, exists: { dir(path: string): Promise<boolean>; file(path: string): Promise<boolean> }): Promise<RebuiltSession | null> {
  // Repaired like a stored session, so a damaged or crafted one cannot break the next start.
  const source = parseSession(JSON.stringify(backedUp ?? null));
  if (!source) return null;
  const vaults = [];
  let vaultsMissing = 0;
  for (const vault of source.vaults) {
    if (vault.path && (await exists.dir(vault.path))) vaults.push(vault);
    else vaultsMissing++;
  }
  let tabsKept = 0;
  let tabsMissing = 0;
  let unsaved = 0;
  const tabs = [];
  for (const tab of source.tabs) {
    if (!tab.path) {
      tabs.push(tab);
      unsaved++;
    } else if (await exists.file(tab.path)) {
      tabs.push(tab);
      tabsKept++;
    } else {
      const { vaultId: _vault, ...rest } = tab;
      tabs.push({ ...rest, path: null });
      tabsMissing++;
    }
  }
  const raw = isObject(backedUp) ? backedUp : {};
  const activeTabId = typeof raw.activeTabId === "string" && tabs.some((t) => t.id === raw.activeTabId) ? raw.activeTabId : (tabs[0]?.id ?? null);
  const activeVaultId = typeof raw.activeVaultId === "string" && vaults.some((v) => v.id === raw.activeVaultId) ? raw.activeVaultId : (vaults[0]?.id ?? null);
  return {
    doc: { version: 2, tabs, activeTabId, vaults, activeVaultId, recentFiles: source.recentFiles, untitledCounter: source.untitledCounter },
    vaultsKept: vaults.length,
    vaultsMissing,
    tabsKept,
    tabsMissing,
    unsaved,
  };
}

const KB_ROOT_KEY = "velmor.kb.root";

function askAdoption(deps: BackupFlowDeps, files: number, folder: string): Promise<boolean> {
  return deps.confirmAsk({ title: `Restored ${files} Knowledge Base files`, detail: `Use ${folder} as your Knowledge Base from now on?`, confirmLabel: "Use it" });
}

/**
 * Asks what to bring back and restores it: the knowledge base first (the
 * core refuses a folder that is not empty, and then nothing else changes),
 * then the settings, then the session. Throws what the knowledge-base
 * restorer throws.
 */
export async function restoreChosenParts(deps: BackupFlowDeps, manifest: Manifest, kbFiles: number, restoreKb: ((target: string) => Promise<number>) | null): Promise<boolean> {
  const chosen = await deps.chooseItems({ title: "What do you want to restore?", confirmLabel: "Restore", detail: restoreDetail(manifest), items: restoreItems(manifest, restoreKb ? kbFiles : 0) });
  if (!chosen || chosen.length === 0) {
    deps.setStatus("Restore cancelled");
    return false;
  }
  let kb: RestoreSummary["kb"];
  if (chosen.includes("kb") && restoreKb) {
    const folder = await deps.openDialog({ directory: true, multiple: false, title: "Choose an empty folder for the Knowledge Base" }).catch(() => null);
    if (!folder) {
      deps.setStatus("Restore cancelled");
      return false;
    }
    deps.setStatus("Restoring the Knowledge Base…");
    const files = await restoreKb(folder);
    kb = { files, folder, adopted: await askAdoption(deps, files, folder) };
  }

  const withSettings = chosen.includes("settings");
  let prefs = 0;
  if (withSettings) {
    try {
      for (const [key, value] of restorablePrefs(manifest.prefs)) {
        deps.storage.setItem(key, value);
        prefs++;
      }
    } catch {
      // A full storage keeps what was written.
    }
  }

  let rebuilt: RebuiltSession | null = null;
  if (chosen.includes("session") && manifest.session !== undefined) {
    rebuilt = await rebuildSession(manifest.session, {
      dir: (path) => call("path_is_dir", { path }).catch(() => false),
      file: (path) =>
        call("file_stat", { path }).then(
          () => true,
          () => false,
        ),
    });
    if (rebuilt) {
      await deps.holdSession();
      try {
        await storeSession(rebuilt.doc);
      } catch (e) {
        // The running session may be written again: the restored one is not on disk.
        deps.releaseSession();
        throw e;
      }
    }
  }

  if (kb?.adopted) {
    // With restored settings the folder waits for the next start, where it
    // wins over the root that came back with them.
    if (withSettings) {
      try {
        deps.storage.setItem(KB_ROOT_KEY, kb.folder);
      } catch {
        // Storage full: the restored settings stand.
      }
    } else {
      deps.adoptKb(kb.folder);
    }
  }

  deps.showSummary({
    scope: typeof manifest.scope === "string" ? manifest.scope : "",
    settings: withSettings,
    session: rebuilt !== null,
    prefs,
    vaultsKept: rebuilt?.vaultsKept ?? 0,
    vaultsMissing: rebuilt?.vaultsMissing ?? 0,
    tabsKept: rebuilt?.tabsKept ?? 0,
    tabsMissing: rebuilt?.tabsMissing ?? 0,
    unsaved: rebuilt?.unsaved ?? 0,
    kb,
  });
  return true;
}

/**
 * "Restore…" on an older knowledge-base archive. The archive's files replace
 * files of the same names, so a folder that already holds files is only
 * used once the user agreed.
 */
export async function restoreKbArchive(deps: BackupFlowDeps, name: string): Promise<void> {
  const backups = deps.backupFolder();
  if (!backups) return;
  const folder = await deps.openDialog({ directory: true, multiple: false }).catch(() => null);
  if (!folder) return;
  try {
    // A folder that cannot be listed does not exist yet: the core makes it.
    const listing = await call("vault_list_files", { path: folder }).catch(() => null);
    if (listing && listing.children.length > 0) {
      const replace = await deps.confirmAsk({ title: `Replace files in ${folder}?`, detail: "Files with the same names are replaced by the archive's copies.", confirmLabel: "Replace", danger: true });
      if (!replace) return;
    }
    const files = await deps.restoreKbZip(backupTarget(backups, name), folder);
    deps.setStatus(`Restored ${files} Knowledge Base files to ${folder}`);
    if (await askAdoption(deps, files, folder)) deps.adoptKb(folder);
  } catch (e) {
    deps.showError(messageOf(e));
    deps.setStatus("KB restore failed");
  }
}
