// The document chrome's Export menu, wired to the active tab.

import { useCallback, useEffect } from "react";
import type { EditorHandles } from "../editor/editorHandles";
import { useWorkspace, type WorkspaceStore } from "../tabs/workspaceStore";
import { exportAction, isDocumentExportFormat, type ExportReport } from "./exportActions";

export interface DocumentExport {
  canExport: boolean;
  onExport(format: string): void;
}

// The printable page's worker is started a while after a document is open,
// in a moment the window has nothing to do: the first print then finds its
// parser loaded and run in. The worker parses on a thread of its own, so
// neither the start nor typing waits on it.
const WARM_AFTER_MS = 2000;

function warmPrintWhenIdle(): () => void {
  let idle: number | undefined;
  const timer = setTimeout(() => {
    // Once its worker has started, warming again does nothing.
    const start = () => void import("./pdf").then((m) => m.warmPrintBuilder()).catch(() => undefined);
    if (typeof requestIdleCallback === "function") idle = requestIdleCallback(start, { timeout: WARM_AFTER_MS });
    else start();
  }, WARM_AFTER_MS);
  return () => {
    clearTimeout(timer);
    if (idle !== undefined) cancelIdleCallback(idle);
  };
}

export function useDocumentExport(store: WorkspaceStore, editors: EditorHandles, report: ExportReport): DocumentExport {
  const canExport = useWorkspace((s) => s.tabs.length > 0);
  useEffect(() => (canExport ? warmPrintWhenIdle() : undefined), [canExport]);
  const { setStatus, showError } = report;
  const onExport = useCallback(
    (format: string) => {
      const tab = store.activeTab();
      if (!tab || !isDocumentExportFormat(format)) return;
      // The text as typed until now, even what a large note reports late.
      editors.flush(tab.id);
      const latest = store.tab(tab.id) ?? tab;
      void exportAction(format, { content: latest.content, path: latest.path, name: latest.name }, { setStatus, showError });
    },
    [store, editors, setStatus, showError],
  );
  return { canExport, onExport };
}
