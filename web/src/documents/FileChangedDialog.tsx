import { Modal } from "../ui/Modal";
import "./documents.css";

export interface FileChangedDialogProps {
  fileName: string;
  kind: "modified" | "deleted";
  dirty: boolean;
  onReload(): void;
  onKeepMine(): void;
  onKeepInEditor(): void;
  onCloseTab(): void;
}

/**
 * Tells the user that an open file changed or vanished on disk. It waits for
 * an answer: neither Escape nor a press beside it dismisses it.
 */
export function FileChangedDialog({ fileName, kind, dirty, onReload, onKeepMine, onKeepInEditor, onCloseTab }: FileChangedDialogProps) {
  const modified = kind === "modified";
  const title = modified ? "File changed on disk" : "File no longer on disk";
  return (
    <Modal label={title} role="alertdialog" className="prompt-modal file-changed">
      <div className="prompt-label">{title}</div>
      <p>
        <b>{fileName}</b>
        {modified
          ? ` was modified by another program.${dirty ? " You have unsaved changes here. Reloading will discard them." : " Reload it from disk?"}`
          : " was deleted or moved by another program. Keep it open here (saving will recreate it), or close the tab?"}
      </p>
      <div className="prompt-buttons">
        {modified ? (
          <>
            <button type="button" onClick={onKeepMine}>
              Keep my version
            </button>
            <button type="button" className="primary" autoFocus onClick={onReload}>
              Reload from disk
            </button>
          </>
        ) : (
          <>
            <button type="button" onClick={onCloseTab}>
              Close tab
            </button>
            <button type="button" className="primary" autoFocus onClick={onKeepInEditor}>
              Keep in editor
            </button>
          </>
        )}
      </div>
    </Modal>
  );
}
