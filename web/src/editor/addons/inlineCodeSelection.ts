// Inline code draws its own background in live preview, which hides the
// selection drawn behind the text; the selected part of inline code gets
// the selection colour as a mark of its own instead.

import { Prec, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { syntaxTree } from "@codemirror/language";

const selectedCode = Decoration.mark({ class: "cm-md-code-selected" });

/** The parts of inline code that are selected and inside the given ranges, in order. */
export function selectedInlineCode(state: EditorState, ranges: readonly { from: number; to: number }[]): Array<[number, number]> {
  const selected = state.selection.ranges.filter((r) => !r.empty);
  if (!selected.length) return [];
  const tree = syntaxTree(state);
  const found: Array<[number, number]> = [];
  for (const visible of ranges) {
    for (const sel of selected) {
      const from = Math.max(visible.from, sel.from);
      const to = Math.min(visible.to, sel.to);
      if (from >= to) continue;
      tree.iterate({
        from,
        to,
        enter(node) {
          if (node.name !== "InlineCode") return;
          const a = Math.max(node.from, from);
          const b = Math.min(node.to, to);
          if (a < b) found.push([a, b]);
          return false;
        },
      });
    }
  }
  return found;
}

function build(view: EditorView): DecorationSet {
  return Decoration.set(
    selectedInlineCode(view.state, view.visibleRanges).map(([from, to]) => selectedCode.range(from, to)),
    true,
  );
}

export function inlineCodeSelection(): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(update: ViewUpdate) {
        if (update.selectionSet || update.docChanged || update.viewportChanged || syntaxTree(update.state) !== syntaxTree(update.startState)) {
          this.decorations = build(update.view);
        }
      }
    },
    { decorations: (p) => p.decorations },
  );
  return [
    // Lowest precedence keeps the mark outside live preview's own marks; inline
    // code inside it drops its background so the selection colour shows through.
    Prec.lowest(plugin),
    selectedCodeTheme,
  ];
}

// Made once: a theme made per editor would add its rules to the page again for each one.
const selectedCodeTheme = EditorView.baseTheme({
  ".cm-md-code-selected": { backgroundColor: "var(--selection)" },
  ".cm-md-code-selected .cm-md-code": { backgroundColor: "transparent" },
});
