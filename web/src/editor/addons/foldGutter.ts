// The fold gutter of text files: a box on each line that starts a foldable
// range and a guide line down to where it ends. Ranges are found only up to
// the end of the viewport and at most every 200 ms while the text changes.

import { type EditorState, type Extension } from "@codemirror/state";
import { EditorView, GutterMarker, ViewPlugin, gutter, type BlockInfo } from "@codemirror/view";
import { codeFolding, foldEffect, foldable, foldedRanges, syntaxTree, unfoldEffect } from "@codemirror/language";

export interface FoldRange {
  from: number;
  to: number;
  startLine: number;
  endLine: number;
}

export type FoldMarkerKind = "start-open" | "start-closed" | "body" | "end" | null;

const THROTTLE_MS = 200;

/** The foldable ranges that start on lines 1..lastLine and end on a later line. */
export function foldRanges(state: EditorState, lastLine: number): FoldRange[] {
  const ranges: FoldRange[] = [];
  const end = Math.min(lastLine, state.doc.lines);
  for (let n = 1; n <= end; n++) {
    const line = state.doc.line(n);
    const range = foldable(state, line.from, line.to);
    if (!range) continue;
    const endLine = state.doc.lineAt(range.to).number;
    if (endLine > n) ranges.push({ from: range.from, to: range.to, startLine: n, endLine });
  }
  return ranges;
}

function foldedWithin(state: EditorState, from: number, to: number): boolean {
  let found = false;
  foldedRanges(state).between(from, to, (a) => {
    if (a >= from && a <= to) found = true;
  });
  return found;
}

/** What the gutter shows on a line, given the ranges found. */
export function foldMarker(state: EditorState, ranges: readonly FoldRange[], lineNumber: number): FoldMarkerKind {
  const line = state.doc.line(lineNumber);
  if (ranges.some((r) => r.startLine === lineNumber)) return foldedWithin(state, line.from, line.to) ? "start-closed" : "start-open";
  let decider: FoldRange | null = null;
  for (const r of ranges) if (r.startLine < lineNumber && r.endLine >= lineNumber && (!decider || r.startLine > decider.startLine)) decider = r;
  if (!decider) return null;
  return decider.endLine === lineNumber ? "end" : "body";
}

class Marker extends GutterMarker {
  constructor(readonly kind: Exclude<FoldMarkerKind, null>) {
    super();
  }
  eq(other: Marker) {
    return other.kind === this.kind;
  }
  toDOM() {
    const cell = document.createElement("div");
    cell.className = "cmpp-cell";
    if (this.kind === "start-open" || this.kind === "start-closed") {
      const open = this.kind === "start-open";
      cell.classList.add("cmpp-start", open ? "is-open" : "is-closed");
      const box = document.createElement("span");
      box.className = "cmpp-box";
      box.textContent = open ? "\u2212" : "+";
      cell.append(box);
    } else cell.classList.add(this.kind === "body" ? "cmpp-body" : "cmpp-end");
    return cell;
  }
}

interface Cache {
  doc: EditorState["doc"];
  treeLength: number;
  coveredLine: number;
  ranges: FoldRange[];
  at: number;
  timer: ReturnType<typeof setTimeout> | null;
}

/** Each editor's cache lives in its own plugin, so it goes with the editor. */
const cachePlugin = ViewPlugin.fromClass(
  class {
    cache: Cache | null = null;
    destroy() {
      if (this.cache?.timer) clearTimeout(this.cache.timer);
    }
  },
);

function rangesFor(view: EditorView): FoldRange[] {
  const { state } = view;
  const lastLine = state.doc.lineAt(view.viewport.to).number;
  const treeLength = syntaxTree(state).length;
  const holder = view.plugin(cachePlugin);
  if (!holder) return foldRanges(state, lastLine);
  const cache = holder.cache;
  if (cache && cache.doc === state.doc && cache.treeLength === treeLength && cache.coveredLine >= lastLine) return cache.ranges;
  const now = performance.now();
  if (cache && now - cache.at < THROTTLE_MS) {
    if (!cache.timer) {
      cache.timer = setTimeout(() => {
        cache.timer = null;
        cache.at = 0;
        try {
          view.dispatch({});
        } catch {
          // The editor went away meanwhile.
        }
      }, THROTTLE_MS);
    }
    return cache.ranges;
  }
  const ranges = foldRanges(state, lastLine);
  holder.cache = { doc: state.doc, treeLength, coveredLine: lastLine, ranges, at: now, timer: cache?.timer ?? null };
  return ranges;
}

function toggleAt(view: EditorView, line: BlockInfo): boolean {
  const folded = (() => {
    let hit: { from: number; to: number } | null = null;
    foldedRanges(view.state).between(line.from, line.to, (from, to) => {
      if (!hit && from >= line.from && from <= line.to) hit = { from, to };
    });
    return hit as { from: number; to: number } | null;
  })();
  if (folded) {
    view.dispatch({ effects: unfoldEffect.of(folded) });
    return true;
  }
  const range = foldable(view.state, line.from, line.to);
  if (range && view.state.doc.lineAt(range.to).number > view.state.doc.lineAt(line.from).number) {
    view.dispatch({ effects: foldEffect.of(range) });
    return true;
  }
  return false;
}

export function markdownFoldGutter(): Extension {
  return [
    codeFolding({ placeholderText: "⋯" }),
    cachePlugin,
    gutter({
      class: "cmpp-gutter",
      lineMarker(view, line) {
        const kind = foldMarker(view.state, rangesFor(view), view.state.doc.lineAt(line.from).number);
        return kind ? new Marker(kind) : null;
      },
      lineMarkerChange: (update) => update.docChanged || update.viewportChanged || update.transactions.length > 0,
      initialSpacer: () => new Marker("start-open"),
      domEventHandlers: {
        mousedown: (view, line) => toggleAt(view, line),
      },
    }),
    foldGutterTheme,
  ];
}

// Made once: a theme made per editor would add its rules to the page again for each one.
const foldGutterTheme = EditorView.baseTheme({
  ".cmpp-gutter .cmpp-cell": { position: "relative", width: "14px", height: "100%", display: "flex", alignItems: "center", justifyContent: "center", cursor: "default" },
  ".cmpp-gutter .cmpp-box": { fontSize: "11px", lineHeight: "11px", width: "11px", height: "11px", border: "1px solid currentColor", borderRadius: "2px", textAlign: "center", opacity: "0.7", cursor: "pointer", background: "var(--bg, transparent)", zIndex: "1" },
  ".cmpp-gutter .cmpp-body::before, .cmpp-gutter .cmpp-end::before, .cmpp-gutter .cmpp-start.is-open::after": { content: '""', position: "absolute", left: "50%", top: "0", bottom: "0", borderLeft: "1px solid currentColor", opacity: "0.35" },
  ".cmpp-gutter .cmpp-start.is-open::after": { top: "50%" },
  ".cmpp-gutter .cmpp-end::before": { bottom: "50%" },
  ".cmpp-gutter .cmpp-end::after": { content: '""', position: "absolute", left: "50%", top: "50%", width: "5px", borderTop: "1px solid currentColor", opacity: "0.35" },
});
