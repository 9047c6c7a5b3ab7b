// A state field of block decorations that follows the note by re-reading
// only what a transaction touched: the changed lines, the parts of the
// syntax tree that are new (the parser advanced, or filled a hole of a
// large note), and, for decorations that depend on it, the lines of the
// old and new selection. Everything else is mapped through the change, so
// the work of a keystroke does not grow with the note.

import { EditorState, StateField, type Range, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import { syntaxTree } from "@codemirror/language";
import type { Tree } from "@lezer/common";

export interface BlockFieldValue {
  decos: DecorationSet;
  tree: Tree;
}

export interface BlockFieldSpec {
  /** Decorations for the blocks of the tree that overlap [from, to]. */
  scan(state: EditorState, tree: Tree, from: number, to: number): Range<Decoration>[];
  /** Whether the decorations depend on the selection. */
  followsSelection?: boolean;
  /** A transaction whose decorations are only mapped (and then handed to `mapped`), never re-read. */
  mapOnly?(tr: Transaction): boolean;
  mapped?(value: BlockFieldValue, tr: Transaction): DecorationSet;
}

type Span = { from: number; to: number };

/** The top-level children of `now` that are not the same subtree at the same (mapped) place in `old`. */
export function newTreeSpans(old: Tree, now: Tree, tr: Transaction | null): Span[] {
  if (old === now) return [];
  const known = new Map<unknown, number>();
  old.children.forEach((child, i) => {
    const pos = old.positions[i];
    known.set(child, tr ? tr.changes.mapPos(pos, 1) : pos);
  });
  const spans: Span[] = [];
  now.children.forEach((child, i) => {
    const from = now.positions[i];
    if (known.get(child) === from) return;
    const to = from + child.length;
    const last = spans[spans.length - 1];
    if (last && last.to >= from) last.to = Math.max(last.to, to);
    else spans.push({ from, to });
  });
  return spans;
}

function lineSpan(state: EditorState, from: number, to: number): Span {
  return { from: state.doc.lineAt(from).from, to: state.doc.lineAt(to).to };
}

function merge(spans: Span[]): Span[] {
  spans.sort((a, b) => a.from - b.from);
  const out: Span[] = [];
  for (const s of spans) {
    const last = out[out.length - 1];
    if (last && s.from <= last.to + 1) last.to = Math.max(last.to, s.to);
    else out.push({ ...s });
  }
  return out;
}

export function blockField(spec: BlockFieldSpec): StateField<BlockFieldValue> {
  const full = (state: EditorState): BlockFieldValue => {
    const tree = syntaxTree(state);
    return { decos: Decoration.set(spec.scan(state, tree, 0, state.doc.length), true), tree };
  };
  return StateField.define<BlockFieldValue>({
    create: full,
    update(value, tr) {
      const state = tr.state;
      if (tr.startState.readOnly !== state.readOnly) return full(state);
      const tree = syntaxTree(state);
      if (tr.docChanged && spec.mapOnly?.(tr)) {
        const decos = spec.mapped ? spec.mapped({ decos: value.decos.map(tr.changes), tree }, tr) : value.decos.map(tr.changes);
        return { decos, tree };
      }
      const touched: Span[] = [];
      if (tr.docChanged) tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => touched.push(lineSpan(state, fromB, toB)));
      touched.push(...newTreeSpans(value.tree, tree, tr.docChanged ? tr : null));
      if (spec.followsSelection && (tr.selection || tr.docChanged)) {
        for (const r of tr.startState.selection.ranges) {
          touched.push(lineSpan(state, tr.changes.mapPos(r.from, -1), tr.changes.mapPos(r.to, 1)));
        }
        for (const r of state.selection.ranges) touched.push(lineSpan(state, r.from, r.to));
      }
      let decos = tr.docChanged ? value.decos.map(tr.changes) : value.decos;
      if (!touched.length) return decos === value.decos && tree === value.tree ? value : { decos, tree };
      for (const span of merge(touched)) {
        // A decoration reaching into the span is re-read whole.
        let { from, to } = span;
        decos.between(from, to, (a, b) => {
          from = Math.min(from, a);
          to = Math.max(to, b);
        });
        decos = decos.update({ filter: () => false, filterFrom: from, filterTo: to });
        const add = spec.scan(state, tree, from, to);
        if (add.length) decos = decos.update({ add, sort: true });
      }
      return { decos, tree };
    },
    provide: (field) => EditorView.decorations.from(field, (v) => v.decos),
  });
}
