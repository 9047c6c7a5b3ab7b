// Syntax colours for a note parsed in sections (see sectionedParser).
//
// The editor's own highlighter walks the top node's children from the first
// one to the screen, and a tree walk passes through the sections' anonymous
// nodes, so before every redraw it stepped over every block above the screen:
// in a note of megabytes that was most of the cost of a keystroke. This one
// finds the sections on screen by their positions and colours only them;
// the colours are the same.

import { Prec, RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { syntaxTree, type HighlightStyle } from "@codemirror/language";
import { highlightTree, type Highlighter } from "@lezer/highlight";
import { Tree } from "@lezer/common";

/** Whether the root's children are the anonymous section nodes of a sectioned parse. */
function isSectioned(tree: Tree): boolean {
  const { children } = tree;
  if (children.length === 0) return false;
  for (const child of children) if (!(child instanceof Tree) || !child.type.isAnonymous) return false;
  return true;
}

/** The index of the first child of `tree` that ends after `pos`. */
function firstChildEndingAfter(tree: Tree, pos: number): number {
  const { children, positions } = tree;
  let lo = 0;
  let hi = children.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (positions[mid] + children[mid].length <= pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Calls `put` for the highlighted spans of `tree` in [from, to], as
 * `highlightTree` does for the whole tree, reading only the sections that
 * overlap the range when the tree is sectioned.
 */
export function highlightRange(
  tree: Tree,
  highlighter: Highlighter | readonly Highlighter[],
  from: number,
  to: number,
  put: (from: number, to: number, classes: string) => void,
): void {
  if (!isSectioned(tree)) {
    highlightTree(tree, highlighter, put, from, to);
    return;
  }
  // A highlighter scoped to a language applies from the root down; the
  // sections are not roots, so the scope is settled here.
  const list = (Array.isArray(highlighter) ? highlighter : [highlighter]) as Highlighter[];
  const active = list.filter((h) => !h.scope || h.scope(tree.type));
  if (!active.length) return;
  const { children, positions } = tree;
  for (let i = firstChildEndingAfter(tree, from); i < children.length && positions[i] < to; i++) {
    const offset = positions[i];
    const section = children[i] as Tree;
    highlightTree(section, active, (a, b, cls) => put(a + offset, b + offset, cls), Math.max(0, from - offset), Math.min(section.length, to - offset));
  }
}

/** Syntax highlighting with `style` for notes parsed in sections; in place of the editor's own. */
export function sectionHighlighting(style: HighlightStyle): Extension {
  const marks: Record<string, Decoration> = Object.create(null);
  const build = (view: EditorView, tree: Tree): DecorationSet => {
    if (!tree.length) return Decoration.none;
    const builder = new RangeSetBuilder<Decoration>();
    for (const { from, to } of view.visibleRanges) {
      highlightRange(tree, style, from, to, (a, b, cls) => builder.add(a, b, (marks[cls] ??= Decoration.mark({ class: cls }))));
    }
    return builder.finish();
  };
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      tree: Tree;
      decoratedTo: number;
      constructor(view: EditorView) {
        this.tree = syntaxTree(view.state);
        this.decorations = build(view, this.tree);
        this.decoratedTo = view.viewport.to;
      }
      update(update: ViewUpdate) {
        const tree = syntaxTree(update.state);
        const { viewport } = update.view;
        const decoratedTo = update.changes.mapPos(this.decoratedTo, 1);
        // A tree that does not reach the screen yet: the old colours are kept until it does.
        if (tree.length < viewport.to && tree.type === this.tree.type && decoratedTo >= viewport.to) {
          this.decorations = this.decorations.map(update.changes);
          this.decoratedTo = decoratedTo;
        } else if (tree !== this.tree || update.viewportChanged) {
          this.tree = tree;
          this.decorations = build(update.view, tree);
          this.decoratedTo = viewport.to;
        }
      }
    },
    { decorations: (v) => v.decorations },
  );
  return [Prec.high(plugin), style.module ? EditorView.styleModule.of(style.module) : []];
}
