// Headings of a document for the outline: Markdown "#" headings at the top
// level, or "h1".."h6" elements of HTML source.

import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { EditorState } from "@codemirror/state";
import { Tree, type SyntaxNode } from "@lezer/common";

export interface OutlineHeading {
  level: number;
  text: string;
  from?: number;
  line?: number;
}

/** What an editor tells the outline: its headings, and where the reader is. */
export interface OutlineFeed {
  onHeadings(headings: OutlineHeading[]): void;
  onReadingPos(pos: number): void;
  onUserScroll(): void;
}

function treeOf(state: EditorState, budgetMs: number) {
  return ensureSyntaxTree(state, state.doc.length, budgetMs) ?? syntaxTree(state);
}

const HIDDEN_PARTS = new Set(["HeaderMark", "EmphasisMark", "CodeMark", "LinkMark", "LinkTitle", "StrikethroughMark", "HighlightMark", "HTMLTag", "URL"]);
const NAMED_ENTITIES: Record<string, string> = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'", "&nbsp;": " " };

/** The visible text of a Markdown heading: marks, link targets and tags left out. */
export function headingPlainText(state: EditorState, heading: SyntaxNode): string {
  const hidden: Array<[number, number]> = [];
  const cursor = heading.cursor();
  if (cursor.firstChild()) {
    do {
      collectHidden(cursor.node, hidden);
    } while (cursor.nextSibling());
  }
  hidden.sort((a, b) => a[0] - b[0]);
  let text = "";
  let pos = heading.from;
  for (const [from, to] of hidden) {
    if (from > pos) text += state.sliceDoc(pos, from);
    pos = Math.max(pos, to);
  }
  if (pos < heading.to) text += state.sliceDoc(pos, heading.to);
  return text
    .replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (entity) => NAMED_ENTITIES[entity])
    .replace(/\s+/g, " ")
    .trim();
}

function collectHidden(node: SyntaxNode, out: Array<[number, number]>): void {
  if (HIDDEN_PARTS.has(node.name)) {
    out.push([node.from, node.to]);
    return;
  }
  // The backslash of an escape is markup; the escaped character is text.
  if (node.name === "Escape") {
    out.push([node.from, node.from + 1]);
    return;
  }
  for (let child = node.firstChild; child; child = child.nextSibling) collectHidden(child, out);
}

/** A section's headings, placed from its start: `line` counts the lines before the heading within the section. */
type SectionHeading = { level: number; text: string; from: number; line: number };

// A long note is parsed section by section, and a section no edit touched
// keeps its tree object, with the same text under it; so its headings are
// read once, not again after every key typed elsewhere in the note.
const sectionHeadings = new WeakMap<Tree, SectionHeading[]>();

/** The headings among the blocks `parent`'s children from `first` on that start before `end`. */
function readHeadings(state: EditorState, first: SyntaxNode | null, end: number, into: (heading: OutlineHeading) => void): void {
  for (let block = first; block && block.from < end; block = block.nextSibling) {
    const match = /^ATXHeading([1-6])$/.exec(block.name);
    if (!match) continue;
    const text = headingPlainText(state, block);
    if (!text) continue;
    into({ level: Number(match[1]), text, from: block.from, line: state.doc.lineAt(block.from).number });
  }
}

/**
 * The top-level headings, the note parsed for up to `budgetMs` first where
 * its tree does not reach its end yet (0: read the tree as far as it goes).
 */
export function markdownHeadings(state: EditorState, budgetMs = 100): OutlineHeading[] {
  const headings: OutlineHeading[] = [];
  const tree = treeOf(state, budgetMs);
  const push = (h: OutlineHeading) => void headings.push(h);
  // Anonymous subtrees right under the top: the sections of a long note (or a balanced list of blocks).
  const sectioned = tree.children.length > 0 && tree.children.every((c) => c instanceof Tree && c.type.isAnonymous);
  if (!sectioned) {
    readHeadings(state, tree.topNode.firstChild, Infinity, push);
    return headings;
  }
  tree.children.forEach((child, i) => {
    const section = child as Tree;
    const start = tree.positions[i];
    let known = sectionHeadings.get(section);
    if (!known) {
      const found: SectionHeading[] = [];
      const startLine = state.doc.lineAt(start).number;
      const end = start + section.length;
      // The section's first block, found from the top so that it reads as the whole note would.
      const firstBlock = tree.topNode.childAfter(start);
      readHeadings(state, firstBlock && firstBlock.from >= start ? firstBlock : (firstBlock?.nextSibling ?? null), end, (h) =>
        found.push({ level: h.level, text: h.text, from: h.from! - start, line: h.line! - startLine }),
      );
      sectionHeadings.set(section, (known = found));
    }
    if (known.length === 0) return;
    const startLine = state.doc.lineAt(start).number;
    for (const h of known) headings.push({ level: h.level, text: h.text, from: start + h.from, line: startLine + h.line });
  });
  return headings;
}

function decodeHtmlEntities(text: string): string {
  return text.replace(/&(#\d+|#x[0-9a-f]+|amp|lt|gt|quot|apos|nbsp);/gi, (whole, body: string) => {
    const lower = body.toLowerCase();
    if (lower.startsWith("#")) {
      const code = lower.startsWith("#x") ? parseInt(lower.slice(2), 16) : parseInt(lower.slice(1), 10);
      return code >= 1 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " " }[lower] ?? whole;
  });
}

export function htmlHeadings(state: EditorState, budgetMs = 100): OutlineHeading[] {
  const headings: OutlineHeading[] = [];
  treeOf(state, budgetMs).iterate({
    enter(node) {
      if (node.name !== "Element") return undefined;
      const open = node.node.getChild("OpenTag") ?? node.node.getChild("SelfClosingTag");
      const nameNode = open?.getChild("TagName");
      const tag = nameNode ? state.sliceDoc(nameNode.from, nameNode.to).toLowerCase() : "";
      const match = /^h([1-6])$/.exec(tag);
      if (!match) return undefined;
      const close = node.node.getChild("CloseTag");
      const inner = state.sliceDoc(open ? open.to : node.from, close ? close.from : node.to);
      const text = decodeHtmlEntities(inner.replace(/<!--[\s\S]*?(-->|$)/g, "").replace(/<[^>]*>/g, ""))
        .replace(/\s+/g, " ")
        .trim();
      if (text) headings.push({ level: Number(match[1]), text, from: node.from, line: state.doc.lineAt(node.from).number });
      return false;
    },
  });
  return headings;
}
