import { Modal } from "../ui/Modal";
import type { RestoreSummary } from "./backupFlows";
import "./backup.css";

export interface RestoreSummaryDialogProps {
  summary: RestoreSummary;
  onClose(): void;
  onReload(): void;
}

/** What a restore brought back, and the reload that puts it to use. */
export function RestoreSummaryDialog({ summary: s, onClose, onReload }: RestoreSummaryDialogProps) {
  const needsReload = s.settings || s.session;
  return (
    <Modal label="Backup restored" className="prompt-modal restore-summary" onClose={onClose}>
      <button type="button" className="settings-close" aria-label="Close" onClick={onClose}>
        ×
      </button>
      <div className="prompt-label">Backup restored</div>
      <ul className="restore-lines">
        {s.settings && (
          <li>
            <b>{s.prefs}</b> settings
          </li>
        )}
        {s.session && (
          <>
            <li>
              <b>{s.vaultsKept}</b> folders in the sidebar
              {s.vaultsMissing > 0 && <span className="restore-warning">, {s.vaultsMissing} not on this computer and skipped</span>}
            </li>
            <li>
              <b>{s.tabsKept}</b> tabs with saved files
              {s.tabsMissing > 0 && <span className="restore-warning">, {s.tabsMissing} files missing, kept as unsaved notes</span>}
            </li>
            <li>
              <b>{s.unsaved}</b> unsaved notes
            </li>
          </>
        )}
        {s.kb && (
          <li>
            <b>{s.kb.files}</b> Knowledge Base files, in {s.kb.folder}
            {s.kb.adopted && " (now your Knowledge Base)"}
          </li>
        )}
      </ul>
      {needsReload ? (
        <>
          <p className="prompt-detail">
            Reload to start using what was restored.
            {s.session && (
              <>
                {" "}
                If you choose <b>Later</b>, it takes effect the next time Velmor opens, and tabs and folders you open until then are not remembered.
              </>
            )}
          </p>
          <div className="prompt-buttons">
            <button type="button" className="primary" onClick={onReload}>
              Reload now
            </button>
            <button type="button" onClick={onClose}>
              Later
            </button>
          </div>
        </>
      ) : (
        <div className="prompt-buttons">
          <button type="button" className="primary" onClick={onClose}>
            Done
          </button>
        </div>
      )}
    </Modal>
  );
}
