// The column-and-timeline choice before a plan is exported from the tasks view.

import { useState } from "react";
import { Modal } from "../ui/Modal";
import type { PlanExportFormat } from "./planExport";
import type { PlanZoom } from "./planTypes";
import "./planExportDialog.css";

export interface PlanExportDialogProps {
  format: PlanExportFormat;
  defaultZoom: PlanZoom;
  /** The plan's shown extra columns. */
  extraColumns: readonly { key: string; label: string }[];
  /** Keys hidden in the plan view; they start unticked. */
  hidden: readonly string[];
  onConfirm(columns: string[], zoom: PlanZoom): void;
  onCancel(): void;
}

const OPTIONAL: readonly { key: string; label: string }[] = [
  { key: "days", label: "Days" },
  { key: "start", label: "Start" },
  { key: "end", label: "End" },
  { key: "percent", label: "%" },
  { key: "predecessor", label: "Predecessor" },
  { key: "resource", label: "Resource" },
  { key: "notes", label: "Notes" },
];

const ZOOMS: readonly { key: PlanZoom; label: string }[] = [
  { key: "day", label: "Day" },
  { key: "week", label: "Week" },
  { key: "month", label: "Month" },
];

export function PlanExportDialog({ format, defaultZoom, extraColumns, hidden, onConfirm, onCancel }: PlanExportDialogProps) {
  const options = [...OPTIONAL, ...extraColumns];
  const [ticked, setTicked] = useState(() => new Set(options.map((o) => o.key).filter((k) => !hidden.includes(k))));
  const [zoom, setZoom] = useState<PlanZoom>(defaultZoom);
  const title = `Export Plan (${format === "plan-excel" ? "Excel" : "HTML"})`;
  const toggle = (key: string) =>
    setTicked((s) => {
      const next = new Set(s);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  return (
    <Modal label={title} className="prompt-modal plan-export-dialog" onClose={onCancel}>
      <button type="button" className="settings-close" aria-label="Close" onClick={onCancel}>
        ×
      </button>
      <div className="prompt-label">{title}</div>
      <p className="prompt-detail">Choose the columns to export (# and Task are always included)</p>
      <div className="plan-export-columns">
        <label>
          <input type="checkbox" checked disabled /> #
        </label>
        <label>
          <input type="checkbox" checked disabled /> Task
        </label>
        {options.map((o) => (
          <label key={o.key}>
            <input type="checkbox" checked={ticked.has(o.key)} onChange={() => toggle(o.key)} /> {o.label}
          </label>
        ))}
      </div>
      <p className="prompt-detail">Timeline range</p>
      <div className="plan-export-zoom" role="group" aria-label="Timeline">
        {ZOOMS.map((z) => (
          <button key={z.key} type="button" className={z.key === zoom ? "active" : undefined} aria-pressed={z.key === zoom} onClick={() => setZoom(z.key)}>
            {z.label}
          </button>
        ))}
      </div>
      <div className="prompt-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="primary" onClick={() => onConfirm(["task", ...options.map((o) => o.key).filter((k) => ticked.has(k))], zoom)}>
          Export
        </button>
      </div>
    </Modal>
  );
}
