// The plan rows of the Export menu: which view the tab shows decides whether
// the column dialog comes first, and each outcome lands in the status line
// or, for a failure, in the error box.

import { useState, type ReactNode } from "react";
import { hiddenColumns } from "./planView";
import { parsePlanNote } from "./planNote";
import { savedZoom, type PlanExportFormat, type PlanExportMode } from "./planExport";
import { PlanExportDialog } from "./PlanExportDialog";
import type { PlanZoom } from "./planTypes";

/** What one plan export works on, kept while the dialog is open. */
export interface PlanExportRequest {
  format: PlanExportFormat;
  mode: PlanExportMode;
  content: string;
  baseName: string;
  defaultZoom: PlanZoom;
  sourcePath: string | null;
}

export interface PlanExportDeps {
  setStatus(text: string): void;
  showError(message: string): void;
  /** The writers; the lazily loaded chunks unless a test passes its own. */
  writers?: PlanWriters;
}

export interface PlanWriters {
  excel(content: string, baseName: string, mode: PlanExportMode, columns: string[] | null, zoom: PlanZoom, sourcePath: string | null): Promise<string>;
  html(content: string, baseName: string, options: { mode: PlanExportMode; columns: string[] | null; zoom: PlanZoom; sourcePath: string | null }): Promise<string>;
}

const LAZY_WRITERS: PlanWriters = {
  excel: (...args) => import("./exportExcel").then((m) => m.exportPlanExcel(...args)),
  html: (content, baseName, options) => import("./exportPlanHtml").then((m) => m.exportPlanHtml(content, baseName, options)),
};

const isPlanFormat = (format: string): format is PlanExportFormat => format === "plan-excel" || format === "plan-html";

/** A tab's name without its last extension, "Document" when nothing is left. */
export function exportBaseName(name: string): string {
  return name.replace(/\.[^.]*$/, "") || "Document";
}

/** Runs one plan export and reports it. */
export async function exportPlan(request: PlanExportRequest, columns: string[] | null, zoom: PlanZoom, deps: PlanExportDeps): Promise<void> {
  const writers = deps.writers ?? LAZY_WRITERS;
  const { format, mode, content, baseName, sourcePath } = request;
  const suffix = mode === "resources" ? "-resources" : "";
  const excel = format === "plan-excel";
  deps.setStatus(excel ? "Exporting plan to Excel…" : "Exporting plan to HTML…");
  try {
    const answer = excel ? await writers.excel(content, baseName, mode, columns, zoom, sourcePath) : await writers.html(content, baseName, { mode, columns, zoom, sourcePath });
    if (answer === "ok") deps.setStatus(`Exported ${baseName}${suffix}.${excel ? "xlsx" : "html"}`);
    else if (answer === "cancelled") deps.setStatus("Export cancelled");
    else deps.setStatus("This file has no velmor-plan block");
  } catch (e) {
    deps.setStatus("Export failed");
    deps.showError(e instanceof Error ? e.message : String(e));
  }
}

export interface PlanTabForExport {
  name: string;
  path: string | null;
  content: string;
}

/**
 * The root's plan exports: `onExport` for the plan editor's Export menu, and
 * the dialog to place among the root's dialogs while a request waits.
 */
export function usePlanExport(current: () => { tab: PlanTabForExport; mode: PlanExportMode } | null, deps: PlanExportDeps): { onExport(format: string): void; dialog: ReactNode } {
  const [pending, setPending] = useState<{ request: PlanExportRequest; extras: { key: string; label: string }[]; hidden: string[] } | null>(null);

  const onExport = (format: string) => {
    const at = current();
    if (!at || !isPlanFormat(format)) return;
    const request: PlanExportRequest = {
      format,
      mode: at.mode,
      content: at.tab.content,
      baseName: exportBaseName(at.tab.name),
      defaultZoom: savedZoom(at.tab.content),
      sourcePath: at.tab.path,
    };
    if (at.mode === "resources") {
      void exportPlan(request, null, request.defaultZoom, deps);
      return;
    }
    const note = parsePlanNote(at.tab.content);
    setPending({
      request,
      extras: note.ok ? note.extraColumns.filter((e) => e.shown).map((e) => ({ key: e.key, label: e.name })) : [],
      hidden: note.ok ? [...hiddenColumns(note.config)] : [],
    });
  };

  const dialog = pending && (
    <PlanExportDialog
      format={pending.request.format}
      defaultZoom={pending.request.defaultZoom}
      extraColumns={pending.extras}
      hidden={pending.hidden}
      onCancel={() => setPending(null)}
      onConfirm={(columns, zoom) => {
        setPending(null);
        void exportPlan(pending.request, columns, zoom, deps);
      }}
    />
  );
  return { onExport, dialog };
}
