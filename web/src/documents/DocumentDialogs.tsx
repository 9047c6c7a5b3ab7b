// The questions the document road asks, mounted once: the unsaved-changes
// question of a close, the notice of a file changed or deleted by another
// program (one at a time, never over the close question), and the bar over
// a document whose file cannot be reached.

import { isDirty, type Tab } from "../tabs/tab";
import { UnsavedChangesDialog } from "../tabs/UnsavedChangesDialog";
import { shallowEqual, useWorkspace } from "../tabs/workspaceStore";
import { useDocumentHealth, useDocuments } from "./documentRoad";
import { FileChangedDialog } from "./FileChangedDialog";
import { UnreachableBar } from "./UnreachableBar";

const NONE: readonly Tab[] = [];

export function DocumentDialogs() {
  const road = useDocuments();
  const health = useDocumentHealth();
  const closing = health.closing;
  const closingTabs = useWorkspace((s) => (closing ? s.tabs.filter((t) => closing.ids.includes(t.id)) : NONE), shallowEqual);
  const shown = road.shownNotice();
  return (
    <>
      {closing && closingTabs.length > 0 && (
        <UnsavedChangesDialog tabs={closingTabs} onSave={() => void road.saveAndClose()} onDiscard={road.discardAndClose} onCancel={road.cancelClose} />
      )}
      {shown && !closing && (
        <FileChangedDialog
          fileName={shown.tab.name}
          kind={shown.notice.kind}
          dirty={isDirty(shown.tab)}
          onReload={() => road.reloadFromNotice(shown.notice)}
          onKeepMine={() => void road.keepMine(shown.notice)}
          onKeepInEditor={() => road.keepInEditor(shown.notice)}
          onCloseTab={() => road.closeFromNotice(shown.notice)}
        />
      )}
    </>
  );
}

/** The unreachable bar of the active tab, while its file cannot be reached. */
export function ActiveUnreachableBar() {
  const road = useDocuments();
  const { unreachable } = useDocumentHealth();
  // The id and name only: the tab's text changes with every key, and the bar shows none of it.
  const active = useWorkspace((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return tab ? { id: tab.id, name: tab.name } : null;
  }, shallowEqual);
  if (!active || !unreachable.has(active.id)) return null;
  const retry = () => {
    const tab = road.tabById(active.id);
    if (tab) void road.retryUnreachable(tab);
  };
  return <UnreachableBar name={active.name} onRetry={retry} onSaveCopy={() => void road.saveAs()} onClose={() => road.requestClose([active.id])} />;
}
