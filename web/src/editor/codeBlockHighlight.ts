// Colours for the fenced code blocks of very large notes.
//
// Nesting every code block's language inside the Markdown parse costs a walk
// over the whole tree on each reparse, which on a note of several megabytes
// makes every keystroke take longer than a frame. Large notes therefore parse
// as Markdown alone, and this plugin colours only the code blocks on screen,
// each parsed on its own and remembered by its text.

import { LanguageDescription, syntaxTree } from "@codemirror/language";
import { RangeSetBuilder, StateEffect, type Extension } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { highlightTree, type Highlighter } from "@lezer/highlight";
import type { Tree } from "@lezer/common";

/** Notes at least this long parse code blocks apart from the Markdown. */
export const NESTED_CODE_LIMIT = 512 * 1024;

const CACHE_LIMIT = 400;

const languageLoaded = StateEffect.define<null>();

interface Block {
  /** Where the block's code starts in the document. */
  base: number;
  text: string;
  language: LanguageDescription;
}

/** The code blocks that touch the visible ranges, in document order, each once. */
export function visibleCodeBlocks(view: EditorView, languages: readonly LanguageDescription[]): Block[] {
  const blocks: Block[] = [];
  const { state } = view;
  const tree = syntaxTree(state);
  let lastEnd = -1;
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter(node) {
        if (node.name !== "FencedCode") return undefined;
        if (node.from <= lastEnd) return false;
        lastEnd = node.to;
        const info = node.node.getChild("CodeInfo");
        const code = node.node.getChild("CodeText");
        if (!info || !code) return false;
        const language = LanguageDescription.matchLanguageName(languages, state.sliceDoc(info.from, info.to), true);
        if (language) blocks.push({ base: code.from, text: state.sliceDoc(code.from, code.to), language });
        return false;
      },
    });
  }
  return blocks;
}

/**
 * Colours the visible code blocks of a note whose Markdown parse leaves
 * them plain. A language not loaded yet is loaded, and the blocks are
 * coloured once it arrives.
 */
export function codeBlockHighlight(languages: readonly LanguageDescription[], highlighter: Highlighter): Extension {
  const marks = new Map<string, Decoration>();
  const markFor = (cls: string) => {
    let mark = marks.get(cls);
    if (!mark) marks.set(cls, (mark = Decoration.mark({ class: cls })));
    return mark;
  };

  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      // Insertion order doubles as age: the oldest entry goes first when full.
      private readonly trees = new Map<string, Tree>();
      private readonly loading = new Set<LanguageDescription>();
      private destroyed = false;

      constructor(private readonly view: EditorView) {
        this.decorations = this.build();
      }

      update(update: ViewUpdate) {
        if (
          update.docChanged ||
          update.viewportChanged ||
          syntaxTree(update.startState) !== syntaxTree(update.state) ||
          update.transactions.some((tr) => tr.effects.some((e) => e.is(languageLoaded)))
        ) {
          this.decorations = this.build();
        }
      }

      destroy() {
        this.destroyed = true;
      }

      private treeFor(block: Block): Tree | null {
        const support = block.language.support;
        if (!support) {
          if (!this.loading.has(block.language)) {
            this.loading.add(block.language);
            block.language.load().then(
              () => {
                if (!this.destroyed) this.view.dispatch({ effects: languageLoaded.of(null) });
              },
              // A language that fails to load leaves its blocks plain.
              () => undefined,
            );
          }
          return null;
        }
        const key = `${block.language.name}\u0000${block.text}`;
        let tree = this.trees.get(key);
        if (tree) {
          this.trees.delete(key);
        } else {
          tree = support.language.parser.parse(block.text);
          if (this.trees.size >= CACHE_LIMIT) this.trees.delete(this.trees.keys().next().value!);
        }
        this.trees.set(key, tree);
        return tree;
      }

      private build(): DecorationSet {
        const builder = new RangeSetBuilder<Decoration>();
        for (const block of visibleCodeBlocks(this.view, languages)) {
          const tree = this.treeFor(block);
          if (!tree) continue;
          highlightTree(tree, highlighter, (from, to, cls) => builder.add(block.base + from, block.base + to, markFor(cls)));
        }
        return builder.finish();
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );
}
