// Rectangular selection by keys: Shift-Alt with the arrows grows a block of
// one range per line, measured in visual columns so tabs count as wide as
// they show. The running anchor and head live in the editor's state and go
// with any other selection change.

import { EditorSelection, EditorState, Prec, StateEffect, StateField, countColumn, findColumn, type Extension } from "@codemirror/state";
import { EditorView, keymap, type Command } from "@codemirror/view";

export interface ColumnPoint {
  line: number;
  col: number;
}

interface ColumnState {
  anchor: ColumnPoint;
  head: ColumnPoint;
}

const setColumns = StateEffect.define<ColumnState>();

export const columnState = StateField.define<ColumnState | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setColumns)) return effect.value;
    return tr.selection || tr.docChanged ? null : value;
  },
});

function pointAt(state: EditorState, pos: number): ColumnPoint {
  const line = state.doc.lineAt(pos);
  return { line: line.number, col: countColumn(line.text, state.tabSize, pos - line.from) };
}

/** The ranges of the block between two points: a line shorter than the left column gets a caret at its end. */
export function columnRanges(state: EditorState, anchor: ColumnPoint, head: ColumnPoint): EditorSelection {
  const left = Math.min(anchor.col, head.col);
  const right = Math.max(anchor.col, head.col);
  const first = Math.min(anchor.line, head.line);
  const last = Math.max(anchor.line, head.line);
  const ranges = [];
  for (let n = first; n <= last; n++) {
    const line = state.doc.line(n);
    const width = countColumn(line.text, state.tabSize);
    if (width < left) {
      ranges.push(EditorSelection.cursor(line.to));
      continue;
    }
    const from = line.from + findColumn(line.text, left, state.tabSize);
    const to = line.from + findColumn(line.text, Math.min(right, width), state.tabSize);
    ranges.push(anchor.col <= head.col ? EditorSelection.range(from, to) : EditorSelection.range(to, from));
  }
  return EditorSelection.create(ranges, head.line >= anchor.line ? ranges.length - 1 : 0);
}

function move(dLine: number, dCol: number): Command {
  return (view: EditorView) => {
    const { state } = view;
    const stored = state.field(columnState, false) ?? null;
    const main = state.selection.main;
    const anchor = stored?.anchor ?? pointAt(state, main.anchor);
    const from = stored?.head ?? pointAt(state, main.head);
    const head = {
      line: Math.min(state.doc.lines, Math.max(1, from.line + dLine)),
      col: Math.max(0, from.col + dCol),
    };
    view.dispatch({
      selection: columnRanges(state, anchor, head),
      effects: [setColumns.of({ anchor, head }), EditorView.scrollIntoView(state.doc.line(head.line).from)],
      userEvent: "select",
    });
    return true;
  };
}

export function columnSelection(): Extension {
  return [
    columnState,
    EditorState.allowMultipleSelections.of(true),
    Prec.highest(
      keymap.of([
        { key: "Shift-Alt-ArrowUp", run: move(-1, 0) },
        { key: "Shift-Alt-ArrowDown", run: move(1, 0) },
        { key: "Shift-Alt-ArrowLeft", run: move(0, -1) },
        { key: "Shift-Alt-ArrowRight", run: move(0, 1) },
      ]),
    ),
  ];
}
