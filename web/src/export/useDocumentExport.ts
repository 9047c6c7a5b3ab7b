// The document chrome's Export menu, wired to the active tab.

import { useCallback } from "react";
import type { EditorHandles } from "../editor/editorHandles";
import { useWorkspace, type WorkspaceStore } from "../tabs/workspaceStore";
import { exportAction, isDocumentExportFormat, type ExportReport } from "./exportActions";

export interface DocumentExport {
  canExport: boolean;
  onExport(format: string): void;
}

export function useDocumentExport(store: WorkspaceStore, editors: EditorHandles, report: ExportReport): DocumentExport {
  const canExport = useWorkspace((s) => s.tabs.length > 0);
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
