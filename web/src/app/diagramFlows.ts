// The root's new-diagram flows, offered only while the diagram editor is
// there (asked once, at start-up).

import { useEffect, useState } from "react";
import { insertDiagramIntoNote, newDiagramFromDialog } from "../diagrams/newDiagram";
import { saveImageBytes } from "../pictures/saveImage";
import { call } from "../platform/commands";
import { diagramEditorAvailable } from "../platform/diagramEditor";
import { save } from "../platform/dialog";
import { announceFilesChanged } from "../platform/events";
import { promptText } from "../prompts/promptHost";
import { createFile } from "../vault/vaultFiles";

export interface DiagramFlowDeps {
  setStatus(text: string): void;
  openPath(path: string): Promise<unknown>;
  /** The note on screen: where a toolbar diagram goes. */
  note(): { path: string | null; insertAtCursor(text: string): void } | null;
  /** Where the New menu's save dialog starts. */
  startFolder(): string | null;
}

export function useDiagramFlows(deps: DiagramFlowDeps): { newFromTabStrip?: () => void; insertIntoNote?: () => void } {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    void diagramEditorAvailable().then((answer) => live && setAvailable(answer));
    return () => {
      live = false;
    };
  }, []);
  if (!available) return {};
  return {
    newFromTabStrip: () =>
      void newDiagramFromDialog(deps.startFolder(), {
        save,
        exists: async (path) => (await call("file_stat", { path })) !== null,
        createFile,
        openPath: deps.openPath,
        filesChanged: announceFilesChanged,
        setStatus: deps.setStatus,
      }),
    insertIntoNote: () => {
      const note = deps.note();
      if (!note) return;
      void insertDiagramIntoNote({
        notePath: note.path,
        promptText,
        saveAsset: saveImageBytes,
        insertAtCursor: note.insertAtCursor,
        openPath: deps.openPath,
        setStatus: deps.setStatus,
      });
    },
  };
}
