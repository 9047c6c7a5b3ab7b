import { useState } from "react";
import { Modal } from "../ui/Modal";

export interface DeleteConfirmDialogProps {
  name: string;
  isFolder: boolean;
  /** Called with whether "Don't ask again" is ticked. */
  onConfirm(dontAskAgain: boolean): void;
  onCancel(): void;
}

/** Asks before an entry goes to the system trash. It waits for an answer: neither Escape nor the backdrop closes it. */
export function DeleteConfirmDialog({ name, isFolder, onConfirm, onCancel }: DeleteConfirmDialogProps) {
  const [dontAsk, setDontAsk] = useState(false);
  const title = `Delete ${isFolder ? "folder" : "file"}`;
  return (
    <Modal label={title} role="alertdialog" className="prompt-modal delete-confirm">
      <div className="prompt-label">{title}</div>
      <p>
        Are you sure you want to delete <b>{name}</b>?
      </p>
      <p className="prompt-detail">It will be moved to your system trash (Recycle Bin).</p>
      <label className="delete-dont-ask">
        <input type="checkbox" checked={dontAsk} onChange={(e) => setDontAsk(e.target.checked)} /> Don't ask again
      </label>
      <div className="prompt-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="danger" autoFocus onClick={() => onConfirm(dontAsk)}>
          Delete
        </button>
      </div>
    </Modal>
  );
}
