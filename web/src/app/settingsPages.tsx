// The settings pages that live in other areas: Export, Sync, the knowledge
// base (with its sync and backups cards) and Backup & Restore, placed into the
// dialog's page list.

import { HotkeyRecorder } from "../settings/HotkeyRecorder";
import { defaultSettingsPages, withPage, type SettingsPage } from "../settings/settingsPages";
import { KbBackupsCard, KbSettingsPage } from "../kb/lazy";
import { listKbBackups } from "../kb/kbStore";
import type { BackupFlows } from "../backup/useBackupFlows";
import { BackupPage } from "../settings/lazy";
import { ExportPage } from "../settings/pages/ExportStyleEditor";
import { open as openDialog } from "../platform/dialog";
import type { KbSettings } from "../kb/kbSettings";
import type { useKbWorkspace } from "../kb/useKbWorkspace";
import { KbSyncCard, SyncPage } from "../sync/lazy";
import type { useSyncRunner } from "../sync/useSyncRunner";
import { writeText } from "../platform/clipboard";
import { useGoogleConnection, type GoogleConnection } from "../google/useGoogleConnection";
import type { ReactNode } from "react";

export interface AreaPages {
  kb: ReturnType<typeof useKbWorkspace>;
  kbSettings: KbSettings;
  sync: ReturnType<typeof useSyncRunner>;
  backup: BackupFlows;
}

/**
 * The Google state of a page that offers Drive, fresh each time the page
 * opens and asked again after each failed sync.
 */
function WithGoogle({ syncError, children }: { syncError: string | null; children(google: GoogleConnection): ReactNode }) {
  return <>{children(useGoogleConnection(syncError))}</>;
}

export function settingsPagesWith({ kb, kbSettings, sync, backup }: AreaPages): SettingsPage[] {
  const syncError = sync.status.isError ? sync.status.message : null;
  const withGoogle = (page: (google: { google: GoogleConnection; googleConnected: boolean }) => ReactNode) => (
    <WithGoogle syncError={syncError}>{(google) => page({ google, googleConnected: google.connected })}</WithGoogle>
  );
  const syncPageProps = {
    syncSettings: sync.settings,
    syncStatus: sync.status,
    guardOpen: sync.runner.guardPrompt !== null,
    kbFolder: kbSettings.root,
    onSyncChange: (next: typeof sync.settings) => sync.runner.setSettings(next),
    onChooseSyncFolder: () => sync.runner.chooseSyncFolder(),
    onRunSync: (job: Parameters<typeof sync.runner.runSyncJob>[0]) => void sync.runner.runSyncJob(job).catch(() => undefined),
  };
  const backupPage: SettingsPage = {
    id: "backup",
    category: "backup",
    render: (ctx) => (
      <BackupPage
        ctx={ctx}
        kbFolder={kbSettings.root}
        onExportConfig={backup.onExportConfig}
        onImportConfig={backup.onImportConfig}
        onRestoreBackup={backup.onRestoreBackup}
        onChooseBackupFolder={() =>
          void openDialog({ directory: true, multiple: false }).then(
            (folder) => typeof folder === "string" && ctx.change("autoBackupFolder", folder),
            () => undefined,
          )
        }
        onBackupNow={backup.onBackupNow}
        onListBackups={backup.onListBackups}
        newPassword={backup.newPassword}
      />
    ),
  };
  const exportPage: SettingsPage = { id: "export", category: "export", render: (ctx) => <ExportPage ctx={ctx} /> };
  return withPage(
    withPage(withPage(withPage(defaultSettingsPages(), exportPage), backupPage), {
      id: "sync",
      category: "sync",
      render: (ctx) => withGoogle((google) => <SyncPage {...syncPageProps} {...google} onOpenKbPage={() => ctx.goTo("kb")} />),
    }),
    {
      id: "kb",
      category: "plugins",
      render: (ctx) =>
        withGoogle((google) => (
        <KbSettingsPage
          kbSettings={kbSettings}
          urlSchemeEnabled={ctx.settings.urlSchemeEnabled}
          onKbChange={kb.setKbSettings}
          onChooseKbFolder={() => void kb.chooseKbFolder()}
          onCountOldKbEntries={() => kb.ws.countOldKbEntries()}
          onConvertKb={() => kb.ws.convertKb()}
          onBack={() => ctx.goTo("plugins")}
          onOpenLinksPage={() => ctx.goTo("url")}
          onCopy={(text) => void writeText(text)}
          HotkeyRecorder={({ value, defaultValue, disabled, onChange }) => (
            <HotkeyRecorder value={value} defaultValue={defaultValue} disabled={disabled} onCapture={onChange} ariaLabel="Knowledge Base shortcut" />
          )}
          shortcutProblem={kb.shortcutError}
        >
          <KbSyncCard {...syncPageProps} {...google} onOpenSyncPage={() => ctx.goTo("sync")} />
          <KbBackupsCard
            autoBackupEnabled={ctx.settings.autoBackupEnabled}
            backupFolder={ctx.settings.autoBackupFolder}
            onListKbBackups={() => listKbBackups(ctx.settings.autoBackupFolder)}
            onRestoreKbBackup={backup.onRestoreKbBackup}
            onOpenBackupPage={() => ctx.goTo("backup")}
          />
        </KbSettingsPage>
        )),
    },
  );
}
