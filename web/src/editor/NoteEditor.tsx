import { useContext, useEffect, useImperativeHandle, useLayoutEffect, useRef, type Ref } from "react";
import { Annotation, EditorSelection, EditorState, Prec, StateEffect, Transaction, type ChangeSpec, type Extension } from "@codemirror/state";
import { markStart } from "../platform/startMarks";
import {
  EditorView,
  crosshairCursor,
  drawSelection,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from "@codemirror/view";
import {
  defaultKeymap,
  history,
  historyField,
  historyKeymap,
  indentLess,
  indentMore,
  insertTab,
  redo,
  undo,
} from "@codemirror/commands";
import {
  bracketMatching,
  codeFolding,
  foldEffect,
  foldKeymap,
  foldedRanges,
  foldState,
  indentOnInput,
  indentUnit,
  language,
  syntaxHighlighting,
  type LanguageSupport,
} from "@codemirror/language";
import { highlightSelectionMatches, search } from "@codemirror/search";
import { htmlHeadings, markdownHeadings, type OutlineHeading } from "../outline/outlineHeadings";
import { clampRange, codeBlockSpec, horizontalRuleSpec, linkSpec, setHeadingSpec, tableSpec } from "./editorCommands";
import { searchOperations, type SearchOperations } from "./editorSearch";
import { editorTheme, flashLine, flashLineField } from "./editorTheme";
import {
  EMPTY_ACTIVE_FORMATS,
  activeFormatsAt,
  toggleBlockFormat,
  toggleInlineFormat,
  isBlockFormat,
  isInlineFormat,
  type ActiveFormats,
} from "./inlineFormat";
import { EDITOR_HIGHLIGHT_STYLE, loadLanguage } from "./languageFiles";
import { type DocumentKind } from "../base/fileKinds";
import { linkClicks } from "./linkClicks";
import { livePreview } from "./livePreview";
import { LONG_LINE_LENGTH, listIndent, markdownSetup } from "./markdownSetup";
import { outlineFeed, reportOutline, type OutlineFeed } from "./outlineFeed";
import { windowKeys } from "./windowKeys";
import { ActionsContext } from "../ui/actions";
import { editorAddons, markdownFoldGutter, repairListNumbering } from "./addons";
import { switched, type Switched } from "./switched";
import { SectionedParser } from "./sectionedParser";
import { sectionHighlighting } from "./sectionHighlight";
import type { KeptEditor, KeptSlot } from "./keptEditor";

export type { OutlineFeed } from "./outlineFeed";

export type EditorMode = "live" | "source" | "reading";

export type FormatCommand =
  | "bold"
  | "italic"
  | "strike"
  | "highlight"
  | "inlineCode"
  | "paragraph"
  | "heading1"
  | "heading2"
  | "heading3"
  | "heading4"
  | "heading5"
  | "heading6"
  | "bulletList"
  | "numberedList"
  | "taskList"
  | "blockquote"
  | "fixNumbering"
  | "codeBlock"
  | "table"
  | "link"
  | "image"
  | "horizontalRule";

export interface NoteEditorHandle {
  applyFormat(name: FormatCommand): void;
  insertText(text: string): void;
  replaceDocument(text: string): void;
  replaceRanges(changes: ChangeSpec, expected: string): boolean;
  focusLine(line: number): void;
  scrollToLine(line: number, options?: { flash?: boolean; focus?: boolean }): void;
  getCursorLine(): number;
  getSelectionText(): string;
  /** The whole text as the editor holds it now. */
  getText(): string;
  undo(): void;
  redo(): void;
  search: SearchOperations;
}

export interface NoteEditorProps {
  content: string;
  onChange(text: string): void;
  cursorLine?: number | null;
  onCursorLine?: (line: number) => void;
  mode?: EditorMode;
  documentPath?: string | null;
  kind?: DocumentKind;
  language?: string | null;
  wrap?: boolean;
  onPaste?: (event: ClipboardEvent, view: EditorView) => boolean;
  outline?: OutlineFeed | null;
  onActiveFormats?: ((formats: ActiveFormats) => void) | null;
  /**
   * Where the editor leaves its caret, history, folds and scroll when it is
   * let go, and takes them back from when it is made again for the same
   * document: a tab's view can then be released and rebuilt unnoticed.
   */
  keep?: KeptSlot | null;
  ref?: Ref<NoteEditorHandle>;
}

// From this size on, turning the document into one string costs more than a
// frame, so the text is reported once typing pauses instead of on every
// keystroke; every road by which the owner acts on the text reports it first.
const DEFERRED_REPORT_LENGTH = 1 << 20;
const DEFERRED_REPORT_IDLE_MS = 300;
// From this size on, notes are parsed section by section (see sectionedParser).
const SECTIONED_PARSE_LENGTH = 256 * 1024;
const CURSOR_LINE_RETRY_MS = 120;
const REMOVED_KEYS = new Set(["Alt-ArrowUp", "Alt-ArrowDown", "Shift-Alt-ArrowUp", "Shift-Alt-ArrowDown"]);
const EDITING_KEYS = [...defaultKeymap.filter((binding) => !binding.key || !REMOVED_KEYS.has(binding.key)), ...historyKeymap, ...foldKeymap];

function lineStartOf(state: EditorState, line: number): number {
  const n = Math.min(state.doc.lines, Math.max(1, Math.round(Number.isFinite(line) ? line : 1)));
  return state.doc.line(n).from;
}

type HeadingsOf = (state: EditorState) => OutlineHeading[];

const noHeadings: HeadingsOf = () => [];

/**
 * A note parsed in sections finishes its parse in the background in short
 * slices, and the outline reads it again as the tree grows; so it reads the
 * tree as far as it goes instead of parsing for up to 100 ms each time typing
 * pauses, which a key pressed then waited behind.
 */
const noteHeadings: HeadingsOf = (state) => markdownHeadings(state, state.facet(language)?.parser instanceof SectionedParser ? 0 : 100);

function headingsOf(kind: DocumentKind, language: string | null): HeadingsOf {
  if (kind === "markdown") return noteHeadings;
  return language === "HTML" ? htmlHeadings : noHeadings;
}

/** The behaviours the owner switches while the editor lives; each one a compartment of its own. */
interface Switches {
  /**
   * Markdown with its keys, or a text file's folding and Tab; the parser by
   * the note's size when the kind was set, and the highlighter that reads its tree.
   */
  kind: Switched<[kind: DocumentKind, sectioned: boolean]>;
  /** The syntax of a text file, once loaded. */
  language: Switched<[support: LanguageSupport | null]>;
  /** A note being read takes no input. */
  readOnly: Switched<[readOnly: boolean]>;
  theme: Switched<[markdown: boolean, readingFont: boolean]>;
  wrap: Switched<[wrap: boolean]>;
  links: Switched<[on: boolean, documentPath: string | null]>;
  /** The live preview of a note: rendering on in every mode but "source". */
  preview: Switched<[on: boolean, hideMarkers: boolean, documentPath: string | null]>;
  outline: Switched<[feed: OutlineFeed | null, headings: HeadingsOf]>;
  /**
   * Switched off and on again to forget the history of a document that left
   * the editor. A kept history rides in the same compartment, so switching it
   * off forgets that one too.
   */
  history: Switched<[on: boolean, kept?: unknown]>;
}

interface SwitchedProps {
  mode: EditorMode;
  documentPath: string | null;
  kind: DocumentKind;
  language: string | null;
  wrap: boolean;
  outline: OutlineFeed | null;
}

function switchedPropsOf(p: NoteEditorProps): SwitchedProps {
  return {
    mode: p.mode ?? "live",
    documentPath: p.documentPath ?? null,
    kind: p.kind ?? "markdown",
    language: p.language ?? null,
    wrap: p.wrap ?? true,
    outline: p.outline ?? null,
  };
}

/** The inputs of the switches of mode, path, kind and wrap for these props and a document of this length. */
/** Marks the transaction that hands a new view its document: no edit of the user's. */
const firstText = Annotation.define<boolean>();

/** What a view leaves behind for the next view of its document. */
function keptOf(state: EditorState, path: string | null, known: string, scroll: StateEffect<unknown> | null): KeptEditor {
  // Once typing is handed over, the owner's copy of the text is the view's
  // (line ends aside, which the next view reads the same way): no second
  // copy of a large note is kept.
  const folds: { from: number; to: number }[] = [];
  foldedRanges(state).between(0, state.doc.length, (from, to) => void folds.push({ from, to }));
  return { path, text: known, selection: state.selection, history: state.field(historyField, false), folds, scroll };
}

/** Whether some line of `text` is longer than `limit` characters. */
export function hasLineLongerThan(text: string, limit: number): boolean {
  if (text.length <= limit) return false;
  for (let from = 0; from < text.length; ) {
    const end = text.indexOf("\n", from);
    if ((end < 0 ? text.length : end) - from > limit) return true;
    if (end < 0) break;
    from = end + 1;
  }
  return false;
}

function switchInputs(p: SwitchedProps, docLength: number) {
  const markdownDoc = p.kind === "markdown";
  return {
    kind: [p.kind, markdownDoc && docLength >= SECTIONED_PARSE_LENGTH] as const,
    readOnly: [markdownDoc && p.mode === "reading"] as const,
    theme: [markdownDoc, markdownDoc && p.mode !== "source"] as const,
    wrap: [markdownDoc || p.wrap] as const,
    links: [markdownDoc, p.documentPath] as const,
    preview: [markdownDoc, p.mode !== "source", p.documentPath] as const,
  };
}

/**
 * The one source editor of the program: Markdown notes and every other
 * text file. It builds its view once; mode, path, kind, language, wrap and
 * the outline feed are switched inside it, so the history, the selection and
 * the scroll position live on. A new document (path and text changing
 * together) starts a new history.
 */
export function NoteEditor(props: NoteEditorProps) {
  const { content, cursorLine, onActiveFormats, ref } = props;
  const actions = useContext(ActionsContext);
  const switchedProps = switchedPropsOf(props);
  const { mode, documentPath, kind, language, wrap, outline } = switchedProps;
  const hostRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<{ view: EditorView; switches: Switches } | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  // The text the editor holds as far as the owner knows; an echo of it is no change.
  const knownTextRef = useRef(content);
  // The path of the document the editor holds.
  const textPathRef = useRef(documentPath);
  const pendingReportRef = useRef<{ view: EditorView; timer: ReturnType<typeof setTimeout> } | null>(null);

  // The props of the last render on the page: those of the document the editor holds.
  const shownPropsRef = useRef(props);

  /** Hands the owner the text of a change not reported yet. */
  const flushTextTo = (onChange: (text: string) => void) => {
    const pending = pendingReportRef.current;
    if (!pending) return;
    pendingReportRef.current = null;
    clearTimeout(pending.timer);
    const text = pending.view.state.doc.toString();
    knownTextRef.current = text;
    onChange(text);
  };
  const flushText = () => flushTextTo(propsRef.current.onChange);

  const reportText = (view: EditorView) => {
    const pending = pendingReportRef.current;
    if (pending) {
      clearTimeout(pending.timer);
      pending.timer = setTimeout(flushText, DEFERRED_REPORT_IDLE_MS);
      return;
    }
    if (view.state.doc.length < DEFERRED_REPORT_LENGTH) {
      const text = view.state.doc.toString();
      knownTextRef.current = text;
      propsRef.current.onChange(text);
      return;
    }
    pendingReportRef.current = { view, timer: setTimeout(flushText, DEFERRED_REPORT_IDLE_MS) };
  };

  const reportActiveFormats = () => {
    const listener = propsRef.current.onActiveFormats;
    if (!listener) return;
    const state = editorRef.current?.view.state;
    const markdownDoc = (propsRef.current.kind ?? "markdown") === "markdown";
    listener(state && markdownDoc && !state.readOnly ? activeFormatsAt(state) : EMPTY_ACTIVE_FORMATS);
  };

  const handle = useRef<NoteEditorHandle | null>(null);
  if (!handle.current) {
    const view = () => {
      flushText();
      return editorRef.current?.view ?? null;
    };
    const run = (make: (state: EditorState) => Parameters<EditorView["dispatch"]>[0] | null) => {
      const v = view();
      if (!v) return;
      const spec = make(v.state);
      if (spec) v.dispatch(spec);
      v.focus();
    };
    const focusLine = (line: number) => {
      const v = view();
      if (!v) return;
      const pos = lineStartOf(v.state, line);
      v.dispatch({ selection: EditorSelection.cursor(pos), effects: EditorView.scrollIntoView(pos, { y: "center" }) });
      v.focus();
    };
    handle.current = {
      applyFormat(name) {
        if (name === "fixNumbering") {
          // Parsed in slices, so a long note never stops the window; applied as one undo step.
          const v = view();
          if (v && !v.state.readOnly) void repairListNumbering(v);
          v?.focus();
          return;
        }
        run((state) => {
          switch (name) {
            case "paragraph":
              return setHeadingSpec(state, 0);
            case "heading1":
            case "heading2":
            case "heading3":
            case "heading4":
            case "heading5":
            case "heading6":
              return setHeadingSpec(state, Number(name.slice(-1)));
            case "codeBlock":
              return codeBlockSpec(state);
            case "table":
              return tableSpec(state);
            case "horizontalRule":
              return horizontalRuleSpec(state);
            case "link":
              return linkSpec(state, false);
            case "image":
              return linkSpec(state, true);
            default:
              if (isInlineFormat(name)) return toggleInlineFormat(state, name);
              if (isBlockFormat(name)) return toggleBlockFormat(state, name);
              return null;
          }
        });
      },
      insertText(text) {
        run((state) => {
          const { from, to } = state.selection.main;
          return { changes: { from, to, insert: text }, selection: EditorSelection.cursor(from + text.length), scrollIntoView: true, userEvent: "input" };
        });
      },
      replaceDocument(text) {
        run((state) => ({
          changes: { from: 0, to: state.doc.length, insert: text },
          selection: EditorSelection.cursor(Math.min(state.selection.main.head, text.length)),
        }));
      },
      replaceRanges(changes, expected) {
        const v = view();
        if (!v || v.state.doc.toString() !== expected) return false;
        try {
          v.dispatch({ changes });
        } catch {
          return false;
        }
        return true;
      },
      focusLine,
      scrollToLine(line, options = {}) {
        const v = view();
        if (!v) return;
        const pos = lineStartOf(v.state, line);
        const reading = propsRef.current.mode === "reading";
        v.dispatch({
          selection: reading ? undefined : EditorSelection.cursor(pos),
          effects: EditorView.scrollIntoView(pos, { y: "start", yMargin: 8 }),
        });
        if (options.flash) flashLine(v, pos);
        if (options.focus !== false && !reading) v.focus();
      },
      getCursorLine() {
        const v = view();
        return v ? v.state.doc.lineAt(v.state.selection.main.head).number : 1;
      },
      getSelectionText() {
        const v = view();
        if (!v) return "";
        const { from, to } = v.state.selection.main;
        return v.state.sliceDoc(from, to);
      },
      getText() {
        return view()?.state.doc.toString() ?? "";
      },
      undo() {
        const v = view();
        if (!v) return;
        undo(v);
        v.focus();
      },
      redo() {
        const v = view();
        if (!v) return;
        redo(v);
        v.focus();
      },
      search: searchOperations(view),
    };
  }
  useImperativeHandle(ref, () => handle.current!, []);

  // Build the editor, once for each time it is mounted.
  useEffect(() => {
    // A table cell takes its own Ctrl+B and Ctrl+I before they reach these keys (tableWidget).
    const formatKey = (name: "bold" | "italic") => (v: EditorView) => {
      if (v.state.readOnly) return false;
      handle.current!.applyFormat(name);
      return true;
    };
    const switches: Switches = {
      kind: switched((k, sectioned) =>
        k === "markdown"
          ? [
              markdownSetup({ sectioned }),
              sectioned ? sectionHighlighting(EDITOR_HIGHLIGHT_STYLE) : syntaxHighlighting(EDITOR_HIGHLIGHT_STYLE, { fallback: true }),
              Prec.high(keymap.of([{ key: "Mod-b", run: formatKey("bold") }, { key: "Mod-i", run: formatKey("italic") }])),
              keymap.of([{ key: "Tab", run: (v) => listIndent(1)(v) || indentMore(v), shift: (v) => listIndent(-1)(v) || indentLess(v) }]),
            ]
          : [
              markdownFoldGutter(),
              syntaxHighlighting(EDITOR_HIGHLIGHT_STYLE, { fallback: true }),
              keymap.of([{ key: "Tab", run: insertTab, shift: indentLess }]),
            ],
      ),
      language: switched((support) => support ?? []),
      readOnly: switched((readOnly) => (readOnly ? [EditorState.readOnly.of(true), EditorView.editable.of(false)] : [])),
      theme: switched((markdown, readingFont) => editorTheme({ markdown, readingFont })),
      wrap: switched((on) => (on ? EditorView.lineWrapping : [])),
      links: switched((on, path) => (on ? linkClicks({ documentPath: path, flushText }) : [])),
      preview: switched((on, hideMarkers, path) => (on ? livePreview({ hideMarkers, documentPath: path }) : [])),
      outline: switched((feed, headings) => (feed ? outlineFeed({ feed, headings }) : [])),
      history: switched((on, kept) => (on ? (kept === undefined ? history() : [historyField.init(() => kept), history()]) : [])),
    };

    const text = propsRef.current.content;
    const first = switchedPropsOf(propsRef.current);
    const inputs = switchInputs(first, text.length);
    // A text with a very long line comes in as the view's first change rather
    // than in its first state: the view draws the undrawn part of a long line
    // of its first state as a gap across the line even when lines wrap, its
    // first measure then takes that line for a short one, and it lays out the
    // whole line at once (tens of seconds for a line of megabytes).
    const later = hasLineLongerThan(text, LONG_LINE_LENGTH);
    // What a view of this document left behind. Such a text cannot be the
    // first state (above), and a kept caret and history need the text they
    // were made on, so it starts afresh.
    const kept = propsRef.current.keep?.take() ?? null;
    const restored = kept && kept.path === first.documentPath && !later && !hasLineLongerThan(kept.text, LONG_LINE_LENGTH) ? kept : null;
    const extensions: Extension[] = [
      lineNumbers(),
      highlightActiveLineGutter(),
      editorAddons(),
      highlightSpecialChars(),
      restored ? switches.history.of(true, restored.history) : switches.history.of(true),
      drawSelection(),
      dropCursor(),
      rectangularSelection(),
      crosshairCursor(),
      EditorState.allowMultipleSelections.of(true),
      indentOnInput(),
      bracketMatching(),
      switches.kind.of(...inputs.kind),
      switches.preview.of(...inputs.preview),
      switches.language.of(null),
      switches.links.of(...inputs.links),
      indentUnit.of("    "),
      highlightActiveLine(),
      highlightSelectionMatches(),
      search(),
      switches.wrap.of(...inputs.wrap),
      EditorView.domEventHandlers({
        paste: (event, v) => {
          flushText();
          return propsRef.current.onPaste?.(event, v) ?? false;
        },
        blur: () => flushText(),
      }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged && !update.transactions.some((tr) => tr.annotation(firstText))) reportText(update.view);
        if (update.docChanged || update.selectionSet) {
          propsRef.current.onCursorLine?.(update.state.doc.lineAt(update.state.selection.main.head).number);
          reportActiveFormats();
        }
      }),
      keymap.of(EDITING_KEYS),
      switches.theme.of(...inputs.theme),
      switches.outline.of(first.outline, headingsOf(first.kind, first.language)),
      flashLineField,
      switches.readOnly.of(...inputs.readOnly),
      windowKeys.of(actions),
    ];

    const state = restored
      ? EditorState.create({ doc: restored.text, selection: restored.selection, extensions })
      : EditorState.create({ doc: later ? "" : text, extensions });
    const view = new EditorView({ state, parent: hostRef.current! });
    markStart("first-editor-built");
    if (later) view.dispatch({ changes: { from: 0, insert: text }, annotations: [firstText.of(true), Transaction.addToHistory.of(false)] });
    editorRef.current = { view, switches };
    knownTextRef.current = text;
    textPathRef.current = first.documentPath;
    if (restored) {
      // Folding is switched on by the first fold, as the fold keys do; the folds go in once it is.
      if (restored.folds.length && !view.state.field(foldState, false)) view.dispatch({ effects: StateEffect.appendConfig.of(codeFolding()) });
      const effects: StateEffect<unknown>[] = restored.folds.map((range) => foldEffect.of(range));
      effects.push(restored.scroll ?? EditorView.scrollIntoView(restored.selection.main.head, { y: "center" }));
      view.dispatch({ effects });
      // The text changed while the tab had no view (a reload): it comes in as
      // any change from the owner does, so undo can still go back over it.
      if (restored.text !== text) view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    }
    reportActiveFormats();

    // Where the view is scrolled, taken while it is on screen: a hidden view
    // reads as scrolled to the top.
    let scroll: StateEffect<unknown> | null = null;
    let scrollFrame = 0;
    const onScroll = () => {
      if (scrollFrame) return;
      scrollFrame = requestAnimationFrame(() => {
        scrollFrame = 0;
        if (view.scrollDOM.clientHeight > 0) scroll = view.scrollSnapshot();
      });
    };
    if (propsRef.current.keep) view.scrollDOM.addEventListener("scroll", onScroll, { passive: true });

    return () => {
      flushText();
      cancelAnimationFrame(scrollFrame);
      propsRef.current.keep?.put(keptOf(view.state, textPathRef.current, knownTextRef.current, scroll));
      view.destroy();
      if (editorRef.current?.view === view) editorRef.current = null;
    };
  }, []);

  // Text from the owner. Taken while React commits, before any passive effect
  // or event can edit the note: taken later, a render's text could arrive
  // after newer typing and put the older text back over it.
  useLayoutEffect(() => {
    const anotherDocument = documentPath !== textPathRef.current;
    // The owner handing back a text this editor reported is no news, even
    // when more was typed since: that typing is reported below, not undone.
    const echo = !anotherDocument && content === knownTextRef.current;
    // Typing not reported yet belongs to the document leaving, so it goes to
    // that document's callback, never into the one arriving.
    flushTextTo(anotherDocument ? shownPropsRef.current.onChange : propsRef.current.onChange);
    const editor = editorRef.current;
    if (!editor || echo || content === knownTextRef.current) return;
    knownTextRef.current = content;
    const { view, switches } = editor;
    if (view.state.doc.toString() === content) return;
    const changes = { from: 0, to: view.state.doc.length, insert: content };
    if (!anotherDocument) {
      view.dispatch({ changes });
      return;
    }
    // Another document took the editor: undo must never bring back the text
    // of the one before, and the caret keeps its offset where the new text reaches it.
    // The history is off while the text is replaced, since a history switched
    // back on in the same transaction would record the replacement.
    const selection = clampRange(view.state.selection.main, content.length);
    const effects: StateEffect<unknown>[] = [EditorView.scrollIntoView(selection.head, { y: "center" })];
    const forget = switches.history.to(false);
    if (forget) effects.push(forget);
    view.dispatch({ changes, selection: EditorSelection.create([selection]), effects });
    const remember = switches.history.to(true);
    if (remember) view.dispatch({ effects: remember });
  }, [content]);

  // Mode, path, kind and wrap. The owner may act on the text next, so it gets
  // the latest first; and a note's parser is chosen again by its size here.
  useEffect(() => {
    flushText();
    const editor = editorRef.current;
    if (!editor) return;
    const { view, switches } = editor;
    textPathRef.current = documentPath;
    const inputs = switchInputs(switchedProps, view.state.doc.length);
    const effects = [
      switches.kind.to(...inputs.kind),
      // A Markdown note has no file language; a text file gets its own once loaded.
      kind === "text" ? null : switches.language.to(null),
      switches.readOnly.to(...inputs.readOnly),
      switches.theme.to(...inputs.theme),
      switches.wrap.to(...inputs.wrap),
      switches.links.to(...inputs.links),
      switches.preview.to(...inputs.preview),
    ].filter((effect) => effect !== null);
    if (effects.length) view.dispatch({ effects });
  }, [mode, documentPath, kind, wrap]);

  // The outline feed, and the headings of the document's kind it reads.
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const effect = editor.switches.outline.to(outline, headingsOf(kind, language));
    if (effect) editor.view.dispatch({ effects: effect });
  }, [outline, kind, language]);

  // A feed switched on, or an editor switched while it is on, reports at once.
  useEffect(() => {
    const editor = editorRef.current;
    if (editor && outline) reportOutline(editor.view);
  }, [outline, mode, documentPath, kind, wrap]);

  // The syntax language of a text file; a late answer for a language or kind the user moved away from is dropped.
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor || kind !== "text") return;
    let current = true;
    void loadLanguage(language).then((support) => {
      if (!current || editorRef.current !== editor) return;
      const effect = editor.switches.language.to(support);
      if (effect) editor.view.dispatch({ effects: effect });
    });
    return () => {
      current = false;
    };
  }, [language, kind]);

  // Caret to a line asked for by the owner: now, and again once layout
  // settled. Either move stands back once the user has typed or moved the
  // caret since the request: a caret that jumps mid-word scatters letters.
  useEffect(() => {
    if (cursorLine === null || cursorLine === undefined) return;
    const snapshot = () => {
      const state = editorRef.current?.view.state;
      return state ? { doc: state.doc, selection: state.selection } : null;
    };
    let expected = snapshot();
    let placed = false;
    const place = () => {
      const now = snapshot();
      if (expected && now && (now.doc !== expected.doc || !now.selection.eq(expected.selection))) return false;
      // The user went to another field meanwhile (an entry's title): the focus stays there.
      const active = document.activeElement;
      if (placed && active && active !== document.body && !editorRef.current?.view.dom.contains(active)) return false;
      handle.current!.focusLine(cursorLine);
      expected = snapshot();
      placed = true;
      return true;
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      if (place()) timer = setTimeout(place, CURSOR_LINE_RETRY_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [cursorLine]);

  // Leaving the page must not lose a change not reported yet.
  useEffect(() => {
    window.addEventListener("pagehide", flushText);
    window.addEventListener("beforeunload", flushText);
    return () => {
      window.removeEventListener("pagehide", flushText);
      window.removeEventListener("beforeunload", flushText);
    };
  }, []);

  useEffect(() => {
    if (editorRef.current) reportActiveFormats();
  }, [onActiveFormats, kind]);

  // Last, so that every effect before it still sees the props of the render before.
  useEffect(() => {
    shownPropsRef.current = props;
  });

  return <div className="editor-host" ref={hostRef} data-testid="note-editor" />;
}
