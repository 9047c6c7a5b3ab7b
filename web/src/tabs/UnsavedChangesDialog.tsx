import { useEffect, useRef } from "react";
import { Modal } from "../ui/Modal";
import type { Tab } from "./tab";
import { isDirty } from "./tab";

export interface UnsavedChangesDialogProps {
  /** The tabs being closed; the dialog names the dirty ones. */
  tabs: readonly Tab[];
  onSave(): void;
  onDiscard(): void;
  onCancel(): void;
}

export function UnsavedChangesDialog({ tabs, onSave, onDiscard, onCancel }: UnsavedChangesDialogProps) {
  const dirty = tabs.filter(isDirty);
  const save = useRef<HTMLButtonElement>(null);
  useEffect(() => save.current?.focus(), []);
  return (
    <Modal label="Unsaved changes" className="prompt-modal unsaved-dialog" onClose={onCancel}>
      {dirty.length === 1 ? (
        <p>
          <b>{dirty[0].name}</b> has unsaved changes. Do you want to save before closing?
        </p>
      ) : (
        <>
          <p>
            The following <b>{dirty.length}</b> files have unsaved changes:
          </p>
          <ul>
            {dirty.map((t) => (
              <li key={t.id}>{t.name}</li>
            ))}
          </ul>
        </>
      )}
      <div className="prompt-buttons">
        <button type="button" ref={save} className="primary" onClick={onSave}>
          Save
        </button>
        <button type="button" onClick={onDiscard}>
          Don't Save
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
