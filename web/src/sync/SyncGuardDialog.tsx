import { useEffect, useRef } from "react";
import { Modal } from "../ui/Modal";
import type { DeleteGuard, SyncRunOptions } from "./syncClient";
import { describeSyncGuard } from "./syncScreens";

export interface SyncGuardDialogProps {
  guard: DeleteGuard;
  onAnswer(answer: SyncRunOptions | null): void;
}

/** Asks before a run removes most of one side. Escape answers "Not now". */
export function SyncGuardDialog({ guard, onAnswer }: SyncGuardDialogProps) {
  const putBack = useRef<HTMLButtonElement>(null);
  const answered = useRef(false);
  const answer = (a: SyncRunOptions | null) => {
    if (answered.current) return;
    answered.current = true;
    onAnswer(a);
  };
  useEffect(() => putBack.current?.focus(), []);
  const { what, why } = describeSyncGuard(guard);
  return (
    <Modal labelledBy="sync-guard-heading" className="prompt-modal sync-guard" onClose={() => answer(null)} closeOnBackdrop={false}>
      <h2 id="sync-guard-heading">Sync stopped to ask you first</h2>
      <p>
        It was about to remove <b>{what}</b>. {why}
      </p>
      <p className="hint">
        Nothing has been changed. If you did not delete them yourself, put them back: the missing files are copied over again and
        nothing is removed. Removed files go to the trash.
      </p>
      <div className="prompt-buttons">
        <button type="button" onClick={() => answer(null)}>
          Not now
        </button>
        <button type="button" onClick={() => answer({ allowMassDelete: true })}>
          Remove them
        </button>
        <button type="button" ref={putBack} className="primary" onClick={() => answer({ restore: true })}>
          Put them back
        </button>
      </div>
    </Modal>
  );
}
