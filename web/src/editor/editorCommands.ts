// Formatting commands the editor runs itself, and what a Mod-click on a link
// means. All are functions of the editor state.

import { EditorSelection, type EditorState, type SelectionRange, type TransactionSpec } from "@codemirror/state";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { SyntaxNode } from "@lezer/common";
import { wordAt } from "./inlineFormat";

const HEADING_MARKER = /^#{1,6}(?:[ \t]+|$)/;

/** "paragraph" (level 0) or "heading1".."heading6" on the line where the selection starts. */
export function setHeadingSpec(state: EditorState, level: number): TransactionSpec | null {
  if (state.readOnly) return null;
  const line = state.doc.lineAt(state.selection.main.from);
  const marker = HEADING_MARKER.exec(line.text)?.[0] ?? "";
  const prefix = level > 0 ? "#".repeat(level) + " " : "";
  if (marker === prefix) return null;
  const newLength = line.text.length - marker.length + prefix.length;
  const changes = state.changes({ from: line.from, to: line.from + marker.length, insert: prefix });
  // The caret keeps its place relative to the heading text.
  const place = (pos: number) => {
    if (pos < line.from || pos > line.to) return changes.mapPos(pos);
    const offset = Math.min(newLength, prefix.length + Math.max(0, pos - line.from - marker.length));
    return line.from + offset;
  };
  const selection = EditorSelection.create(
    state.selection.ranges.map((r) => EditorSelection.range(place(r.anchor), place(r.head))),
    state.selection.mainIndex,
  );
  return { changes, selection, userEvent: "input.format", scrollIntoView: true };
}

export function codeBlockSpec(state: EditorState): TransactionSpec | null {
  if (state.readOnly) return null;
  const { from, to } = state.selection.main;
  const selected = state.sliceDoc(from, to);
  const before = from === state.doc.lineAt(from).from ? "" : "\n";
  const after = to === state.doc.lineAt(to).to ? "" : "\n";
  const opening = before + "```\n";
  const insert = opening + selected + "\n```" + after;
  const start = from + opening.length;
  return {
    changes: { from, to, insert },
    selection: EditorSelection.range(start, start + selected.length),
    userEvent: "input.format",
    scrollIntoView: true,
  };
}

function insertAtSelection(state: EditorState, insert: string): TransactionSpec | null {
  if (state.readOnly) return null;
  const { from, to } = state.selection.main;
  return { changes: { from, to, insert }, selection: EditorSelection.cursor(from + insert.length), userEvent: "input.format", scrollIntoView: true };
}

export const TABLE_TEMPLATE = "| Column | Value |\n| --- | --- |\n| Name | Example |";

export function tableSpec(state: EditorState): TransactionSpec | null {
  return insertAtSelection(state, TABLE_TEMPLATE);
}

export function horizontalRuleSpec(state: EditorState): TransactionSpec | null {
  return insertAtSelection(state, "\n---\n");
}

/** The selection, or for an empty one the word at the caret when there is one. */
function selectionOrWord(state: EditorState): { from: number; to: number } {
  const { from, to, empty } = state.selection.main;
  if (!empty) return { from, to };
  const line = state.doc.lineAt(from);
  const word = wordAt(line.text, from - line.from);
  return word ? { from: line.from + word[0], to: line.from + word[1] } : { from, to };
}

export function linkSpec(state: EditorState, image: boolean): TransactionSpec | null {
  if (state.readOnly) return null;
  const { from, to } = selectionOrWord(state);
  const text = state.sliceDoc(from, to);
  const open = image ? "![" : "[";
  const insert = open + text + "]()";
  const caret = text || image ? from + insert.length - 1 : from + open.length;
  return { changes: { from, to, insert }, selection: EditorSelection.cursor(caret), userEvent: "input.format", scrollIntoView: true };
}

/** A selection range cut to a document length. */
export function clampRange(range: SelectionRange, length: number): SelectionRange {
  return EditorSelection.range(Math.min(range.anchor, length), Math.min(range.head, length));
}

/** The slug an anchor link ("#...") names a heading by. */
export function headingSlug(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, "")
    .replace(/\s+/g, "-");
}

/** A heading line without its "#" run, the blanks after it and a closing "#" run. */
function headingLineText(line: string): string {
  return line
    .replace(/^#+[ \t]*/, "")
    .replace(/\s#+\s*$/, "")
    .trim();
}

/** Line start of the first heading whose slug matches the anchor (without "#"), or null. */
export function findAnchorHeading(state: EditorState, anchor: string, budgetMs = 200): number | null {
  let wanted: string;
  try {
    wanted = decodeURIComponent(anchor);
  } catch {
    wanted = anchor;
  }
  const slug = headingSlug(wanted);
  const tree = ensureSyntaxTree(state, state.doc.length, budgetMs) ?? syntaxTree(state);
  let found: number | null = null;
  tree.iterate({
    enter(node) {
      if (found !== null) return false;
      if (/^ATXHeading[1-6]$/.test(node.name)) {
        const line = state.doc.lineAt(node.from);
        if (headingSlug(headingLineText(line.text)) === slug) found = line.from;
        return false;
      }
      return undefined;
    },
  });
  return found;
}

export type LinkAction =
  | { kind: "anchor"; anchor: string }
  | { kind: "external"; url: string }
  | { kind: "local"; url: string }
  | { kind: "none" };

/** What a Mod-click on a link with this URL does. */
export function classifyLinkUrl(url: string): LinkAction {
  if (url.startsWith("#")) return { kind: "anchor", anchor: url.slice(1) };
  if (/^(https?:\/\/|mailto:)/i.test(url)) return { kind: "external", url };
  const isDrivePath = /^[a-z]:[\\/]/i.test(url);
  if (!isDrivePath && /^[a-z][a-z0-9+.-]*:/i.test(url) && !/^file:/i.test(url)) return { kind: "none" };
  return { kind: "local", url };
}

/** The trimmed URL of the Markdown link at a document position, or null. */
export function linkUrlAt(state: EditorState, pos: number, budgetMs = 50): string | null {
  const tree = ensureSyntaxTree(state, Math.min(state.doc.length, pos + 1), budgetMs) ?? syntaxTree(state);
  for (let node: SyntaxNode | null = tree.resolveInner(pos, 1); node; node = node.parent) {
    if (node.name === "Link") {
      const url = node.getChild("URL");
      const text = url ? state.sliceDoc(url.from, url.to).trim() : "";
      return text || null;
    }
  }
  return null;
}
