// Repairs the numbering of ordered lists in the whole note. The editor's
// own syntax tree is used when it covers the note (it usually does: large
// notes are parsed to the end in the background); otherwise the note is
// parsed again, in slices between which the window goes on drawing and
// taking keys. The walks over the tree are sliced the same way. The result
// is applied only to the text it was computed for, as one undo step.

import { ChangeSet, Text, type ChangeSpec, type EditorState, type TransactionSpec } from "@codemirror/state";
import { DocInput, language, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { TreeFragment, type ChangedRange, type Parser, type Tree, type TreeCursor } from "@lezer/common";
import type { EditorView } from "@codemirror/view";
import { markdownSetup } from "../markdownSetup";
import { SectionedParser } from "../sectionedParser";

const PARSE_BUDGET_MS = 5000;
/** The longest stretch of work before the window gets a turn. */
const SLICE_MS = 12;
/** Work units (tree nodes, or characters of a paragraph read) between chances to pause. */
const PAUSE_EVERY = 4096;
/** A numbered line inside a paragraph, after its first line: indent, number, delimiter, then space or the end. */
const NUMBERED_LINE = /\n([ \t]*)(\d{1,9})([.)])(?=[ \t\n]|$)/;
const SKIPPED_BLOCKS = new Set(["FencedCode", "CodeBlock", "HTMLBlock", "Table", "CommentBlock", "ProcessingInstructionBlock"]);
/** Nodes whose insides hold no lists: their inline content is never walked. */
const LEAF_BLOCKS = new Set(["Paragraph", "ATXHeading1", "ATXHeading2", "ATXHeading3", "ATXHeading4", "ATXHeading5", "ATXHeading6", "HorizontalRule", "LinkReference"]);

function indentWidth(space: string): number {
  let width = 0;
  for (const c of space) width += c === "\t" ? 4 - (width % 4) : 1;
  return width;
}

/**
 * Walks the block structure only, never the inline content of paragraphs
 * and headings. `visit` returns false to skip a node's insides, or the work
 * it did; the walk pauses (yields) every so often so a caller can let the
 * window have a turn.
 */
function* walkBlocks(tree: Tree, visit: (cursor: TreeCursor) => boolean | number | void): Generator<void, void, void> {
  const cursor = tree.cursor();
  let work = 0;
  for (;;) {
    const seen = visit(cursor);
    work += typeof seen === "number" ? seen + 1 : 1;
    if (work >= PAUSE_EVERY) {
      work = 0;
      yield;
    }
    const enter = seen !== false && !LEAF_BLOCKS.has(cursor.name) && !SKIPPED_BLOCKS.has(cursor.name);
    if (enter && cursor.firstChild()) continue;
    for (;;) {
      if (cursor.nextSibling()) break;
      if (!cursor.parent()) return;
    }
  }
}

function drain(walk: Generator<void, void, void>): void {
  while (!walk.next().done);
}

/** Items a paragraph swallowed: a numbered line without a blank line before it. */
function swallowedItems(doc: Text, tree: Tree, changes: ChangeSpec[]): Generator<void, void, void> {
  return walkBlocks(tree, (cursor) => {
    if (cursor.name === "Blockquote") return false;
    if (cursor.name !== "Paragraph") return;
    const parent = cursor.node.parent?.name;
    if (parent !== "Document" && parent !== "ListItem") return;
    // Only the first numbered line after the paragraph's first line counts.
    const text = doc.sliceString(cursor.from, cursor.to);
    const match = NUMBERED_LINE.exec(text);
    if (!match) return text.length;
    const lineFrom = cursor.from + match.index + 1;
    const indent = indentWidth(match[1]);
    if (parent === "Document") {
      if (indent <= 3) changes.push({ from: lineFrom, insert: "\n" });
    } else {
      const first = doc.lineAt(cursor.from);
      const column = indentWidth(first.text.slice(0, cursor.from - first.from).replace(/[^\t]/g, " "));
      if (indent >= column && match[2] !== "1") {
        const at = lineFrom + match[1].length;
        changes.push({ from: at, to: at + match[2].length, insert: "1" });
      }
    }
    return text.length;
  });
}

export function swallowedItemChanges(doc: Text, tree: Tree): ChangeSpec[] {
  const changes: ChangeSpec[] = [];
  drain(swallowedItems(doc, tree, changes));
  return changes;
}

/** Every ordered list counts on from its first number; a nested one from 1. */
function renumbered(doc: Text, tree: Tree, changes: ChangeSpec[]): Generator<void, void, void> {
  return walkBlocks(tree, (cursor) => {
    if (cursor.name !== "OrderedList") return;
    const list = cursor.node;
    let nested = false;
    for (let up = list.parent; up; up = up.parent) if (up.name === "ListItem") nested = true;
    let counter: number | null = nested ? 1 : null;
    for (let item = list.firstChild; item; item = item.nextSibling) {
      if (item.name !== "ListItem") continue;
      const mark = item.getChild("ListMark");
      if (!mark) continue;
      const text = doc.sliceString(mark.from, mark.to);
      const match = /^(\d+)[.)]$/.exec(text);
      if (!match) continue;
      if (counter === null) counter = Number(match[1]);
      if (Number(match[1]) !== counter) changes.push({ from: mark.from, to: mark.from + match[1].length, insert: String(counter) });
      counter++;
    }
  });
}

export function renumberChanges(doc: Text, tree: Tree): ChangeSpec[] {
  const changes: ChangeSpec[] = [];
  drain(renumbered(doc, tree, changes));
  return changes;
}

function parserOf(state: EditorState): Parser {
  return state.facet(language)?.parser ?? markdownSetup().language.parser;
}

/** Parses in slices of a few milliseconds, yielding to the window between them; past the budget, what was parsed so far. */
async function parseInSlices(parser: Parser, doc: Text, fragments: readonly TreeFragment[], yieldTurn: () => Promise<void>): Promise<Tree> {
  const parse = parser.startParse(new DocInput(doc), fragments);
  const deadline = performance.now() + PARSE_BUDGET_MS;
  for (;;) {
    const sliceEnd = performance.now() + SLICE_MS;
    while (performance.now() < sliceEnd) {
      const tree = parse.advance();
      if (tree) return tree;
    }
    if (performance.now() > deadline) {
      parse.stopAt(parse.parsedPos);
      for (;;) {
        const tree = parse.advance();
        if (tree) return tree;
      }
    }
    await yieldTurn();
  }
}

/** The fragments of a tree that survive a change, so the second parse redoes only what changed. */
function fragmentsAfter(tree: Tree, changes: ChangeSet): readonly TreeFragment[] {
  const ranges: ChangedRange[] = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => ranges.push({ fromA, toA, fromB, toB }));
  return TreeFragment.applyChanges(TreeFragment.addTree(tree), ranges);
}

function parseNow(parser: Parser, doc: Text, fragments: readonly TreeFragment[] = []): Tree {
  return parser.parse(new DocInput(doc), fragments);
}

/**
 * The editor's own tree when it covers the whole note. A sectioned parse
 * can take the finished sections of a partial tree again; the plain parser
 * starts afresh, since a partial tree may hold skipped stretches.
 */
function editorTree(state: EditorState): { tree: Tree | null; fragments: readonly TreeFragment[] } {
  const current = syntaxTree(state);
  if (syntaxTreeAvailable(state, state.doc.length) && current.length === state.doc.length) return { tree: current, fragments: [] };
  const parser = parserOf(state);
  return { tree: null, fragments: parser instanceof SectionedParser && current.length ? TreeFragment.addTree(current, [], true) : [] };
}

async function drainInSlices(walk: Generator<void, void, void>, yieldTurn: () => Promise<void>): Promise<void> {
  let sliceEnd = performance.now() + SLICE_MS;
  while (!walk.next().done) {
    if (performance.now() >= sliceEnd) {
      await yieldTurn();
      sliceEnd = performance.now() + SLICE_MS;
    }
  }
}

function composeRepair(doc: Text, first: ChangeSpec[], second: ChangeSet | null): ChangeSet | null {
  if (!first.length && !second) return null;
  const a = ChangeSet.of(first, doc.length);
  return second ? a.compose(second) : a;
}

/** The repair of a note, computed at once: a transaction, or null when nothing needs fixing. */
export function fixListNumbering(state: EditorState): TransactionSpec | null {
  const parser = parserOf(state);
  const doc = state.doc;
  const known = editorTree(state);
  const tree = known.tree ?? parseNow(parser, doc, known.fragments);
  const first = swallowedItemChanges(doc, tree);
  const firstSet = ChangeSet.of(first, doc.length);
  const doc1 = firstSet.apply(doc);
  const tree1 = first.length ? parseNow(parser, doc1, fragmentsAfter(tree, firstSet)) : tree;
  const second = renumberChanges(doc1, tree1);
  const changes = composeRepair(doc, first, second.length ? ChangeSet.of(second, doc1.length) : null);
  return changes ? { changes, userEvent: "input.format", scrollIntoView: false } : null;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * The repair of the note in the view, worked out in slices. Applied only if the
 * text is still the one it was computed for; after an edit meanwhile it is
 * computed again. Resolves to whether anything changed.
 */
export async function repairListNumbering(view: EditorView, yieldTurn: () => Promise<void> = nextTurn): Promise<boolean> {
  for (let attempt = 0; attempt < 5; attempt++) {
    const state = view.state;
    const parser = parserOf(state);
    const doc = state.doc;
    const known = editorTree(state);
    const tree = known.tree ?? (await parseInSlices(parser, doc, known.fragments, yieldTurn));
    const first: ChangeSpec[] = [];
    await drainInSlices(swallowedItems(doc, tree, first), yieldTurn);
    const firstSet = ChangeSet.of(first, doc.length);
    const doc1 = firstSet.apply(doc);
    const tree1 = first.length ? await parseInSlices(parser, doc1, fragmentsAfter(tree, firstSet), yieldTurn) : tree;
    const second: ChangeSpec[] = [];
    await drainInSlices(renumbered(doc1, tree1, second), yieldTurn);
    if (view.state.doc !== doc) continue;
    const changes = composeRepair(doc, first, second.length ? ChangeSet.of(second, doc1.length) : null);
    if (!changes) return false;
    view.dispatch({ changes, userEvent: "input.format" });
    return true;
  }
  return false;
}
