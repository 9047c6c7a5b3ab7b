// The longer texts of one task in a modal: description, output, acceptance
// criteria and risk. Every way out commits the four texts.

import { useEffect, useRef, useState } from "react";
import { Modal } from "../ui/Modal";
import type { TaskDetails } from "./planTypes";

const FIELDS: { key: keyof TaskDetails; label: string; icon: string; placeholder: string; minHeight: number }[] = [
  { key: "description", label: "Description", icon: "¶", placeholder: "What this task involves…", minHeight: 120 },
  { key: "output", label: "Output", icon: "▣", placeholder: "Deliverable when this task is done…", minHeight: 80 },
  { key: "acceptance", label: "Acceptance Criteria", icon: "✓", placeholder: "What counts as accepted…", minHeight: 80 },
  { key: "risk", label: "Risk", icon: "⚠", placeholder: "Risks / things to watch…", minHeight: 80 },
];

export interface TaskDetailsDialogProps {
  id: number;
  name: string;
  details: TaskDetails;
  onCommit: (details: TaskDetails) => void;
  onClose: () => void;
}

export function TaskDetailsDialog({ id, name, details, onCommit, onClose }: TaskDetailsDialogProps) {
  const [draft, setDraft] = useState(details);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const first = useRef<HTMLTextAreaElement>(null);
  useEffect(() => first.current?.focus(), []);

  const commit = () => onCommit(draftRef.current);
  const close = () => {
    commit();
    onClose();
  };
  const title = name || "(untitled)";
  return (
    <Modal
      label={`Details: ${name}`}
      onClose={close}
      backdropClassName="plan-dialog-backdrop"
      className="plan-dialog"
      actions={[{ id: "plan.details.close", keys: ["Mod-Enter"], run: close }]}
    >
      <header className="plan-dialog-head">
        <span className="plan-dialog-id">#{id}</span>
        <span className="plan-dialog-name">{title}</span>
        <button type="button" className="plan-dialog-close" title="Close" aria-label="Close" onClick={close}>
          ✕
        </button>
      </header>
      {FIELDS.map((f, i) => (
        <label key={f.key} className="plan-dialog-field">
          <span>
            {f.icon} {f.label}
          </span>
          <textarea
            ref={i === 0 ? first : undefined}
            aria-label={f.label}
            placeholder={f.placeholder}
            style={{ minHeight: f.minHeight }}
            value={draft[f.key]}
            onChange={(e) => setDraft({ ...draftRef.current, [f.key]: e.target.value })}
            onBlur={commit}
          />
        </label>
      ))}
      <footer className="plan-dialog-foot">
        <span className="plan-dialog-hint">Esc / click outside = close · Ctrl+Enter = save and close</span>
        <button type="button" onClick={close}>
          Save
        </button>
      </footer>
    </Modal>
  );
}
