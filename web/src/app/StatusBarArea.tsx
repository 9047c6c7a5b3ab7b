// The status bar over the workspace. It follows the active document's name
// and kind at once, and its words only once typing pauses: a key pressed in
// a note re-renders nothing here.

import { useState, type ReactNode } from "react";
import { documentKind, isViewerFile } from "../base/fileKinds";
import { shallowEqual, useWorkspace, useWorkspaceStore, type WorkspaceStore } from "../tabs/workspaceStore";
import { useSetStatus, useStatusText } from "../ui/status";
import { StatusBar, statusPath, useWordCount, type CountedSource, type OutlineToggle } from "./StatusBar";
import type { Workspace } from "./useWorkspace";
import { switchMode } from "./windowActions";

/** The active document's text, as the word count follows it. */
function activeText(store: WorkspaceStore): CountedSource {
  return {
    read: () => {
      const tab = store.activeTab();
      return { id: tab?.id ?? null, text: tab && !isViewerFile(tab.path) ? tab.content : "" };
    },
    subscribe: store.subscribe,
  };
}

export function StatusBarArea({ view, backupChip, outline }: { view: Workspace; backupChip: ReactNode; outline: OutlineToggle }) {
  const store = useWorkspaceStore();
  const setStatus = useSetStatus();
  const message = useStatusText();
  const active = useWorkspace((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return tab ? { path: tab.path, markdown: !isViewerFile(tab.path) && documentKind(tab.path ?? tab.name) === "markdown" } : null;
  }, shallowEqual);
  const mode = useWorkspace((s) => s.mode);
  const [source] = useState(() => activeText(store));
  const words = useWordCount(source);
  return (
    <StatusBar
      message={message}
      path={statusPath(active)}
      backupChip={backupChip}
      words={words}
      fontStack={view.fontStack}
      theme={view.theme}
      onCycleFont={view.cycleFont}
      onCycleTheme={view.cycleTheme}
      outline={active ? outline : null}
      mode={!active || active.markdown ? mode : null}
      onMode={(next) => switchMode(store, setStatus, next)}
    />
  );
}
