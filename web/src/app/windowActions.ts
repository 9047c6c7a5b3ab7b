// The workspace's own keys: files, tabs, the window's view, find, the plan's
// history and the editor's history when the focus is outside the editor.
// Areas with keys of their own (the outline, the generators, the dialogs,
// the picture viewer) contribute them where they live.

import { KB_EDITOR_ID, type DocumentChrome } from "../ribbon/useDocumentChrome";
import type { PlanTabs } from "../plan/usePlanTabs";
import { showsPlanView } from "../plan/usePlanTabs";
import { useDocuments } from "../documents/documentRoad";
import { useEditorHandles } from "../editor/editorHandles";
import { neighbourTab } from "../tabs/tabList";
import { useWorkspaceStore, type EditingMode, type WorkspaceStore } from "../tabs/workspaceStore";
import { WINDOW_SCOPE, useActions, type Action } from "../ui/actions";
import type { Workspace } from "./useWorkspace";

const MODE_READY: Record<EditingMode, string> = { live: "Live editor ready", source: "Source editor ready", reading: "Reading view" };

/** One editing mode for every Markdown tab; the editors switch in place, keeping caret, scroll and history. */
export function switchMode(store: WorkspaceStore, setStatus: (text: string) => void, next: EditingMode): void {
  if (next === store.getState().mode) return;
  store.setMode(next);
  setStatus(MODE_READY[next]);
}

/** Whether a key was pressed inside an editor, which keeps its own history. */
export function insideEditor(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest(".cm-editor, .editor-host, .editor-surface");
}

export interface WindowActionAreas {
  view: Workspace;
  chrome: DocumentChrome;
  plan: PlanTabs;
  kb: { ws: { entry: unknown; flushKbEntry(): unknown } };
  openSearch(): void;
  openRecents(): void;
}

export function useWindowActions({ view, chrome, plan, kb, openSearch, openRecents }: WindowActionAreas): void {
  const store = useWorkspaceStore();
  const road = useDocuments();
  const editors = useEditorHandles();
  // While the knowledge base shows, the save keys save its entry.
  const entryShown = () => store.kbShown() && !!kb.ws.entry;
  // A plan under the knowledge base is hidden: its history is not the one on screen.
  const planShown = () => {
    const tab = store.activeTab();
    return !store.kbShown() && !!tab && showsPlanView(tab);
  };
  const step = (dir: 1 | -1) => () => {
    const { tabs, activeTabId } = store.getState();
    const id = neighbourTab(tabs, activeTabId, dir);
    if (id) store.activate(id);
  };
  // The editor on screen: the entry's while the knowledge base shows.
  const activeEditor = () => editors.get(store.kbShown() ? KB_EDITOR_ID : store.getState().activeTabId);
  // A field of the document (a plan's date or predecessor) commits on leaving: it hands its text over before the save.
  const handOverField = () => {
    const field = document.activeElement;
    if (field instanceof HTMLInputElement && field.closest(".editor-panel")) {
      field.blur();
      field.focus();
    }
  };
  const save = (as: boolean) => () => {
    handOverField();
    void (as ? road.saveAs() : road.save());
  };
  const actions: Action[] = [
    { id: "file.open", keys: ["Mod-o"], run: () => void road.open() },
    { id: "file.save", keys: ["Mod-s"], when: () => !entryShown(), run: save(false) },
    { id: "file.saveAs", keys: ["Mod-Shift-s"], when: () => !entryShown(), run: save(true) },
    { id: "kb.saveEntry", keys: ["Mod-s", "Mod-Shift-s"], when: entryShown, run: () => void kb.ws.flushKbEntry() },
    { id: "tabs.new", keys: ["Mod-t"], run: () => road.newBuffer() },
    { id: "tabs.close", keys: ["Mod-w"], run: () => road.closeActive() },
    // Taken with any number of tabs, so the focus never walks out of the page.
    { id: "tabs.next", keys: ["Mod-Tab"], run: step(1) },
    { id: "tabs.previous", keys: ["Mod-Shift-Tab"], run: step(-1) },
    { id: "tabs.recent", keys: ["Mod-r"], run: openRecents },
    { id: "find.open", keys: ["Mod-f"], run: openSearch },
    { id: "view.fullscreen", keys: ["F11"], run: () => void view.toggleFullscreen() },
    { id: "view.focusMode", keys: ["Mod-Shift-f"], run: () => view.setFocusMode((on) => !on) },
    { id: "view.leaveFocusMode", keys: ["Escape"], when: () => view.focusMode && !chrome.floatingOpen(), run: () => view.setFocusMode(false) },
    { id: "view.sidebar", keys: ["Mod-Shift-e"], run: () => store.setSidebar({ open: !store.getState().sidebar.open }) },
    // The plan view's history while a plan shows: the plan view would otherwise hear the key too and step twice.
    { id: "plan.undo", keys: ["Mod-z"], when: planShown, run: () => void plan.planUndo(store.getState().activeTabId ?? "") },
    { id: "plan.redo", keys: ["Mod-y", "Mod-Shift-z"], when: planShown, run: () => void plan.planRedo(store.getState().activeTabId ?? "") },
    // Outside any editor (a toolbar button has the focus) the keys still reach the active note's history.
    { id: "editor.undo", keys: ["Mod-z"], when: (e) => !planShown() && !insideEditor(e?.target ?? null), run: () => activeEditor()?.undo() },
    { id: "editor.redo", keys: ["Mod-y", "Mod-Shift-z"], when: (e) => !planShown() && !insideEditor(e?.target ?? null), run: () => activeEditor()?.redo() },
  ];
  useActions(WINDOW_SCOPE, actions);
}
