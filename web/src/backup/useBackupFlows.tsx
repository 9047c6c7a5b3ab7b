// The root's side of the backup screens: the flows the Settings dialog's
// pages start, bound to the window, and the summary a restore ends with.

import { useRef, useState, type ReactNode } from "react";
import { call, type BackupFileInfo } from "../platform/commands";
import { open as openDialog, save as saveDialog } from "../platform/dialog";
import { chooseItems, confirmAsk, promptText } from "../prompts/promptHost";
import type { SessionDocument } from "../tabs/session";
import type { AutoBackupRunner } from "./autoBackup";
import { exportConfig, importConfig, restoreKbArchive, restoreListedBackup, type BackupFlowDeps, type RestoreSummary } from "./backupFlows";
import type { BackupScope } from "./backupManifest";
import { readSetting } from "../prefs/settingKeys";
import { RestoreSummaryDialog } from "./RestoreSummaryDialog";

export interface BackupFlowOptions {
  setStatus(text: string): void;
  showError(message: string): void;
  session(): SessionDocument;
  kbRoot(): string;
  adoptKb(folder: string): void;
  /** The session file's keeper: a restore holds it, so its own session is the last written. */
  keeper: { hold(): Promise<void>; release(): void };
  restoreKbZip(zipPath: string, targetFolder: string): Promise<number>;
  /** The automatic backup's runner, once it exists. */
  runner(): AutoBackupRunner | null;
  /** Reloads the page ("Reload now"). */
  reload?: () => void;
}

export interface BackupFlows {
  onExportConfig(scope: BackupScope, password: string | undefined, includeKb: boolean): void;
  onImportConfig(): void;
  onRestoreBackup(name: string): void;
  onRestoreKbBackup(name: string): void;
  onBackupNow(): Promise<boolean>;
  onListBackups(): Promise<BackupFileInfo[]>;
  newPassword(): Promise<string>;
  summaryDialog: ReactNode;
}

export function useBackupFlows(options: BackupFlowOptions): BackupFlows {
  const [summary, setSummary] = useState<RestoreSummary | null>(null);
  const latest = useRef(options);
  latest.current = options;

  const [flows] = useState(() => {
    const o = () => latest.current;
    const deps: BackupFlowDeps = {
      setStatus: (t) => o().setStatus(t),
      showError: (m) => o().showError(m),
      session: () => o().session(),
      kbRoot: () => o().kbRoot(),
      backupFolder: () => readSetting("autoBackupFolder"),
      adoptKb: (folder) => o().adoptKb(folder),
      holdSession: () => o().keeper.hold(),
      releaseSession: () => o().keeper.release(),
      showSummary: setSummary,
      restoreKbZip: (zip, target) => o().restoreKbZip(zip, target),
      storage: window.localStorage,
      promptText,
      confirmAsk,
      chooseItems,
      openDialog: (opts) => openDialog(opts) as Promise<string | null>,
      saveDialog,
    };
    return {
      onExportConfig: (scope: BackupScope, password: string | undefined, includeKb: boolean) => void exportConfig(deps, scope, password, includeKb),
      onImportConfig: () => void importConfig(deps),
      onRestoreBackup: (name: string) => void restoreListedBackup(deps, name),
      onRestoreKbBackup: (name: string) => void restoreKbArchive(deps, name),
      onBackupNow: async () => {
        const made = (await o().runner()?.run(true)) ?? false;
        o().setStatus(made ? "Backed up" : "Auto-backup needs a folder (or it failed)");
        return made;
      },
      onListBackups: async () => {
        const folder = readSetting("autoBackupFolder");
        if (!folder) return [];
        return call("list_backup_files", { folder }).catch(() => []);
      },
      newPassword: () => call("backup_passphrase"),
    };
  });

  const summaryDialog = summary && (
    <RestoreSummaryDialog summary={summary} onClose={() => setSummary(null)} onReload={() => (latest.current.reload ?? (() => window.location.reload()))()} />
  );
  return { ...flows, summaryDialog };
}
