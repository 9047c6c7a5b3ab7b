// The window's frame: the tab strip, the ribbon, the sidebar, the document
// area with its toolbar and outline, the status bar, and the dialogs that
// float over them. The parts that follow the workspace read it themselves;
// the frame only places them.

import { memo, useState, type ReactNode } from "react";
import { documentKind, isViewerFile } from "../base/fileKinds";
import { ActiveUnreachableBar, DocumentDialogs } from "../documents/DocumentDialogs";
import { useDocuments } from "../documents/documentRoad";
import { useEditorHandle } from "../editor/editorHandles";
import { FindReplacePanel } from "../find/FindReplacePanel";
import { newPlanNoteText } from "../plan/newPlan";
import { readSetting } from "../prefs/settingKeys";
import { PromptHost } from "../prompts/PromptHost";
import type { DocumentChrome } from "../ribbon/useDocumentChrome";
import { perTab, stripTab, type StripTab, type Tab } from "../tabs/tab";
import { TabBar } from "../tabs/TabBar";
import { othersOf, reorderTabs, togglePin, toTheRightOf } from "../tabs/tabList";
import { shallowEqual, useWorkspace, useWorkspaceStore } from "../tabs/workspaceStore";
import { RecentFilesDialog } from "../vault/RecentFilesDialog";
import { EditorPanes, type PaneAreas } from "./EditorPanes";
import { RibbonBar } from "./RibbonBar";
import { StatusBarArea } from "./StatusBarArea";
import type { Workspace } from "./useWorkspace";

export interface TabActions {
  renameTab(id: string): void;
  newKbEntry(): void;
  addToKb(tab: Tab): void;
  /** Given only while the diagram editor is there. */
  newDiagram?: () => void;
}

export interface FrameProps {
  view: Workspace;
  platform: string;
  updateAvailable: boolean;
  areas: PaneAreas;
  chrome: DocumentChrome;
  planShown: boolean;
  sidebar: { vault: ReactNode; kb: ReactNode; kbDocument: ReactNode };
  tabActions: TabActions;
  find: { open: boolean; signal: number; seed: string };
  onCloseFind(): void;
  recentOpen: boolean;
  onCloseRecent(): void;
  onOpenSettings(): void;
  onOpenTips(): void;
  onOpenRecents(): void;
  onOpenAbout(): void;
  backupChip: ReactNode;
  overlays: ReactNode;
}

export function Frame(p: FrameProps) {
  const sidebar = useWorkspace((s) => s.sidebar);
  const activeId = useWorkspace((s) => s.tabs.find((t) => t.id === s.activeTabId)?.id ?? null);
  const activeMarkdown = useWorkspace((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return !!tab && !isViewerFile(tab.path) && documentKind(tab.path ?? tab.name) === "markdown";
  });
  const mode = useWorkspace((s) => s.mode);
  const kbShown = sidebar.open && sidebar.mode === "kb";
  const panelMode = mode === "reading" && activeMarkdown ? "reading-editor" : mode === "source" ? "source-editor" : "live-editor";
  const shellClass = `app-shell${p.view.focusMode ? " focus-mode" : ""}${p.view.fullscreen ? " fullscreen" : ""}`;
  return (
    <main className={shellClass} data-testid="app-root">
      {p.view.dropOverlay && (
        <div className="drop-overlay" aria-hidden="true">
          <div className="drop-overlay-card">Drop to open in Velmor</div>
        </div>
      )}
      <header className="frame">
        <TabStrip actions={p.tabActions} layout={p.view.tabLayout} />
      </header>
      <div className="body">
        <RibbonBar
          view={p.view}
          updateAvailable={p.updateAvailable}
          onOpenSettings={p.onOpenSettings}
          onOpenTips={p.onOpenTips}
          onOpenRecents={p.onOpenRecents}
          onAbout={p.onOpenAbout}
        />
        {sidebar.open && (sidebar.mode === "kb" ? p.sidebar.kb : p.sidebar.vault)}
        <div className={`editor-panel ${panelMode}`}>
          {/* The entry carries its own toolbar; what stands here would act on the tab hidden under it. */}
          {!kbShown && (
            <>
              {/* The plan view carries the file actions in its own toolbar. */}
              {!p.planShown && p.chrome.toolbar}
              {p.find.open && activeId && <FindPanel activeId={activeId} find={p.find} onClose={p.onCloseFind} />}
              <ActiveUnreachableBar />
            </>
          )}
          {kbShown && <div className="kb-document">{p.sidebar.kbDocument}</div>}
          <div className="editor-surface" hidden={kbShown}>
            <Panes areas={p.areas} />
          </div>
          {p.chrome.floatingOutline}
        </div>
        {p.chrome.dockedOutline}
      </div>
      <StatusBarArea
        view={p.view}
        backupChip={p.backupChip}
        outline={{ pressed: p.chrome.outlineShown, unavailable: p.planShown && !kbShown ? "Plan mode has no outline" : p.chrome.outlineUnavailable, onToggle: () => p.chrome.toggleOutline() }}
      />
      <span data-testid="platform" hidden>
        {p.platform}
      </span>
      {p.recentOpen && <Recents onClose={p.onCloseRecent} />}
      <DocumentDialogs />
      {p.overlays}
      <PromptHost />
    </main>
  );
}

// Rendered again only when the areas behind the documents change, never for the frame's own state.
const Panes = memo(EditorPanes);

function FindPanel({ activeId, find, onClose }: { activeId: string; find: FrameProps["find"]; onClose(): void }) {
  const editor = useEditorHandle(activeId);
  return <FindReplacePanel editor={editor} focusSignal={find.signal} seed={find.seed} onClose={onClose} />;
}

function Recents({ onClose }: { onClose(): void }) {
  const road = useDocuments();
  const files = useWorkspace((s) => s.recentFiles);
  return <RecentFilesDialog files={files} onPick={(path) => void road.openPath(path)} onClose={onClose} />;
}

const sameStrip = (a: readonly StripTab[], b: readonly StripTab[]) => a.length === b.length && a.every((t, i) => shallowEqual(t, b[i]));

/** The tab strip over the workspace: it follows names, marks and order, never the text. */
function TabStrip({ actions, layout }: { actions: TabActions; layout: Workspace["tabLayout"] }) {
  const store = useWorkspaceStore();
  const road = useDocuments();
  const [stripOf] = useState(() => perTab(stripTab));
  const tabs = useWorkspace((s) => s.tabs.map(stripOf), sameStrip);
  const vaults = useWorkspace((s) => s.vaults);
  const activeId = useWorkspace((s) => s.tabs.find((t) => t.id === s.activeTabId)?.id ?? null);
  return (
    <TabBar
      tabs={tabs}
      vaults={vaults}
      activeTabId={activeId}
      onActivate={(id) => {
        store.activate(id);
        store.setSidebar({ mode: "vault" });
      }}
      onClose={(id) => road.requestClose([id])}
      onNewType={(kind) => road.newBuffer(kind)}
      onNewPlan={() => road.newBuffer("md", newPlanNoteText(), `project-plan-${store.getState().untitledCounter}`)}
      onNewKb={actions.newKbEntry}
      onNewDiagram={actions.newDiagram}
      onOpen={() => void road.open()}
      onReorder={(dragged, target) => store.setTabs((list) => reorderTabs(list, dragged, target) as Tab[])}
      onTogglePin={(id) => store.setTabs((list) => togglePin(list, id))}
      onCloseOthers={(id) => road.requestClose(othersOf(store.tabs, id), id)}
      onCloseToRight={(id) => road.requestClose(toTheRightOf(store.tabs, id), id)}
      onReload={(id) => void road.reload(id)}
      onRename={actions.renameTab}
      onCopyPath={(id) => void road.copyPath(id)}
      onReveal={(id) => void road.reveal(id)}
      onCreateKb={(id) => {
        const tab = store.tab(id);
        if (tab) actions.addToKb(tab);
      }}
      layout={layout}
      maxRows={readSetting("uiTabMaxRows")}
    />
  );
}
