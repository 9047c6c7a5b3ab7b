// The "Backups" card of the knowledge-base page: where the knowledge base's
// backups are, and the older archives made before backups were one file.

import { BackupRows, useBackupList } from "../backup/BackupRows";
import type { BackupFileInfo } from "../platform/commands";

export interface KbBackupsCardProps {
  autoBackupEnabled: boolean;
  /** The automatic-backup folder, or "". */
  backupFolder: string;
  onListKbBackups(): Promise<BackupFileInfo[]>;
  onRestoreKbBackup(name: string): void;
  /** Switches the dialog to the Backup & Restore page. */
  onOpenBackupPage(): void;
}

export function KbBackupsCard({ autoBackupEnabled, backupFolder, onListKbBackups, onRestoreKbBackup, onOpenBackupPage }: KbBackupsCardProps) {
  const rows = useBackupList(backupFolder, onListKbBackups, 0);
  const on = autoBackupEnabled && backupFolder !== "";
  return (
    <section className="settings-card" data-testid="kb-backups">
      <h3>Backups</h3>
      <p className="hint">
        Your Knowledge Base goes into Velmor’s backups, in the same file as your settings. To get it back, restore a backup and tick Knowledge Base. It is unpacked into an
        empty folder you choose, so nothing is overwritten.
      </p>
      <p className="hint">
        {on ? "Automatic backups are on." : "Automatic backups are not set up."}{" "}
        <button type="button" className="link" onClick={onOpenBackupPage}>
          {on ? "See your backups →" : "Turn them on →"}
        </button>
      </p>
      {rows.length > 0 && (
        <>
          <p className="hint">Older copies, from before backups were one file:</p>
          <BackupRows rows={rows} onRestore={onRestoreKbBackup} />
        </>
      )}
    </section>
  );
}
