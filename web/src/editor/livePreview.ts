// The live preview: Markdown drawn in place inside the source editor. The
// text stays the document; decorations hide syntax marks, style headings
// and emphasis, draw bullets, numbers and task boxes, frame code blocks,
// and replace tables and Mermaid diagrams by widgets. Where the selection
// is, the marks show again so that they can be edited.
//
// Three sources, in this order: the table field and the diagram field
// (block widgets must come from the state) and the inline layer, a view
// plugin that decorates only what is on screen. The fields re-read only
// what a change touched (see blockField), so the work of a keystroke or a
// caret move follows the screen, not the length of the note.

import { EditorSelection, type EditorState, type Extension, type Range, type SelectionRange } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { syntaxTree } from "@codemirror/language";
import type { SyntaxNode, SyntaxNodeRef, Tree } from "@lezer/common";
import { blockField } from "./blockField";
import { mermaidRenderer, type MermaidRenderer } from "../viewer/mermaidRender";
import { tableField } from "./tableWidget";
import { widgetHeights } from "./widgetHeights";
import { livePreviewTheme } from "./livePreviewTheme";
import { LONG_LINE_LENGTH } from "./markdownSetup";
import { iconButton } from "./previewIcons";
import { ImageWidget, PICTURE } from "./imageWidget";
import { diagramTitle } from "../viewer/viewerMath";
import { writeText } from "../platform/clipboard";
import { listLabel } from "./listLabel";
import { windowKeysOf } from "./windowKeys";

export interface LivePreviewOptions {
  /** Rendering on; false (mode "source") yields no decorations at all. */
  hideMarkers?: boolean;
  /** The note's path, for pictures with relative sources; null for unsaved notes. */
  documentPath?: string | null;
  /** Mermaid rendering; the page's own renderer unless given. */
  mermaid?: MermaidRenderer;
}

// ---------------------------------------------------------------------------
// Selection rules.

/** Whether a selection range overlaps [from, to] or meets it at an end. */
function touchesSpan(ranges: readonly SelectionRange[], from: number, to: number): boolean {
  return ranges.some((r) => r.from <= to && r.to >= from);
}

/** Whether any selection range's lines include a line of [from, to]. */
function touchesLines(state: EditorState, from: number, to: number): boolean {
  const first = state.doc.lineAt(from).number;
  const last = state.doc.lineAt(to).number;
  return state.selection.ranges.some((r) => state.doc.lineAt(r.from).number <= last && state.doc.lineAt(r.to).number >= first);
}

const FENCE = /^\s*(?:`{3,}|~{3,})/;

/** The info string of a fence line: the fence removed, trimmed. */
function infoString(line: string): string {
  return line.replace(FENCE, "").trim();
}

// ---------------------------------------------------------------------------
// Widgets.

function focusAt(view: EditorView, pos: number) {
  const at = Math.min(pos, view.state.doc.length);
  view.dispatch({ selection: EditorSelection.cursor(at), scrollIntoView: true });
  view.focus();
}

class BulletWidget extends WidgetType {
  constructor(readonly position: number) {
    super();
  }
  eq(o: BulletWidget) {
    return o.position === this.position;
  }
  toDOM(view: EditorView) {
    const el = document.createElement("span");
    el.className = "cm-md-bullet";
    el.textContent = "•";
    el.addEventListener("mousedown", (e) => {
      e.preventDefault();
      focusAt(view, this.position);
    });
    return el;
  }
  ignoreEvent() {
    return false;
  }
}

class ListNumberWidget extends WidgetType {
  constructor(
    readonly label: string,
    readonly position: number,
  ) {
    super();
  }
  eq(o: ListNumberWidget) {
    return o.label === this.label && o.position === this.position;
  }
  toDOM(view: EditorView) {
    const el = document.createElement("span");
    el.className = "cm-md-list-number";
    el.textContent = this.label;
    el.addEventListener("mousedown", (e) => {
      e.preventDefault();
      focusAt(view, this.position);
    });
    return el;
  }
  ignoreEvent() {
    return false;
  }
}

const CHECKED = /^\[\s*[xX]\s*\]$/;

class TaskWidget extends WidgetType {
  constructor(
    readonly checked: boolean,
    readonly from: number,
    readonly to: number,
  ) {
    super();
  }
  eq(o: TaskWidget) {
    return o.checked === this.checked && o.from === this.from && o.to === this.to;
  }
  toDOM(view: EditorView) {
    const el = document.createElement("span");
    el.className = "cm-md-task " + (this.checked ? "cm-md-task-checked" : "cm-md-task-open");
    el.textContent = this.checked ? "☑" : "☐";
    el.title = "Toggle";
    el.addEventListener("mousedown", (e) => {
      e.preventDefault();
      // Also in reading form: a box is a control, not text.
      view.dispatch({ changes: { from: this.from, to: this.to, insert: this.checked ? "[ ]" : "[x]" }, userEvent: "input" });
      view.focus();
    });
    return el;
  }
  ignoreEvent() {
    return false;
  }
}

export const COPIED_MS = 1500;

class CodeHeaderWidget extends WidgetType {
  constructor(
    readonly label: string,
    readonly code: string,
  ) {
    super();
  }
  eq(o: CodeHeaderWidget) {
    return o.label === this.label && o.code === this.code;
  }
  toDOM() {
    const el = document.createElement("span");
    el.className = "cm-md-codehead";
    const label = el.appendChild(document.createElement("span"));
    label.className = "cm-md-codehead-label";
    label.textContent = this.label || "text";
    const button = el.appendChild(document.createElement("button"));
    button.type = "button";
    button.className = "cm-md-codehead-copy";
    button.title = "Copy code";
    button.setAttribute("aria-label", "Copy code");
    const show = (copied: boolean) => {
      iconButton(button, copied ? "check" : "copy", copied ? "Copied" : "Copy");
      button.classList.toggle("is-copied", copied);
    };
    show(false);
    let timer: ReturnType<typeof setTimeout> | undefined;
    button.addEventListener("mousedown", (e) => e.preventDefault());
    button.addEventListener("click", (e) => {
      e.preventDefault();
      writeText(this.code).then(
        () => {
          show(true);
          clearTimeout(timer);
          timer = setTimeout(() => show(false), COPIED_MS);
        },
        () => undefined,
      );
    });
    return el;
  }
  ignoreEvent() {
    return true;
  }
}

export class MermaidWidget extends WidgetType {
  constructor(
    readonly code: string,
    readonly position: number,
    readonly caretPos: number,
    readonly reading: boolean,
    readonly renderer: MermaidRenderer,
  ) {
    super();
  }

  // The position is left out: a diagram moved by an edit above it keeps its drawing.
  eq(o: MermaidWidget) {
    return o.code === this.code && o.reading === this.reading;
  }

  get estimatedHeight() {
    return widgetHeights.diagramEstimate(this.code);
  }

  ignoreEvent() {
    return true;
  }

  toDOM(view: EditorView) {
    const root = document.createElement("div");
    root.className = "cm-md-mermaid";
    const box = root.appendChild(document.createElement("div"));
    box.className = "cm-md-mermaid-box";
    const show = (result: { svg: string } | { error: string }) => {
      box.classList.remove("cm-md-mermaid-loading", "cm-md-mermaid-error");
      if ("svg" in result) box.innerHTML = result.svg;
      else {
        box.textContent = "⚠ Mermaid: " + result.error;
        box.classList.add("cm-md-mermaid-error");
      }
    };
    const cached = this.renderer.cached(this.code);
    if (cached) show(cached);
    else {
      box.textContent = "Rendering diagram…";
      box.classList.add("cm-md-mermaid-loading");
      void this.renderer.render(this.code).then((result) => {
        if (!root.isConnected && !root.parentNode) return;
        show(result);
        view.requestMeasure();
      });
    }
    if (this.reading) {
      root.title = "Click to zoom";
      root.classList.add("cm-md-mermaid-zoomable");
      root.addEventListener("mousedown", (e) => {
        e.preventDefault();
        e.stopPropagation();
        this.zoom(view, root);
      });
    } else {
      root.title = "Click to edit diagram source";
      const tools = root.appendChild(document.createElement("div"));
      tools.className = "cm-md-mermaid-tools";
      const zoom = tools.appendChild(document.createElement("button"));
      zoom.type = "button";
      zoom.className = "cm-md-mermaid-tool";
      zoom.textContent = "⤢ Zoom";
      zoom.title = "Open the diagram in a viewer to zoom and pan";
      zoom.addEventListener("mousedown", (e) => {
        e.preventDefault();
        e.stopPropagation();
        this.zoom(view, root);
      });
      const edit = tools.appendChild(document.createElement("button"));
      edit.type = "button";
      edit.className = "cm-md-mermaid-tool";
      edit.textContent = "</> Edit";
      edit.title = "Edit the diagram source";
      root.addEventListener("mousedown", (e) => {
        e.preventDefault();
        e.stopPropagation();
        this.edit(view, root);
      });
    }
    if (typeof ResizeObserver !== "undefined") {
      let last = -1;
      const observer = new ResizeObserver(() => {
        if (!root.isConnected) return;
        const height = Math.round(root.getBoundingClientRect().height);
        widgetHeights.set("mermaid:" + this.code, height);
        if (height === last) return;
        last = height;
        view.requestMeasure();
      });
      observer.observe(root);
      observers.set(root, observer);
    }
    return root;
  }

  destroy(dom: HTMLElement) {
    observers.get(dom)?.disconnect();
    observers.delete(dom);
  }

  /** The drawn diagram in the viewer, titled by the heading above it. */
  private zoom(view: EditorView, root: HTMLElement) {
    const svg = root.querySelector(".cm-md-mermaid-box svg");
    if (!(svg instanceof SVGSVGElement)) return;
    let start = this.position;
    try {
      start = view.posAtDOM(root);
    } catch {
      // Drawn elsewhere meanwhile; the recorded place is used.
    }
    const doc = view.state.doc;
    const line = doc.lineAt(Math.min(start, doc.length)).number;
    const title = diagramTitle((n) => doc.line(n).text, line, this.code);
    // The viewer is a chunk of its own, fetched on its first opening.
    void import("../viewer/mediaViewer").then((m) => m.openDiagramViewer(svg, title, this.code, windowKeysOf(view)));
  }

  /** The caret onto the diagram's first body line: the selection then touches the block and its source shows. */
  private edit(view: EditorView, root: HTMLElement) {
    let start = this.position;
    try {
      start = view.posAtDOM(root);
    } catch {
      // Drawn elsewhere meanwhile; the recorded place is used.
    }
    const line = view.state.doc.lineAt(Math.min(start, view.state.doc.length));
    const caret = line.number < view.state.doc.lines ? view.state.doc.line(line.number + 1).from : this.caretPos;
    view.focus();
    focusAt(view, caret);
  }
}

const observers = new WeakMap<HTMLElement, ResizeObserver>();

// ---------------------------------------------------------------------------
// The diagram field.

function diagramField(renderer: MermaidRenderer) {
  return blockField({
    followsSelection: true,
    scan(state, tree, from, to) {
      const out: Range<Decoration>[] = [];
      tree.iterate({
        from,
        to,
        enter(node) {
          if (node.name === "FencedCode") {
            const first = state.doc.lineAt(node.from);
            const last = state.doc.lineAt(node.to);
            if (last.number <= first.number || !FENCE.test(first.text) || !FENCE.test(last.text)) return false;
            if (infoString(first.text).toLowerCase() !== "mermaid") return false;
            const bodyFrom = state.doc.line(first.number + 1).from;
            const code = last.number > first.number + 1 ? state.sliceDoc(bodyFrom, state.doc.line(last.number - 1).to) : "";
            if (!code.trim() || touchesLines(state, first.from, last.to)) return false;
            const widget = new MermaidWidget(code, first.from, bodyFrom, state.readOnly, renderer);
            out.push(Decoration.replace({ widget, block: true }).range(first.from, last.to));
            return false;
          }
          return node.type.isTop || node.type.isAnonymous || BLOCK_CONTAINERS.has(node.name);
        },
      });
      return out;
    },
  });
}

const BLOCK_CONTAINERS = new Set(["BulletList", "OrderedList", "ListItem", "Blockquote"]);

// ---------------------------------------------------------------------------
// The inline layer.

const hidden = Decoration.replace({});
const STYLE_OF: Record<string, string> = {
  Emphasis: "cm-md-italic",
  StrongEmphasis: "cm-md-bold",
  Strikethrough: "cm-md-strike",
  Highlight: "cm-md-highlight",
  InlineCode: "cm-md-code",
  Link: "cm-md-link",
};
const MARKS = new Set(["EmphasisMark", "CodeMark", "StrikethroughMark", "HighlightMark", "LinkMark", "URL", "LinkTitle"]);
const HEADING = /^ATXHeading([1-6])$/;
const TASK_AFTER_MARK = /^\s*\[[ xX]\]/;
const BARE_BULLET = /^\s*([-*+])\s*$/;

interface ListContext {
  ordered: boolean;
  counter: number;
  started: boolean;
}

/** The decorations of the inline layer over the visible ranges. */
function buildInline(view: EditorView, tables: DecorationSet, documentPath: string | null): DecorationSet {
  const { state } = view;
  const tree: Tree = syntaxTree(state);
  const ranges = state.selection.ranges;
  const reading = state.readOnly;
  const out: Range<Decoration>[] = [];
  const seen = new Set<string>();
  const add = (key: string, range: Range<Decoration>) => {
    if (seen.has(key)) return;
    seen.add(key);
    out.push(range);
  };
  const lineClass = (pos: number, cls: string) => add(`l${pos}${cls}`, Decoration.line({ class: cls }).range(pos));
  const mark = (from: number, to: number, cls: string) => from < to && add(`m${from}:${to}${cls}`, Decoration.mark({ class: cls }).range(from, to));
  const hide = (from: number, to: number) => from < to && add(`h${from}:${to}`, hidden.range(from, to));
  const widget = (from: number, to: number, w: WidgetType) => add(`w${from}:${to}`, Decoration.replace({ widget: w }).range(from, to));
  const listLines = new Set<number>();
  const codeLines = new Set<number>();

  /** The rendered table that holds `pos`, as its end; -1 when none does. */
  const tableEndAt = (pos: number) => {
    let end = -1;
    tables.between(pos, pos, (a, b) => {
      if (a <= pos && pos < b) end = b;
    });
    return end;
  };

  for (const visible of view.visibleRanges) {
    const lists: ListContext[] = [];
    const headings: Array<{ hideMarks: boolean; from: number; to: number }> = [];
    let styledTo = -1;
    tree.iterate({
      from: visible.from,
      to: visible.to,
      enter(n: SyntaxNodeRef) {
        const tableEnd = tableEndAt(n.from);
        if (tableEnd >= 0) return n.to <= tableEnd ? false : undefined;
        const name = n.name;
        const heading = HEADING.exec(name);
        if (heading) {
          lineClass(state.doc.lineAt(n.from).from, `cm-md-h${heading[1]}`);
          headings.push({ hideMarks: !touchesSpan(ranges, n.from, n.to), from: n.from, to: n.to });
          return;
        }
        switch (name) {
          case "Image": {
            const m = PICTURE.exec(state.sliceDoc(n.from, n.to));
            if (m) widget(n.from, n.to, new ImageWidget(m[1], m[2], documentPath, n.from, n.to, reading));
            return false;
          }
          case "BulletList":
          case "OrderedList":
            lists.push({ ordered: name === "OrderedList", counter: name === "OrderedList" ? firstNumber(state, n.node) - 1 : 0, started: false });
            return;
          case "ListItem": {
            const ctx = lists[lists.length - 1];
            if (!ctx) return;
            if (!ctx.started) {
              // The list may begin above the screen: count the items before this one.
              let before = 0;
              for (let s = n.node.prevSibling; s; s = s.prevSibling) if (s.name === "ListItem") before++;
              ctx.counter += before;
              ctx.started = true;
            }
            ctx.counter++;
            return;
          }
          case "ListMark": {
            const line = state.doc.lineAt(n.from);
            listLines.add(line.number);
            const ctx = lists[lists.length - 1];
            const after = state.sliceDoc(n.to, line.to);
            if (TASK_AFTER_MARK.test(after)) {
              hide(n.from, Math.min(n.to + 1, line.to));
            } else if (!ctx || !ctx.ordered) {
              widget(n.from, n.to, new BulletWidget(n.from));
            } else {
              widget(n.from, n.to, new ListNumberWidget(listMarkerLabel(lists, reading), n.from));
            }
            return;
          }
          case "TaskMarker":
            widget(n.from, n.to, new TaskWidget(CHECKED.test(state.sliceDoc(n.from, n.to)), n.from, n.to));
            return;
          case "FencedCode":
          case "CodeBlock":
            codeBlock(n, visible.from, visible.to);
            return false;
          case "HorizontalRule": {
            const line = state.doc.lineAt(n.from);
            if (!touchesLines(state, line.from, line.to)) {
              lineClass(line.from, "cm-md-hr-line");
              mark(line.from, line.to, "cm-md-hr-text");
            }
            return;
          }
          case "Blockquote": {
            const first = Math.max(n.from, visible.from);
            const last = Math.min(n.to, visible.to);
            for (let pos = state.doc.lineAt(first).from; pos <= last; ) {
              const line = state.doc.lineAt(pos);
              lineClass(line.from, "cm-md-blockquote");
              pos = line.to + 1;
            }
            return;
          }
          case "QuoteMark": {
            const line = state.doc.lineAt(n.from);
            if (touchesLines(state, line.from, line.to)) return;
            const next = state.sliceDoc(n.to, n.to + 1);
            hide(n.from, n.to < line.to && (next === " " || next === "\t") ? n.to + 1 : n.to);
            return;
          }
          case "Escape": {
            const line = state.doc.lineAt(n.from);
            if (!touchesLines(state, line.from, line.to)) hide(n.from, n.from + 1);
            return;
          }
          case "HeaderMark": {
            const h = headings[headings.length - 1];
            if (!h || !h.hideMarks) return;
            hide(n.from, n.to + 1 <= h.to ? n.to + 1 : n.to);
            return;
          }
        }
        const style = STYLE_OF[name];
        if (style) {
          // Only the outermost of nested styles gets its class; inner marks are hidden with the outer ones.
          if (n.from < styledTo) return;
          styledTo = n.to;
          const marks: Array<[number, number]> = [];
          const cursor = n.node.cursor();
          const end = n.to;
          while (cursor.next() && cursor.from < end) if (MARKS.has(cursor.name)) marks.push([cursor.from, cursor.to]);
          marks.sort((a, b) => a[0] - b[0]);
          let at = n.from;
          for (const [a, b] of marks) {
            mark(at, a, style);
            at = Math.max(at, b);
          }
          mark(at, n.to, style);
          if (!touchesSpan(ranges, n.from, n.to)) for (const [a, b] of marks) hide(a, b);
        }
      },
      leave(n: SyntaxNodeRef) {
        if (n.name === "BulletList" || n.name === "OrderedList") lists.pop();
        else if (HEADING.test(n.name)) headings.pop();
      },
    });
  }

  function codeBlock(n: SyntaxNodeRef, visibleFrom: number, visibleTo: number) {
    const first = state.doc.lineAt(n.from);
    const last = state.doc.lineAt(n.to);
    const fenced = n.name === "FencedCode";
    const opening = fenced && FENCE.test(first.text);
    const closing = fenced && last.number > first.number && FENCE.test(last.text);
    const touched = touchesLines(state, first.from, last.to);
    const info = opening ? infoString(first.text) : "";
    if (opening && closing && !touched && info.toLowerCase() === "mermaid") {
      const body = last.number > first.number + 1 ? state.sliceDoc(state.doc.line(first.number + 1).from, state.doc.line(last.number - 1).to) : "";
      if (body.trim()) return;
    }
    // Only the lines on screen; a long block off screen costs nothing.
    const fromLine = state.doc.lineAt(Math.max(first.from, visibleFrom)).number;
    const toLine = state.doc.lineAt(Math.min(last.to, visibleTo)).number;
    for (let k = fromLine; k <= toLine; k++) {
      if (codeLines.has(k)) continue;
      codeLines.add(k);
      const line = state.doc.line(k);
      let cls = "cm-md-codeline";
      if ((k === first.number && opening) || (k === last.number && closing)) cls += " cm-md-codefence";
      if (k === first.number) cls += " cm-md-codetop";
      if (k === last.number) cls += " cm-md-codebottom";
      lineClass(line.from, cls);
    }
    if (opening && closing && !touched) {
      if (fromLine === first.number) {
        mark(first.from, first.to, "cm-md-codefence-hidden");
        const code = last.number > first.number + 1 ? state.sliceDoc(state.doc.line(first.number + 1).from, state.doc.line(last.number - 1).to) : "";
        add(`c${first.to}`, Decoration.widget({ widget: new CodeHeaderWidget(info, code), side: 1 }).range(first.to));
      }
      if (toLine === last.number) mark(last.from, last.to, "cm-md-codefence-hidden");
    }
  }

  // A line holding only "- " at the caret already shows its bullet.
  const bare = new Set<number>();
  for (const r of ranges) {
    const line = state.doc.lineAt(r.head);
    if (bare.has(line.number) || listLines.has(line.number) || codeLines.has(line.number)) continue;
    if (line.from < view.viewport.from || line.to > view.viewport.to) continue;
    // Reading a very long line's text on every caret move would cost more than the bullet is worth.
    if (line.length > LONG_LINE_LENGTH) continue;
    bare.add(line.number);
    const m = BARE_BULLET.exec(line.text);
    if (m) {
      const at = line.from + line.text.indexOf(m[1]);
      widget(at, at + 1, new BulletWidget(at));
    }
  }
  return Decoration.set(out, true);
}

/** The number written on an ordered list's first item. */
function firstNumber(state: EditorState, list: SyntaxNode): number {
  const mark = list.firstChild?.firstChild;
  if (!mark || mark.name !== "ListMark") return 1;
  const n = parseInt(state.sliceDoc(mark.from, mark.to), 10);
  return Number.isFinite(n) ? n : 1;
}

/** "3." while editing; in reading form the directly nested ordered counters joined, "1.2" (one level keeps its point). */
function listMarkerLabel(lists: ListContext[], reading: boolean): string {
  const top = lists[lists.length - 1];
  if (!reading) return listLabel([top.counter]);
  const run: number[] = [];
  for (let i = lists.length - 1; i >= 0 && lists[i].ordered; i--) run.unshift(lists[i].counter);
  return listLabel(run);
}

function inlineLayer(tables: ReturnType<typeof tableField>, documentPath: string | null) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = buildInline(view, view.state.field(tables).decos, documentPath);
      }
      update(u: ViewUpdate) {
        if (
          u.docChanged ||
          u.viewportChanged ||
          u.selectionSet ||
          syntaxTree(u.startState) !== syntaxTree(u.state) ||
          u.startState.readOnly !== u.state.readOnly ||
          u.startState.field(tables) !== u.state.field(tables)
        ) {
          this.decorations = buildInline(u.view, u.state.field(tables).decos, documentPath);
        }
      }
    },
    { decorations: (p) => p.decorations },
  );
}

/** The live preview for a Markdown note. */
export function livePreview(options: LivePreviewOptions = {}): Extension {
  if (options.hideMarkers === false) return [];
  const tables = tableField(options.documentPath ?? null);
  return [tables, diagramField(options.mermaid ?? mermaidRenderer), inlineLayer(tables, options.documentPath ?? null), livePreviewTheme];
}
