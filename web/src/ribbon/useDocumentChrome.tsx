// The controls around the active document that the desktop root mounts: the
// toolbar above it, the outline panel, and the actions behind them with
// their keys (outline toggle, generated tokens, beautify). They read the
// workspace, the active editor and the document road themselves; the root
// places what comes back.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { FormatCommand, OutlineFeed } from "../editor/NoteEditor";
import { useEditorHandle } from "../editor/editorHandles";
import { useDocuments } from "../documents/documentRoad";
import { shallowEqual, useWorkspace, useWorkspaceStore } from "../tabs/workspaceStore";
import { WINDOW_SCOPE, useActions } from "../ui/actions";
import { useSetStatus } from "../ui/status";
import { EMPTY_ACTIVE_FORMATS, sameActiveFormats, focusedTableCell, insertCellLineBreak, watchTableCellFocus, type ActiveFormats } from "../editor/inlineFormat";
import { languageForFile } from "../editor/languageFiles";
import { documentKind, isDiagramFile, isEmailFile, isHtmlFile } from "../base/fileKinds";
import { beautifyKind, beautifyStatus, compactJsonLines, type BeautifyKind } from "../generators/beautify";
import { NO_SET_MESSAGE, generateToken, loadTokenPrefs } from "../generators/tokens";
import { FollowingOutline } from "../outline/OutlinePanel";
import { useOutlineState, type PreviewOutlineFeed } from "../outline/useOutline";
import { htmlViewOf } from "../htmlPreview/htmlPreviewModel";
import { beautifyEditor, insertToken } from "./editorActions";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import { FileActions, type ExportItem } from "./FileActions";
import { dispatchFormat } from "./formatDispatch";
import { FormattingToolbar } from "./FormattingToolbar";
import { LanguageToolbar } from "./LanguageToolbar";
import { FORMAT_STATUS, shortcutLabel, toolbarFor } from "./toolbarModel";

/** The id under which the knowledge base's entry editor is registered. */
export const KB_EDITOR_ID = "kb";

export interface ChromeDocument {
  id: string;
  name: string;
  path: string | null;
  language?: string | null;
}

export interface DocumentChromeInput {
  canExport: boolean;
  onExport?: (format: string) => void;
  onInsertImage?: () => void;
  onInsertQr?: () => void;
  /** Given only while the diagram editor is there. */
  onInsertDiagram?: () => void;
  /**
   * The open knowledge-base entry's marker, or null with none open. While the
   * knowledge base shows, the controls act on its entry editor, never on the
   * hidden tab.
   */
  kbEntryMarker?: string | null;
  /** Scrolls the shown HTML preview to one of its headings. */
  onPreviewJump?: (index: number) => void;
}

export interface OutlineToggle {
  open: boolean;
  onToggle(): void;
  shortcut: string;
}

export interface DocumentChrome {
  /** The active tab's toolbar; null while the knowledge base shows. */
  toolbar: ReactNode;
  /** The open entry's formatting toolbar, acting on the entry editor. */
  entryToolbar: ReactNode;
  /** The docked outline, placed beside the document area. */
  dockedOutline: ReactNode;
  /** The floating outline, placed inside the document area. */
  floatingOutline: ReactNode;
  /** The feed the active editor gets while the outline shows its headings. */
  outlineFeedFor(tabId: string): OutlineFeed | null;
  /** The feed of the active HTML file's preview while the outline shows its headings. */
  previewOutline: PreviewOutlineFeed | null;
  /** The outline button of the HTML toolbar, for an active HTML file. */
  htmlOutlineToggle: OutlineToggle | null;
  onActiveFormats(tabId: string): (formats: ActiveFormats) => void;
  toggleOutline(focus?: boolean): void;
  /** Closes a floating outline; false when there was none to close. */
  closeFloatingOutline(): boolean;
  /** Whether a floating outline shows now (it takes Escape). */
  floatingOpen(): boolean;
  /** Whether the outline shows, floating or docked. */
  outlineShown: boolean;
  /** Why the outline cannot show for the active document, or null when it can. */
  outlineUnavailable: string | null;
  insertGeneratedToken(text: string): Promise<void>;
  handleBeautify(): Promise<void>;
  handleCompact(): void;
}

const PIN_NOTE = "This file type has no headings";
const KB_ENTRY_DOCUMENT: ChromeDocument = { id: KB_EDITOR_ID, name: "untitled.md", path: null };

function exportItemsFor(markdown: boolean): ExportItem[] {
  const items = [
    { format: "print", label: "Print" },
    { format: "pdf", label: "PDF" },
  ];
  return markdown
    ? [...items, { format: "docx", label: "Word (.docx)" }, { format: "md-embedded", label: "Markdown (images embedded)" }]
    : items;
}

function effectiveLanguage(doc: ChromeDocument): string {
  return doc.language ?? languageForFile(doc.path ?? doc.name);
}

/** The active document as the controls see it: never its text, which changes with every key. */
function activeDocument(tabs: readonly { id: string; name: string; path: string | null; language?: string }[], activeId: string | null): ChromeDocument | null {
  const tab = tabs.find((t) => t.id === activeId) ?? tabs[0];
  return tab ? { id: tab.id, name: tab.name, path: tab.path, language: tab.language ?? null } : null;
}

export function useDocumentChrome(options: DocumentChromeInput): DocumentChrome {
  const store = useWorkspaceStore();
  const road = useDocuments();
  const setStatus = useSetStatus();
  const active = useWorkspace((s) => activeDocument(s.tabs, s.activeTabId), shallowEqual);
  const mode = useWorkspace((s) => s.mode);
  const wordWrap = useWorkspace((s) => s.wordWrap);
  const htmlView = useWorkspace((s) => htmlViewOf(s.tabs.find((t) => t.id === s.activeTabId)?.htmlView));
  const kbShown = useWorkspace((s) => s.sidebar.open && s.sidebar.mode === "kb");
  const kbMarker = options.kbEntryMarker ?? null;
  // The document the controls act on: the entry editor in the knowledge base, else the active tab's.
  const targetId = kbShown ? KB_EDITOR_ID : (active?.id ?? null);
  const editor = useEditorHandle(targetId);
  // Beautify and its kin judge the document they act on: an entry is Markdown.
  const input = { ...options, active: kbShown ? KB_ENTRY_DOCUMENT : active, editor, mode, setStatus };
  const inputRef = useRef(input);
  inputRef.current = input;
  const outline = useOutlineState();
  const [pinned, setPinned] = useState(() => readSetting("outlinePinned"));
  const [open, setOpen] = useState(() => readSetting("outlinePinned") && readSetting("outlineOpen"));
  const [depth, setDepth] = useState(() => readSetting("outlineDepth"));
  const [width, setWidth] = useState(() => readSetting("outlineWidth"));
  const [focusOnOpen, setFocusOnOpen] = useState(false);
  const openRef = useRef(open);
  openRef.current = open;
  const [folded, setFolded] = useState<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
  const [formats, setFormats] = useState<ActiveFormats>(EMPTY_ACTIVE_FORMATS);
  const [inTableCell, setInTableCell] = useState(false);

  const path = active ? (active.path ?? active.name) : null;
  const kind = path ? documentKind(path) : null;
  const html = !!path && isHtmlFile(path);
  const available = kbShown ? kbMarker !== null : !!active && (kind === "markdown" || html);
  const unavailableTitle = available ? null : kbShown ? "No entry open" : !active ? "No document open" : PIN_NOTE;
  const shown = open && available;
  // In the preview the outline lists the rendered page's headings (scripts may
  // add some); with the source in view it lists the editor's.
  const fromPreview = !kbShown && html && htmlView === "preview";
  // Headings and folded sets belong to one document: a tab by its id, an entry by its marker.
  const outlineContext = kbShown ? `kb|${kbMarker ?? ""}` : `${active?.id ?? ""}|${fromPreview ? "preview" : "editor"}`;
  const foldedKey = kbShown ? (kbMarker === null ? null : `kb:${kbMarker}`) : (active?.id ?? null);

  useEffect(() => writeSetting("outlinePinned", pinned), [pinned]);
  useEffect(() => writeSetting("outlineOpen", pinned && open), [pinned, open]);
  useEffect(() => watchTableCellFocus(setInTableCell), []);

  // A floating outline belongs to the document it was opened over.
  const activeId = active?.id ?? null;
  useEffect(() => {
    if (!pinned) setOpen(false);
  }, [activeId, kbShown, kbMarker]);
  // Before the editors' own effects: a newly shown editor reports its headings
  // in one, and a reset after it would empty the outline until the next edit.
  useLayoutEffect(() => {
    outline.resetOn(outlineContext);
  }, [outlineContext]);

  const toggleOutline = useCallback(
    (focus = false) => {
      if (!available) return;
      if (!openRef.current) {
        outline.releaseHold();
        setFocusOnOpen(focus);
      }
      setOpen(!openRef.current);
    },
    [available, outline],
  );

  const closeFloatingOutline = () => {
    if (!shown || pinned) return false;
    setOpen(false);
    return true;
  };

  const jump = (index: number) => {
    const heading = outline.headingsRef.current[index];
    const editor = inputRef.current.editor;
    if (fromPreview) inputRef.current.onPreviewJump?.(index);
    else if (heading?.line !== undefined && editor) editor.scrollToLine(heading.line, { focus: true, flash: true });
    outline.holdAt(index);
    if (!pinned) setOpen(false);
  };

  // A press in the editor closes a floating outline; a press on the outline or a toggle does not.
  useEffect(() => {
    if (!shown || pinned) return;
    const onDown = (e: PointerEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      if (!target || target.closest(".outline-panel, [data-outline-toggle]")) return;
      if (target.closest(".editor-pane, .kb-entry-editor")) setOpen(false);
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [shown, pinned]);

  const insertGeneratedToken = async (text: string) => {
    const { editor, setStatus } = inputRef.current;
    setStatus(await insertToken(text, editor));
  };

  const kindOfActive = (): BeautifyKind | null => {
    const doc = inputRef.current.active;
    return doc ? beautifyKind(doc.path ?? doc.name, effectiveLanguage(doc)) : null;
  };

  const handleBeautify = async () => {
    const { active: doc, editor, setStatus } = inputRef.current;
    if (!doc) return;
    const bk = kindOfActive();
    if (!bk) {
      setStatus(beautifyStatus(null, { ok: true }));
      return;
    }
    if (!editor) return;
    try {
      if (await beautifyEditor(editor, bk)) setStatus(beautifyStatus(bk, { ok: true }));
    } catch (e) {
      setStatus(beautifyStatus(bk, { ok: false, message: e instanceof Error ? e.message : String(e) }));
    }
  };

  const handleCompact = () => {
    const { editor, setStatus } = inputRef.current;
    if (!editor) return;
    try {
      const before = editor.getText();
      const after = compactJsonLines(before);
      if (after !== before) editor.replaceDocument(after);
      setStatus("One record per line");
    } catch (e) {
      setStatus(`JSON Lines compact failed: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  const formatDispatch = (format: FormatCommand) => {
    const { editor, setStatus, onInsertImage } = inputRef.current;
    const outcome = dispatchFormat(editor, format, onInsertImage);
    if (outcome) setStatus(FORMAT_STATUS[outcome]);
  };

  const generateAndInsert = () => {
    let token: string | null = null;
    try {
      token = generateToken(loadTokenPrefs());
    } catch (err) {
      if (err instanceof Error && err.message === NO_SET_MESSAGE) setStatus("Pick at least one character set in the generator options.");
    }
    if (token) void insertGeneratedToken(token);
  };
  useActions(WINDOW_SCOPE, [
    { id: "outline.toggle", keys: ["Mod-Shift-i"], run: () => toggleOutline(true) },
    { id: "outline.closeFloating", keys: ["Escape"], when: () => shown && !pinned, run: () => void closeFloatingOutline() },
    { id: "generators.token", keys: ["Mod-Shift-g"], run: generateAndInsert },
    { id: "generators.beautify", keys: ["Alt-Shift-f"], run: () => void handleBeautify() },
  ]);

  const foldedFor = foldedKey !== null ? (folded.get(foldedKey) ?? new Set<string>()) : new Set<string>();
  const panel = shown ? (
    <FollowingOutline
      key={String(pinned)}
      outline={outline}
      depth={depth}
      onDepth={(d) => {
        setDepth(d);
        writeSetting("outlineDepth", d);
      }}
      pinned={pinned}
      onTogglePin={() => setPinned((p) => !p)}
      onClose={() => setOpen(false)}
      onJump={jump}
      folded={foldedFor}
      onFolded={(next) => foldedKey !== null && setFolded((m) => new Map(m).set(foldedKey, next))}
      focusOnOpen={focusOnOpen}
      width={width}
      onWidth={(w) => {
        setWidth(w);
        writeSetting("outlineWidth", w);
      }}
    />
  ) : null;

  const editorFeed = outline.editorFeed;
  const outlineFeedFor = useCallback((id: string) => (shown && !fromPreview && id === targetId ? editorFeed : null), [shown, fromPreview, targetId, editorFeed]);
  const formatListeners = useRef(new Map<string, (f: ActiveFormats) => void>());
  const activeIdRef = useRef(targetId);
  activeIdRef.current = targetId;
  const onActiveFormats = (tabId: string) => {
    let listener = formatListeners.current.get(tabId);
    if (!listener) {
      listener = (f) => {
        // The whole root renders again on a change, so only a real change is one.
        if (activeIdRef.current === tabId) setFormats((before) => (sameActiveFormats(before, f) ? before : f));
      };
      formatListeners.current.set(tabId, listener);
    }
    return listener;
  };

  const outlineToggle = { open: shown, onToggle: () => toggleOutline(false), shortcut: shortcutLabel("outline"), disabledTitle: unavailableTitle };
  const formattingBar = (leading?: ReactNode) => (
    <FormattingToolbar
      leading={leading}
      onFormat={formatDispatch}
      onUndo={() => inputRef.current.editor?.undo()}
      onRedo={() => inputRef.current.editor?.redo()}
      // No image handler of its own: "image" goes through formatDispatch, which
      // also serves a table cell (the toolbar would disable Image there).
      onInsertQr={input.onInsertQr}
      onInsertDiagram={input.onInsertDiagram}
      onInsertToken={(t) => void insertGeneratedToken(t)}
      outline={outlineToggle}
      inTableCell={inTableCell}
      onCellLineBreak={() => {
        const cell = focusedTableCell();
        if (cell) insertCellLineBreak(cell);
      }}
      active={formats}
    />
  );
  let bar: ReactNode = null;
  if (!kbShown && active && kind && path) {
    const choice = toolbarFor({ kind, email: isEmailFile(path), diagram: isDiagramFile(path), html, plan: false, planView: false, mode });
    const leading = (
      <FileActions canSave onSave={() => void road.save()} onSaveAs={() => void road.saveAs()} canExport={input.canExport} onExport={input.onExport} exportItems={exportItemsFor(kind === "markdown")} />
    );
    if (choice === "formatting") {
      bar = formattingBar(leading);
    } else if (choice === "language" || choice === "html") {
      const bk = beautifyKind(path, effectiveLanguage(active));
      bar = (
        <LanguageToolbar
          leading={leading}
          value={effectiveLanguage(active)}
          onChange={(lang) => store.updateTab(active.id, (t) => ({ ...t, language: lang }))}
          wrap={wordWrap}
          onToggleWrap={() => store.setWordWrap(!wordWrap)}
          canBeautify={bk !== null}
          onBeautify={() => void handleBeautify()}
          onCompact={bk === "jsonl" ? handleCompact : undefined}
          onInsertToken={(t) => void insertGeneratedToken(t)}
        />
      );
    }
  }

  return {
    toolbar: bar,
    entryToolbar: kbShown && kbMarker !== null ? formattingBar() : null,
    dockedOutline: pinned ? panel : null,
    floatingOutline: pinned ? null : panel,
    outlineFeedFor,
    previewOutline: shown && fromPreview ? outline.previewFeed : null,
    htmlOutlineToggle: html ? { open: shown, onToggle: () => toggleOutline(false), shortcut: shortcutLabel("outline") } : null,
    onActiveFormats,
    toggleOutline,
    closeFloatingOutline,
    floatingOpen: () => shown && !pinned,
    outlineShown: shown,
    outlineUnavailable: unavailableTitle,
    insertGeneratedToken,
    handleBeautify,
    handleCompact,
  };
}
