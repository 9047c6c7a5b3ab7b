// The documents' panes: one per tab shown lately (its editor is made on
// first activation), the active one visible. A pane reads its own tab from
// the workspace, so typing in one note re-renders that note's editor and
// nothing else. An editor's view holds megabytes of the page's memory, so
// only the last few editors shown keep theirs; an older one gives its view
// up, keeping its caret, history, folds and scroll to start from when the
// tab is shown again.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { documentKind, isDiagramFile, isEmailFile, isHtmlFile, isViewerFile } from "../base/fileKinds";
import { DiagramView } from "../diagrams/lazy";
import { useEditorHandles } from "../editor/editorHandles";
import { languageForFile } from "../editor/languageFiles";
import { NoteEditor, type OutlineFeed } from "../editor/NoteEditor";
import { EditorKeeper } from "../editor/keptEditor";
import type { ActiveFormats } from "../editor/inlineFormat";
import { EmailView } from "../email/lazy";
import { firstScreenShown } from "./firstNote";
import { openExternal } from "../platform/files";
import { isPlanNote, showsPlanView } from "../plan/usePlanTabs";
import { useDocuments } from "../documents/documentRoad";
import { perTab, type Tab } from "../tabs/tab";
import { shallowEqual, useWorkspace, useWorkspaceStore, type WorkspaceState } from "../tabs/workspaceStore";
import { useSetStatus } from "../ui/status";
import type { EditorView } from "@codemirror/view";

/** What the panes need of the areas that draw inside a document. */
export interface PaneAreas {
  /** The plan view of a plan note, else null. */
  planPane(tab: Tab): ReactNode;
  /** The bar over a plan note shown as source, else null. */
  planSourceBar(tab: Tab): ReactNode;
  /** An HTML file's toolbar and preview around its editor; other files' editors as they are. */
  htmlPane(tab: Tab, active: boolean, editor: ReactNode): ReactNode;
  pasteHandler(tabId: string, path: string | null): (event: ClipboardEvent, view: EditorView) => boolean;
  outlineFeedFor(tabId: string): OutlineFeed | null;
  onActiveFormats(tabId: string): (formats: ActiveFormats) => void;
  /** The window's focus mode, which the diagram editor's toolbar switches too. */
  focus?: { active: boolean; toggle(): void };
}

const tabOf = (s: WorkspaceState, id: string) => s.tabs.find((t) => t.id === id) ?? null;

/** How many editors of hidden tabs keep their views. */
export const KEPT_VIEWS = 6;

/**
 * Whether a tab's pane may be let go while hidden: an editor, which leaves
 * what it needs behind. Messages, diagrams (whose editor holds unsaved work
 * of its own) and plans keep theirs.
 */
const releasable = (tab: Tab) => {
  const path = tab.path;
  return !isEmailFile(path) && !isDiagramFile(path) && !isViewerFile(path) && !isPlanNote(tab);
};

/**
 * The panes to keep after `activeId` is shown: the most recent last, and the
 * releasable ones that were shown longest ago let go beyond `limit`.
 */
export function panesToKeep(list: readonly string[], open: readonly string[], activeId: string | null, canRelease: (id: string) => boolean, limit: number): string[] {
  const isOpen = new Set(open);
  const kept = list.filter((id) => isOpen.has(id) && id !== activeId);
  if (activeId && isOpen.has(activeId)) kept.push(activeId);
  let hidden = kept.filter((id) => id !== activeId && canRelease(id)).length;
  return kept.filter((id) => {
    if (hidden <= limit || id === activeId || !canRelease(id)) return true;
    hidden--;
    return false;
  });
}

/**
 * A performance mark at the first frame after the first note's editor was
 * painted. A benchmark that can look at the page only seconds after it
 * started reads from it when the note was on screen.
 */
export const FIRST_NOTE_MARK = "velmor:first-note-painted";

function markFirstNote(): void {
  const marked = () => performance.getEntriesByName(FIRST_NOTE_MARK).length > 0;
  if (marked()) return firstScreenShown();
  requestAnimationFrame(() =>
    requestAnimationFrame((t) => {
      if (!marked()) performance.mark(FIRST_NOTE_MARK, { startTime: t });
      firstScreenShown();
    }),
  );
}

export function EditorPanes({ areas }: { areas: PaneAreas }) {
  const ids = useWorkspace((s) => s.tabs.map((t) => t.id), shallowEqual);
  const activeId = useWorkspace((s) => s.activeTabId);
  const [releasableOf] = useState(() => perTab(releasable));
  const releasableIds = useWorkspace((s) => s.tabs.filter(releasableOf).map((t) => t.id), shallowEqual);
  const [keeper] = useState(() => new EditorKeeper());
  // Empty at first on purpose: the editor reports its outline as it mounts, which must come after the
  // outline's reset for the active tab on the first effects, so it mounts on the render after them.
  const [mounted, setMounted] = useState<string[]>([]);
  useEffect(() => {
    keeper.keepOnly(new Set(ids));
    const canRelease = new Set(releasableIds);
    setMounted((list) => {
      const kept = panesToKeep(list, ids, activeId, (id) => canRelease.has(id), KEPT_VIEWS);
      return kept.length === list.length && kept.every((id, i) => id === list[i]) ? list : kept;
    });
  }, [ids, activeId, releasableIds, keeper]);

  useEffect(() => {
    if (activeId && mounted.includes(activeId)) markFirstNote();
    else if (ids.length === 0) firstScreenShown();
  }, [mounted, activeId, ids.length]);

  if (ids.length === 0) return <div className="editor-empty">No document open</div>;
  return (
    <div className="editor-stack">
      {ids
        .filter((id) => mounted.includes(id))
        .map((id) => (
          <section key={id} className="editor-pane" hidden={id !== activeId} data-tab-pane={id}>
            <TabPane id={id} active={id === activeId} areas={areas} keeper={keeper} />
          </section>
        ))}
    </div>
  );
}

/** The facts that decide what a pane shows; the text is left out, except as far as it makes a plan note. */
function paneFacts(tab: Tab) {
  return {
    name: tab.name,
    path: tab.path,
    language: tab.language,
    htmlView: tab.htmlView,
    planView: tab.planView,
    planShown: showsPlanView(tab),
    planNote: isPlanNote(tab),
  };
}

function TabPane({ id, active, areas, keeper }: { id: string; active: boolean; areas: PaneAreas; keeper: EditorKeeper }) {
  const road = useDocuments();
  const setStatus = useSetStatus();
  const [factsOf] = useState(() => perTab(paneFacts));
  const facts = useWorkspace((s) => {
    const tab = tabOf(s, id);
    return tab && factsOf(tab);
  }, shallowEqual);
  if (!facts) return null;
  const { path, name } = facts;
  if (isEmailFile(path) && path) return <EmailView path={path} onStatus={setStatus} onOpenPath={(p) => void road.openPath(p)} onOpenExternal={openExternal} />;
  if (isDiagramFile(path) && path) return <DiagramPane id={id} path={path} focus={areas.focus} />;
  if (isViewerFile(path)) return <div className="viewer-placeholder">{name}</div>;
  if (facts.planShown) return <WholeTab id={id} render={(tab) => areas.planPane(tab)} />;
  const editor = (
    <>
      {facts.planNote && facts.planView === "source" && <WholeTab id={id} render={(tab) => areas.planSourceBar(tab)} />}
      <TabEditor id={id} areas={areas} keeper={keeper} />
    </>
  );
  if (isHtmlFile(path ?? name)) return <WholeTab id={id} render={(tab) => areas.htmlPane(tab, active, editor)} />;
  return editor;
}

/**
 * A diagram tab: its text is the editor's unsaved drawing (empty when there
 * is none), so a draft counts as unsaved and survives closing the editor.
 */
function DiagramPane({ id, path, focus }: { id: string; path: string; focus?: PaneAreas["focus"] }) {
  const store = useWorkspaceStore();
  const setStatus = useSetStatus();
  const draft = useWorkspace((s) => tabOf(s, id)?.content ?? "");
  const onDraft = useCallback(
    (xml: string | null) => store.updateTab(id, (t) => ({ ...t, content: xml ?? t.savedContent })),
    [store, id],
  );
  return <DiagramView path={path} onStatus={setStatus} draft={draft || null} onDraft={onDraft} onFocus={focus?.toggle} focusActive={focus?.active} />;
}

/** A part that draws from the tab's whole record, text included: it follows every change of it. */
function WholeTab({ id, render }: { id: string; render(tab: Tab): ReactNode }) {
  const tab = useWorkspace((s) => tabOf(s, id));
  return tab ? <>{render(tab)}</> : null;
}

/**
 * The tab's editor. What the editor reports as typed comes back from the
 * store as the tab's text; that echo is no news to the editor, so the
 * component renders again only when the text changed from elsewhere (a
 * reload, a capture, a save that took the disk's line ends).
 */
function TabEditor({ id, areas, keeper }: { id: string; areas: PaneAreas; keeper: EditorKeeper }) {
  const store = useWorkspaceStore();
  const editors = useEditorHandles();
  const reported = useRef<string | null>(null);
  const shown = useRef<string | null>(null);
  const content = useWorkspace((s) => {
    const text = tabOf(s, id)?.content ?? "";
    if (shown.current === null || text !== reported.current) shown.current = text;
    return shown.current;
  });
  const facts = useWorkspace((s) => {
    const tab = tabOf(s, id);
    return { path: tab?.path ?? null, name: tab?.name ?? "", language: tab?.language ?? null };
  }, shallowEqual);
  const cursorLine = useWorkspace((s) => (s.cursorRequest?.tabId === id ? s.cursorRequest.line : null));
  const mode = useWorkspace((s) => s.mode);
  const wrap = useWorkspace((s) => s.wordWrap);
  const named = facts.path ?? facts.name;
  return (
    <NoteEditor
      ref={editors.refFor(id)}
      content={content}
      onChange={(text) => {
        reported.current = text;
        store.setText(id, text);
      }}
      cursorLine={cursorLine}
      onCursorLine={(line) => store.rememberCursor(id, line)}
      mode={mode}
      documentPath={facts.path}
      kind={documentKind(named)}
      language={facts.language ?? languageForFile(named)}
      wrap={wrap}
      onPaste={areas.pasteHandler(id, facts.path)}
      outline={areas.outlineFeedFor(id)}
      onActiveFormats={areas.onActiveFormats(id)}
      keep={keeper.slot(id)}
    />
  );
}
