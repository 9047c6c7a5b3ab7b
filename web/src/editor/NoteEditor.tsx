import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { Compartment, EditorSelection, EditorState, Prec, type ChangeSpec, type Extension } from "@codemirror/state";
import {
  EditorView,
  ViewPlugin,
  crosshairCursor,
  drawSelection,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
  type KeyBinding,
  type ViewUpdate,
} from "@codemirror/view";
import {
  defaultKeymap,
  history,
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
  foldKeymap,
  indentOnInput,
  indentUnit,
  syntaxHighlighting,
  syntaxTree,
} from "@codemirror/language";
import { highlightSelectionMatches, search } from "@codemirror/search";
import { fireWindowEvent } from "../app/events";
import { openExternal } from "../documents/documents";
import { htmlHeadings, markdownHeadings, type OutlineHeading } from "../outline/outlineHeadings";
import {
  classifyLinkUrl,
  clampRange,
  codeBlockSpec,
  findAnchorHeading,
  horizontalRuleSpec,
  linkSpec,
  linkUrlAt,
  setHeadingSpec,
  tableSpec,
} from "./editorCommands";
import { searchOperations, type SearchOperations } from "./editorSearch";
import { editorTheme, flashLine, flashLineField, linkMarker, modifierClass } from "./editorTheme";
import { EMPTY_ACTIVE_FORMATS, type ActiveFormats } from "./inlineFormat";
import { EDITOR_HIGHLIGHT_STYLE, loadLanguage, type DocumentKind } from "./languageFiles";
import { listIndent, markdownSetup } from "./markdownSetup";

export type EditorMode = "live" | "source" | "reading";

export interface OutlineFeed {
  onHeadings(headings: OutlineHeading[]): void;
  onReadingPos(pos: number): void;
  onUserScroll(): void;
}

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
  ref?: Ref<NoteEditorHandle>;
}

const HEADINGS_DELAY_MS = 150;
// From this size on, turning the document into one string costs more than a
// frame, so the text is reported once typing pauses instead of on every
// keystroke; every road by which the owner acts on the text reports it first.
const DEFERRED_REPORT_LENGTH = 1 << 20;
const DEFERRED_REPORT_IDLE_MS = 300;
// From this size on, notes are parsed section by section (see sectionedParser).
const SECTIONED_PARSE_LENGTH = 256 * 1024;
const CURSOR_LINE_RETRY_MS = 120;
const REMOVED_KEYS = new Set(["Alt-ArrowUp", "Alt-ArrowDown", "Shift-Alt-ArrowUp", "Shift-Alt-ArrowDown"]);

function lineStartOf(state: EditorState, line: number): number {
  const n = Math.min(state.doc.lines, Math.max(1, Math.round(Number.isFinite(line) ? line : 1)));
  return state.doc.line(n).from;
}

/** The visible top of the editor in document height: the scroller's top or a scrolling ancestor's, whichever is lower. */
function readingPosition(view: EditorView): number {
  const scroller = view.scrollDOM;
  let edge = Math.max(0, scroller.getBoundingClientRect().top);
  for (let el = scroller.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === "auto" || overflow === "scroll") edge = Math.max(edge, el.getBoundingClientRect().top);
  }
  return view.lineBlockAtHeight(Math.max(0, edge - view.documentTop + 40)).from;
}

/**
 * The one source editor of the program: Markdown notes and every other
 * text file. The extension set depends on mode, path, kind and wrap only;
 * changing one of them builds the editor again around the same selection.
 */
export function NoteEditor(props: NoteEditorProps) {
  const { content, cursorLine, mode = "live", documentPath = null, kind = "markdown", language = null, wrap = true, outline, onActiveFormats, ref } = props;
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  // The text the editor holds as far as the owner knows; an echo of it is no change.
  const knownTextRef = useRef(content);
  const keptSelectionRef = useRef<{ anchor: number; head: number } | null>(null);
  const languageSlotRef = useRef<Compartment | null>(null);
  const languageRef = useRef(language);
  languageRef.current = language;
  const [generation, setGeneration] = useState(0);
  const pendingReportRef = useRef<{ view: EditorView; timer: ReturnType<typeof setTimeout> } | null>(null);

  /** Hands the owner the text of a change not reported yet. */
  const flushText = () => {
    const pending = pendingReportRef.current;
    if (!pending) return;
    pendingReportRef.current = null;
    clearTimeout(pending.timer);
    const text = pending.view.state.doc.toString();
    knownTextRef.current = text;
    propsRef.current.onChange(text);
  };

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

  const reportHeadings = (view: EditorView) => {
    const feed = propsRef.current.outline;
    if (!feed) return;
    const { kind: k = "markdown", language: lang } = propsRef.current;
    const list = k === "markdown" ? markdownHeadings(view.state) : lang === "HTML" ? htmlHeadings(view.state) : [];
    feed.onHeadings(list);
    feed.onReadingPos(readingPosition(view));
  };

  const reportActiveFormats = (_view: EditorView) => {
    const listener = propsRef.current.onActiveFormats;
    if (!listener) return;
    // The formats at the selection join with the formatting toolbar; until then nothing reads as active.
    listener(EMPTY_ACTIVE_FORMATS);
  };

  const handle = useRef<NoteEditorHandle | null>(null);
  if (!handle.current) {
    const view = () => {
      flushText();
      return viewRef.current;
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
              // Inline and block toggles and list repair join with the formatting toolbar.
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

  // Build (and rebuild) the editor.
  useEffect(() => {
    const host = hostRef.current!;
    const markdownDoc = kind === "markdown";
    const readOnly = markdownDoc && mode === "reading";
    const languageSlot = new Compartment();
    languageSlotRef.current = languageSlot;
    const sectioned = propsRef.current.content.length >= SECTIONED_PARSE_LENGTH;

    const fire = (run: () => void) => () => {
      flushText();
      run();
      return true;
    };
    const bindings: KeyBinding[] = [
      { key: "Mod-s", run: fire(() => fireWindowEvent("velmor-save", { shift: false })), preventDefault: true },
      { key: "Mod-Shift-s", run: fire(() => fireWindowEvent("velmor-save", { shift: true })), preventDefault: true },
      { key: "Mod-f", run: fire(() => fireWindowEvent("velmor-find", null)), preventDefault: true },
      ...defaultKeymap.filter((binding) => !binding.key || !REMOVED_KEYS.has(binding.key)),
      ...historyKeymap,
      ...foldKeymap,
      markdownDoc
        ? { key: "Tab", run: (v) => listIndent(1)(v) || indentMore(v), shift: (v) => listIndent(-1)(v) || indentLess(v) }
        : { key: "Tab", run: insertTab, shift: indentLess },
    ];

    const formatKey = (name: FormatCommand) => (v: EditorView) => {
      if (v.state.readOnly) return false;
      handle.current!.applyFormat(name);
      return true;
    };

    const kindExtensions: Extension = markdownDoc
      ? [
          markdownSetup({ sectioned }),
          EditorView.domEventHandlers({
            mousedown: (event, v) => {
              flushText();
              return modClick(event, v, propsRef.current.documentPath ?? null);
            },
          }),
          linkMarker,
          modifierClass,
          Prec.high(keymap.of([{ key: "Mod-b", run: formatKey("bold") }, { key: "Mod-i", run: formatKey("italic") }])),
        ]
      : [languageSlot.of([]), codeFolding({ placeholderText: "⋯" })];

    const outlineReporter = ViewPlugin.fromClass(
      class {
        private timer: ReturnType<typeof setTimeout> | undefined;
        private frame: number | undefined;
        private readonly onScroll = () => {
          if (this.frame !== undefined || !propsRef.current.outline) return;
          this.frame = requestAnimationFrame(() => {
            this.frame = undefined;
            propsRef.current.outline?.onReadingPos(readingPosition(this.view));
          });
        };
        private readonly onUser = () => propsRef.current.outline?.onUserScroll();
        constructor(private readonly view: EditorView) {
          window.addEventListener("scroll", this.onScroll, { capture: true, passive: true });
          for (const type of ["wheel", "touchstart", "keydown", "mousedown"]) view.scrollDOM.addEventListener(type, this.onUser, { passive: true });
          this.schedule();
        }
        schedule() {
          clearTimeout(this.timer);
          this.timer = setTimeout(() => reportHeadings(this.view), HEADINGS_DELAY_MS);
        }
        update(update: ViewUpdate) {
          if (update.docChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) this.schedule();
        }
        destroy() {
          clearTimeout(this.timer);
          if (this.frame !== undefined) cancelAnimationFrame(this.frame);
          window.removeEventListener("scroll", this.onScroll, { capture: true });
          for (const type of ["wheel", "touchstart", "keydown", "mousedown"]) this.view.scrollDOM.removeEventListener(type, this.onUser);
        }
      },
    );

    const extensions: Extension[] = [
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightSpecialChars(),
      history(),
      drawSelection(),
      dropCursor(),
      rectangularSelection(),
      crosshairCursor(),
      EditorState.allowMultipleSelections.of(true),
      indentOnInput(),
      bracketMatching(),
      kindExtensions,
      indentUnit.of("    "),
      syntaxHighlighting(EDITOR_HIGHLIGHT_STYLE, { fallback: true }),
      highlightActiveLine(),
      highlightSelectionMatches(),
      search(),
      markdownDoc || wrap ? EditorView.lineWrapping : [],
      EditorView.domEventHandlers({
        paste: (event, v) => {
          flushText();
          return propsRef.current.onPaste?.(event, v) ?? false;
        },
        blur: () => flushText(),
      }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged) reportText(update.view);
        if (update.docChanged || update.selectionSet) {
          propsRef.current.onCursorLine?.(update.state.doc.lineAt(update.state.selection.main.head).number);
          reportActiveFormats(update.view);
        }
      }),
      keymap.of(bindings),
      editorTheme({ markdown: markdownDoc, readingFont: markdownDoc && mode !== "source" }),
      outlineReporter,
      flashLineField,
    ];
    if (readOnly) extensions.push(EditorState.readOnly.of(true), EditorView.editable.of(false));

    const text = propsRef.current.content;
    const kept = keptSelectionRef.current;
    const state = EditorState.create({
      doc: text,
      selection: kept ? EditorSelection.create([clampRange(EditorSelection.range(kept.anchor, kept.head), text.length)]) : undefined,
      extensions,
    });
    const view = new EditorView({ state, parent: host });
    viewRef.current = view;
    knownTextRef.current = text;
    if (kept) view.dispatch({ effects: EditorView.scrollIntoView(view.state.selection.main.head, { y: "center" }) });
    reportActiveFormats(view);
    setGeneration((g) => g + 1);

    return () => {
      flushText();
      const { anchor, head } = view.state.selection.main;
      keptSelectionRef.current = { anchor, head };
      view.destroy();
      if (viewRef.current === view) viewRef.current = null;
    };
  }, [mode, documentPath, kind, wrap]);

  // Text from the owner.
  useEffect(() => {
    flushText();
    const view = viewRef.current;
    if (!view || content === knownTextRef.current) return;
    knownTextRef.current = content;
    if (view.state.doc.toString() !== content) view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: content } });
  }, [content]);

  // Caret to a line asked for by the owner: now, and again once layout settled.
  useEffect(() => {
    if (cursorLine === null || cursorLine === undefined) return;
    const frame = requestAnimationFrame(() => handle.current!.focusLine(cursorLine));
    const timer = setTimeout(() => handle.current!.focusLine(cursorLine), CURSOR_LINE_RETRY_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [cursorLine]);

  // The syntax language of a text file; a late answer for an old editor or language is dropped.
  useEffect(() => {
    const view = viewRef.current;
    const slot = languageSlotRef.current;
    if (!view || !slot || kind !== "text") return;
    let current = true;
    void loadLanguage(language).then((support) => {
      if (!current || viewRef.current !== view || languageRef.current !== language) return;
      view.dispatch({ effects: slot.reconfigure(support ?? []) });
    });
    return () => {
      current = false;
    };
  }, [language, kind, generation]);

  // Leaving the page must not lose a change not reported yet.
  useEffect(() => {
    window.addEventListener("pagehide", flushText);
    window.addEventListener("beforeunload", flushText);
    return () => {
      window.removeEventListener("pagehide", flushText);
      window.removeEventListener("beforeunload", flushText);
    };
  }, []);

  // A feed switched on, or an editor rebuilt while it is on, reports at once.
  useEffect(() => {
    const view = viewRef.current;
    if (view && outline) reportHeadings(view);
  }, [outline, generation]);

  useEffect(() => {
    const view = viewRef.current;
    if (view) reportActiveFormats(view);
  }, [onActiveFormats, kind]);

  return <div className="editor-host" ref={hostRef} data-testid="note-editor" />;
}

/** Mod-click on a link: anchors jump, web and mail links open outside, local paths go to the root. */
function modClick(event: MouseEvent, view: EditorView, documentPath: string | null): boolean {
  if (event.button !== 0 || !(event.metaKey || event.ctrlKey)) return false;
  const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
  if (pos === null) return false;
  const url = linkUrlAt(view.state, pos);
  if (!url) return false;
  const action = classifyLinkUrl(url);
  switch (action.kind) {
    case "anchor": {
      const target = findAnchorHeading(view.state, action.anchor);
      if (target === null) return false;
      view.dispatch({ selection: EditorSelection.cursor(target), effects: EditorView.scrollIntoView(target, { y: "start", yMargin: 48 }) });
      view.focus();
      break;
    }
    case "external":
      openExternal(action.url).catch(() => {
        // The shell reports nothing the editor could show; the click stays handled.
      });
      break;
    case "local":
      fireWindowEvent("velmor-open-link", { url: action.url, documentPath });
      break;
    case "none":
      return false;
  }
  event.preventDefault();
  return true;
}

