// The document chrome's Export menu, wired to the active tab.

import { useCallback, useEffect } from "react";
import type { EditorHandles } from "../editor/editorHandles";
import { whenWindowQuiet } from "../ui/idleStart";
import { useWorkspace, type WorkspaceStore } from "../tabs/workspaceStore";
import { exportAction, isDocumentExportFormat, type ExportReport } from "./exportActions";

export interface DocumentExport {
  canExport: boolean;
  onExport(format: string): void;
}

// The printable page's worker is started once a document is open and the
// window has been left alone for a moment: the first print then finds its
// parser loaded and run in. The worker parses on a thread of its own.
function warmPrintWhenQuiet(): () => void {
  let live = true;
  whenWindowQuiet(window, () => performance.now(), () => {
    // Once its worker has started, warming again does nothing.
    if (live) void import("./pdf").then((m) => m.warmPrintBuilder()).catch(() => undefined);
  });
  return () => {
    live = false;
  };
}

export function useDocumentExport(store: WorkspaceStore, editors: EditorHandles, report: ExportReport): DocumentExport {
  const canExport = useWorkspace((s) => s.tabs.length > 0);
  useEffect(() => (canExport ? warmPrintWhenQuiet() : undefined), [canExport]);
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
