// The editor's look, the short highlight of a line jumped to from the
// outline, and the link marks that Mod-click styling hooks onto.

import { RangeSetBuilder, StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { syntaxTree } from "@codemirror/language";

// One theme per look, shared by every editor: each new theme is a new style sheet, and inserting one
// restyles the whole page (an editor built or switched would otherwise add its own).
const themes = new Map<string, Extension>();

export function editorTheme(options: { markdown: boolean; readingFont: boolean }): Extension {
  const key = `${options.markdown} ${options.readingFont}`;
  let theme = themes.get(key);
  if (!theme) themes.set(key, (theme = buildTheme(options)));
  return theme;
}

function buildTheme(options: { markdown: boolean; readingFont: boolean }): Extension {
  return EditorView.theme({
    "&": { height: "100%", color: "var(--text)", backgroundColor: "var(--editor-bg)" },
    "&.cm-focused": { outline: "none" },
    ".cm-scroller": {
      fontFamily: options.readingFont ? "var(--font-read)" : "var(--font-editor)",
      fontSize: "var(--editor-font-size, 15px)",
      lineHeight: options.markdown ? "1.7" : "1.5",
    },
    ".cm-content": { padding: "24px 28px 48px 0", caretColor: "var(--accent)" },
    ".cm-line": { padding: "0" },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--accent)" },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
      backgroundColor: "var(--selection) !important",
    },
    ".cm-gutters": {
      backgroundColor: "var(--editor-bg)",
      color: "var(--muted)",
      borderRight: "1px solid var(--border)",
      marginRight: "14px",
    },
    ".cm-activeLineGutter": { backgroundColor: "var(--surface-strong)", color: "var(--text)" },
    ".cm-activeLine": { backgroundColor: "var(--active-line)" },
    ".cm-outline-flash": { animation: "velmor-outline-flash 0.9s ease-out" },
    "@keyframes velmor-outline-flash": {
      from: { backgroundColor: "rgba(250, 204, 21, 0.34)" },
      to: { backgroundColor: "transparent" },
    },
    "&.cm-mod-down .cm-md-link": { cursor: "pointer", textDecoration: "underline" },
  });
}

const flashEffect = StateEffect.define<number | null>();
const flashMark = Decoration.line({ class: "cm-outline-flash" });

/** The line currently flashed (a line start), kept in place through edits. */
export const flashLineField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const effect of tr.effects) {
      if (effect.is(flashEffect)) marks = effect.value === null ? Decoration.none : Decoration.set([flashMark.range(effect.value)]);
    }
    return marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

export const FLASH_MS = 900;

/** Flashes a line; the mark is taken away only if this editor still exists. */
export function flashLine(view: EditorView, lineStart: number): void {
  view.dispatch({ effects: flashEffect.of(lineStart) });
  setTimeout(() => {
    // A destroyed editor has left the page.
    if (view.dom.isConnected) view.dispatch({ effects: flashEffect.of(null) });
  }, FLASH_MS);
}

const linkMark = Decoration.mark({ class: "cm-md-link" });

function linkMarks(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter(node) {
        if (node.name === "Link") {
          builder.add(node.from, node.to, linkMark);
          return false;
        }
        return undefined;
      },
    });
  }
  return builder.finish();
}

/** Marks the links on screen so that holding Cmd or Ctrl can show them as clickable. */
export const linkMarker = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = linkMarks(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) {
        this.decorations = linkMarks(update.view);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

/** "cm-mod-down" on the editor while Cmd or Ctrl is held anywhere in the window. */
export const modifierClass = ViewPlugin.fromClass(
  class {
    private readonly onKey: (event: KeyboardEvent) => void;
    private readonly onBlur: () => void;
    constructor(private readonly view: EditorView) {
      this.onKey = (event) => this.view.dom.classList.toggle("cm-mod-down", event.metaKey || event.ctrlKey);
      this.onBlur = () => this.view.dom.classList.remove("cm-mod-down");
      window.addEventListener("keydown", this.onKey);
      window.addEventListener("keyup", this.onKey);
      window.addEventListener("blur", this.onBlur);
    }
    destroy() {
      window.removeEventListener("keydown", this.onKey);
      window.removeEventListener("keyup", this.onKey);
      window.removeEventListener("blur", this.onBlur);
    }
  },
);
