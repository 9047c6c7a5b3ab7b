// Tables of the live preview: each table is one widget whose cells are
// edited in place. The note's text stays the document: typing replaces the
// cell's source range (marked as a cell edit, so the table field maps its
// decorations instead of drawing the table again), structural edits
// rewrite the whole table.

import { resolveImageFsPath, resolveImageUrl, trackImage } from "../pictures/imageUrls";
import { Annotation, EditorSelection, Transaction, type EditorState, type Range } from "@codemirror/state";
import { Decoration, EditorView, WidgetType } from "@codemirror/view";
import { isolateHistory, redo, undo } from "@codemirror/commands";
import type { Tree } from "@lezer/common";
import { blockField, type BlockFieldValue } from "./blockField";
import {
  TABLE_CELL_CLASS,
  cellRawOffsets,
  cellSelection,
  cellSourceBefore,
  cellSourceToText,
  cellText,
  cellTextToSource,
  formatRuns,
  formatTableCell,
  insertCellLineBreak,
  setCellText,
} from "./inlineFormat";
import { changeTable, parseTable, parseTablePositioned, serializeTable, type PositionedCell, type TableChange } from "./tableModel";
import { ICONS } from "./previewIcons";
import { widgetHeights } from "./widgetHeights";

/** Marks a change written by typing in a cell. */
export const cellEdit = Annotation.define<boolean>();

const DIRECT_SOURCE = /^(?:https?:|data:|blob:|asset:|velmor-file:)/i;
const CONTAINERS = new Set(["BulletList", "OrderedList", "ListItem", "Blockquote"]);
const PAGE_SCROLL_CHECKS_MS = [0, 80, 180, 320, 520];

/** The lines of a table from the line at `pos`: that line and every following one holding a "|". */
export function tableExtent(state: EditorState, pos: number): { from: number; to: number } {
  const first = state.doc.lineAt(pos);
  let to = first.to;
  for (let n = first.number + 1; n <= state.doc.lines; n++) {
    const line = state.doc.line(n);
    if (!line.text.includes("|")) break;
    to = line.to;
  }
  return { from: first.from, to };
}

interface CellRecord {
  el: HTMLElement;
  row: number;
  col: number;
}

/** One drawn table: its cells in Tab order and the ranges recorded when it was drawn. */
interface Drawn {
  root: HTMLElement;
  cells: CellRecord[];
  recorded: Map<HTMLElement, PositionedCell>;
  observer: ResizeObserver | null;
}

export class TableWidget extends WidgetType {
  private readonly drawn = new Set<Drawn>();

  constructor(
    public raw: string,
    public position: number,
    readonly documentPath: string | null,
    readonly editable: boolean,
  ) {
    super();
  }

  // The position is left out on purpose: a table moved by an edit above it
  // keeps its drawing (and a focused cell) while the field maps it along.
  eq(other: TableWidget): boolean {
    return other.raw === this.raw && other.editable === this.editable;
  }

  get estimatedHeight(): number {
    return widgetHeights.tableEstimate(this.raw);
  }

  ignoreEvent(): boolean {
    return true;
  }

  /** Takes the table's new text and start after a cell edit, keeping the drawing. */
  resync(raw: string, position: number): void {
    this.raw = raw;
    this.position = position;
  }

  toDOM(view: EditorView): HTMLElement {
    const root = document.createElement("div");
    root.className = "cm-md-tableblock";
    // Not part of the editor's own editing host, so that each cell is a host of its own and takes focus.
    root.contentEditable = "false";
    const wrap = root.appendChild(document.createElement("div"));
    wrap.className = "cm-md-table-wrap";
    const inner = wrap.appendChild(document.createElement("div"));
    inner.className = "cm-md-table-inner";
    const drawn: Drawn = { root, cells: [], recorded: new Map(), observer: null };
    this.drawn.add(drawn);
    const table = parseTablePositioned(this.raw, this.position);
    if (!table) {
      inner.textContent = this.raw;
      return root;
    }
    const t = inner.appendChild(document.createElement("table"));
    const headRow = t.appendChild(document.createElement("thead")).appendChild(document.createElement("tr"));
    const body = t.appendChild(document.createElement("tbody"));
    const width = table.header.length;
    table.header.forEach((cell, col) => {
      const th = headRow.appendChild(document.createElement("th"));
      th.dataset.col = String(col);
      if (table.align[col]) th.style.textAlign = table.align[col];
      if (this.editable) th.appendChild(this.columnControl(view, drawn, col));
      th.appendChild(this.cell(view, drawn, cell, -1, col));
    });
    table.rows.forEach((row, r) => {
      const tr = body.appendChild(document.createElement("tr"));
      for (let col = 0; col < width; col++) {
        const td = tr.appendChild(document.createElement("td"));
        td.dataset.col = String(col);
        if (table.align[col]) td.style.textAlign = table.align[col];
        if (this.editable && col === 0) td.appendChild(this.button("✕", "cm-md-tbl-delrow", "Delete row", () => rewriteTable(view, root, { kind: "deleteRow", index: r })));
        const cell = row[col];
        if (cell) td.appendChild(this.cell(view, drawn, cell, r, col));
        else td.appendChild(document.createElement("div")).className = "cm-md-tablecell-missing";
      }
    });
    if (this.editable) {
      const tools = wrap.appendChild(document.createElement("div"));
      tools.className = "cm-md-tbl-tools";
      tools.appendChild(this.button(ICONS.plus, "cm-md-tbl-addcol", "Add column to the right", () => rewriteTable(view, root, { kind: "addColumn" })));
      tools.appendChild(this.button(ICONS.plus, "cm-md-tbl-addrow", "Add row below", () => rewriteTable(view, root, { kind: "addRow" })));
      tools.appendChild(this.button(ICONS.trash, "cm-md-tbl-deltable", "Delete table", () => rewriteTable(view, root, { kind: "deleteTable" })));
    }
    drawn.cells.sort((a, b) => a.row - b.row || a.col - b.col);
    if (typeof ResizeObserver !== "undefined") {
      let last = -1;
      drawn.observer = new ResizeObserver(() => {
        if (!root.isConnected) return;
        const height = Math.round(root.getBoundingClientRect().height);
        widgetHeights.set("table:" + this.raw, height);
        // A new measure of the editor lays out the whole table again: only when its height changed.
        if (height === last) return;
        last = height;
        view.requestMeasure();
      });
      drawn.observer.observe(root);
    }
    return root;
  }

  destroy(dom: HTMLElement): void {
    for (const d of this.drawn) {
      if (d.root !== dom) continue;
      d.observer?.disconnect();
      this.drawn.delete(d);
    }
  }

  private button(text: string | typeof ICONS.plus, cls: string, title: string, act: () => void): HTMLElement {
    const b = document.createElement("button");
    b.type = "button";
    b.className = cls;
    if (text === ICONS.plus || text === ICONS.trash) b.innerHTML = text;
    else b.textContent = text;
    b.setAttribute("aria-label", title);
    b.title = title;
    b.tabIndex = -1;
    b.addEventListener("mousedown", (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      act();
    });
    return b;
  }

  private columnControl(view: EditorView, drawn: Drawn, col: number): HTMLElement {
    const ctrl = document.createElement("div");
    ctrl.className = "cm-md-tbl-colctrl";
    ctrl.title = "Drag to move column";
    ctrl.contentEditable = "false";
    const grip = ctrl.appendChild(document.createElement("span"));
    grip.className = "cm-md-tbl-grip";
    grip.textContent = "• • •";
    ctrl.appendChild(this.button("✕", "cm-md-tbl-del", "Delete column", () => rewriteTable(view, drawn.root, { kind: "deleteColumn", index: col })));
    ctrl.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest(".cm-md-tbl-del")) return;
      e.preventDefault();
      startColumnDrag(view, drawn.root, ctrl, col, e);
    });
    return ctrl;
  }

  private cell(view: EditorView, drawn: Drawn, cell: PositionedCell, row: number, col: number): HTMLElement {
    const el = document.createElement("div");
    el.className = TABLE_CELL_CLASS;
    drawn.recorded.set(el, cell);
    drawn.cells.push({ el, row, col });
    showCell(el, cell.text, this.documentPath);
    if (!this.editable) return el;
    try {
      el.contentEditable = "plaintext-only";
    } catch {
      // Engines that refuse plain-text-only editing get ordinary editing.
    }
    if (el.contentEditable !== "plaintext-only") el.contentEditable = "true";
    el.spellcheck = false;
    const locate = () => locateCell(view, drawn.root, row, col);
    const source = () => locate()?.text ?? drawn.recorded.get(el)!.text;
    let composing = false;
    // A press places the caret itself; focus from Tab or an arrow puts it at the end.
    let pressed = false;
    el.addEventListener("mousedown", () => (pressed = true));
    const write = () => {
      const at = locate();
      if (!at) return;
      const src = cellTextToSource(cellText(el));
      if (src === at.text) return;
      const insert = cellSourceBefore(src, view.state.sliceDoc(at.to, at.to + 1));
      view.dispatch({
        changes: { from: at.from, to: at.to, insert },
        annotations: [cellEdit.of(true), Transaction.userEvent.of("input.type")],
      });
    };
    el.addEventListener("focus", () => {
      const shown = pressed ? cellSelection(el)?.a : undefined;
      pressed = false;
      const text = cellSourceToText(source());
      const offsets = cellRawOffsets(text);
      const caret = shown === undefined ? text.length : offsets[Math.min(shown, offsets.length - 1)];
      setCellText(el, text, caret);
      keepCellInView(view, el);
    });
    el.addEventListener("blur", () => showCell(el, source(), this.documentPath));
    el.addEventListener("compositionstart", () => (composing = true));
    el.addEventListener("compositionend", () => {
      composing = false;
      write();
    });
    el.addEventListener("input", (e) => {
      if (composing || (e as InputEvent).isComposing) return;
      write();
    });
    el.addEventListener("keydown", (e) => {
      if (composing || e.isComposing) return;
      const mod = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (mod && !e.altKey && (key === "b" || key === "i") && !e.shiftKey) {
        e.preventDefault();
        formatTableCell(el, key === "b" ? "bold" : "italic");
      } else if (mod && !e.altKey && !e.shiftKey && key === "a") {
        // The engine's own select-all reaches for the editor around the cell and takes focus there.
        e.preventDefault();
        const text = cellText(el);
        setCellText(el, text, 0, text.length);
      } else if (mod && !e.altKey && (key === "z" || key === "y")) {
        // The note's history, not the cell's own: every cell change is in it.
        e.preventDefault();
        if (key === "y" || e.shiftKey) redo(view);
        else undo(view);
      } else if (e.key === "Enter" && e.shiftKey && !mod) {
        e.preventDefault();
        insertCellLineBreak(el);
      } else if (e.key === "Enter" && !mod) {
        e.preventDefault();
        el.blur();
      } else if (e.key === "Tab" && !mod && !e.altKey) {
        e.preventDefault();
        const i = drawn.cells.findIndex((c) => c.el === el);
        drawn.cells[i + (e.shiftKey ? -1 : 1)]?.el.focus();
      } else if (!mod && !e.altKey && !e.shiftKey && e.key.startsWith("Arrow")) {
        arrowKey(e, el, drawn, row, col);
      }
    });
    return el;
  }
}

/** A cell's shown form: one level of inline formatting over its display text. */
function showCell(el: HTMLElement, source: string, documentPath: string | null): void {
  el.textContent = "";
  for (const run of formatRuns(cellSourceToText(source))) {
    let node: HTMLElement | Text;
    switch (run.kind) {
      case "strong":
        node = document.createElement("strong");
        node.textContent = run.text;
        break;
      case "em":
        node = document.createElement("em");
        node.textContent = run.text;
        break;
      case "code":
        node = document.createElement("code");
        node.className = "cm-md-code";
        node.textContent = run.text;
        break;
      case "link":
      case "strike":
      case "mark":
        node = document.createElement("span");
        node.className = run.kind === "link" ? "cm-md-link" : run.kind === "strike" ? "cm-md-strike" : "cm-md-highlight";
        node.textContent = run.text;
        break;
      case "image":
        node = cellPicture(run.alt ?? "", run.src ?? "", documentPath);
        break;
      default:
        node = document.createTextNode(run.text);
    }
    el.appendChild(node);
  }
}

/**
 * A picture in a cell. Relative sources resolve against the note's folder
 * like the note's own pictures; one that does not resolve, or fails to
 * load, is shown by its alt text (else its source).
 */
function cellPicture(alt: string, src: string, documentPath: string | null): HTMLElement {
  const missing = () => {
    const span = document.createElement("span");
    span.className = "cm-md-cellimg-missing";
    span.textContent = alt || src;
    span.title = src;
    return span;
  };
  const direct = DIRECT_SOURCE.test(src);
  if (!direct && !resolveImageFsPath(src, documentPath)) return missing();
  const img = document.createElement("img");
  img.className = "cm-md-cellimg";
  img.alt = alt;
  img.draggable = false;
  img.addEventListener("error", () => img.replaceWith(missing()));
  if (direct) img.src = src;
  else {
    trackImage(img, src, documentPath);
    void resolveImageUrl(src, documentPath).then((url) => {
      if (url) img.src = url;
      else img.replaceWith(missing());
    });
  }
  return img;
}

/** A cell's current source range, found again from the drawing's place in the note; null when it is gone. */
function locateCell(view: EditorView, root: HTMLElement, row: number, col: number): PositionedCell | null {
  if (!root.isConnected) return null;
  let pos: number;
  try {
    pos = view.posAtDOM(root);
  } catch {
    return null;
  }
  const { from, to } = tableExtent(view.state, pos);
  const table = parseTablePositioned(view.state.sliceDoc(from, to), from);
  if (!table) return null;
  return (row < 0 ? table.header : table.rows[row])?.[col] ?? null;
}

/** Rewrites the table drawn at `root` with a structural change; a table that no longer parses is left alone. */
export function rewriteTable(view: EditorView, root: HTMLElement, change: TableChange): boolean {
  let pos: number;
  try {
    pos = view.posAtDOM(root);
  } catch {
    return false;
  }
  const { from, to } = tableExtent(view.state, pos);
  const model = parseTable(view.state.sliceDoc(from, to));
  if (!model) return false;
  const next = changeTable(structuredClone(model), change);
  if (next === null) return false;
  if (next === "none") {
    const end = to < view.state.doc.length ? to + 1 : to;
    view.dispatch({ changes: { from, to: end }, selection: EditorSelection.cursor(from), userEvent: "delete", annotations: isolateHistory.of("full") });
  } else {
    // Each structural edit is an undo step of its own, however quickly they follow each other.
    view.dispatch({ changes: { from, to, insert: serializeTable(next) }, userEvent: "input", annotations: isolateHistory.of("full") });
  }
  view.focus();
  return true;
}

function startColumnDrag(view: EditorView, root: HTMLElement, ctrl: HTMLElement, source: number, down: PointerEvent): void {
  const wrap = root.querySelector(".cm-md-table-wrap") as HTMLElement;
  let target = source;
  const mark = () => {
    root.querySelectorAll(".cm-md-tbl-coldrop").forEach((el) => el.classList.remove("cm-md-tbl-coldrop"));
    root.querySelectorAll(`[data-col="${target}"]`).forEach((el) => el.classList.add("cm-md-tbl-coldrop"));
  };
  wrap.classList.add("cm-md-tbl-coldragging");
  mark();
  try {
    ctrl.setPointerCapture(down.pointerId);
  } catch {
    // A synthetic press has no pointer to capture.
  }
  const move = (e: PointerEvent) => {
    const over = root.ownerDocument.elementFromPoint(e.clientX, e.clientY)?.closest("[data-col]");
    if (over && root.contains(over)) {
      target = Number((over as HTMLElement).dataset.col);
      mark();
    }
  };
  const end = (e: PointerEvent) => {
    ctrl.removeEventListener("pointermove", move);
    ctrl.removeEventListener("pointerup", end);
    ctrl.removeEventListener("pointercancel", end);
    wrap.classList.remove("cm-md-tbl-coldragging");
    root.querySelectorAll(".cm-md-tbl-coldrop").forEach((el) => el.classList.remove("cm-md-tbl-coldrop"));
    if (e.type === "pointerup") {
      move(e);
      if (target !== source) rewriteTable(view, root, { kind: "moveColumn", from: source, to: target });
    }
  };
  ctrl.addEventListener("pointermove", move);
  ctrl.addEventListener("pointerup", end);
  ctrl.addEventListener("pointercancel", end);
}

/** Arrow keys at a cell's edges: Left and Right stop there, Up and Down go to the cell above or below. */
function arrowKey(e: KeyboardEvent, el: HTMLElement, drawn: Drawn, row: number, col: number): void {
  const sel = cellSelection(el);
  if (!sel) return;
  const text = cellText(el);
  if (e.key === "ArrowLeft" && sel.b === 0) e.preventDefault();
  else if (e.key === "ArrowRight" && sel.a === text.length) e.preventDefault();
  else if ((e.key === "ArrowUp" || e.key === "ArrowDown") && sel.a === sel.b) {
    const up = e.key === "ArrowUp";
    if (!onEdgeLine(el, text, sel.a, up)) return;
    const next = drawn.cells.find((c) => c.col === col && c.row === row + (up ? -1 : 1));
    e.preventDefault();
    next?.el.focus();
  }
}

/** Whether the caret is on the cell's first (up) or last visual line. */
function onEdgeLine(el: HTMLElement, text: string, offset: number, up: boolean): boolean {
  const sel = el.ownerDocument.getSelection();
  const rect = sel && sel.rangeCount ? sel.getRangeAt(0).getClientRects()[0] : undefined;
  if (!rect) return up ? !text.slice(0, offset).includes("\n") : !text.slice(offset).includes("\n");
  const box = el.getBoundingClientRect();
  const lineHeight = parseFloat(getComputedStyle(el).lineHeight) || rect.height || 16;
  return up ? rect.top - box.top < 0.75 * lineHeight : box.bottom - rect.bottom < 0.75 * lineHeight;
}

/** Scrolls the editor so that the cell sits at least 24 px inside it; the page itself never scrolls. */
function keepCellInView(view: EditorView, el: HTMLElement): void {
  const inside = () => {
    const scroller = view.scrollDOM;
    const box = scroller.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    const margin = 24;
    if (r.top < box.top + margin) scroller.scrollTop -= box.top + margin - r.top;
    else if (r.bottom > box.bottom - margin) scroller.scrollTop += r.bottom - (box.bottom - margin);
    if (r.left < box.left + margin) scroller.scrollLeft -= box.left + margin - r.left;
  };
  const resetPage = () => {
    // A cell whose table is gone has no page left to hold still.
    if (!el.isConnected) return;
    const doc = el.ownerDocument;
    const win = doc.defaultView;
    if (typeof win?.scrollTo === "function") win.scrollTo(0, 0);
    doc.documentElement.scrollTop = 0;
    doc.body.scrollTop = 0;
  };
  inside();
  requestAnimationFrame(inside);
  for (const ms of PAGE_SCROLL_CHECKS_MS) setTimeout(resetPage, ms);
}

/** The table field: one widget per table that parses, re-read where the note changed. */
export function tableField(documentPath: string | null) {
  const scan = (state: EditorState, tree: Tree, from: number, to: number): Range<Decoration>[] => {
    const out: Range<Decoration>[] = [];
    let after = -1;
    tree.iterate({
      from,
      to,
      enter(node) {
        if (node.name === "Table") {
          if (node.from <= after) return false;
          const ext = tableExtent(state, node.from);
          const raw = state.sliceDoc(ext.from, ext.to);
          if (parseTable(raw)) {
            const widget = new TableWidget(raw, ext.from, documentPath, !state.readOnly);
            out.push(Decoration.replace({ widget, block: true, inclusive: true }).range(ext.from, ext.to));
            after = ext.to;
          }
          return false;
        }
        return node.type.isTop || node.type.isAnonymous || CONTAINERS.has(node.name);
      },
    });
    return out;
  };
  return blockField({
    scan,
    mapOnly: (tr) => tr.annotation(cellEdit) === true,
    mapped(value: BlockFieldValue, tr) {
      // The widget stays; it only learns its new text, so the drawing and the focused cell live on.
      tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => {
        value.decos.between(fromB, toB, (a, b, deco) => {
          const widget = deco.spec.widget;
          if (widget instanceof TableWidget) widget.resync(tr.state.sliceDoc(a, b), a);
        });
      });
      return value.decos;
    },
  });
}
