// The Markdown language of notes: GitHub-flavoured Markdown with super- and
// subscript and emoji, "==highlight==", only "#" headings, and code blocks
// coloured by their fence's language. Also the Tab behaviour of ordered lists.

import { commonmarkLanguage, markdownKeymap, markdownLanguage, pasteURLAsLink } from "@codemirror/lang-markdown";
import { EditorSelection, Prec, type ChangeSpec, type EditorState, type StateCommand, type Text } from "@codemirror/state";
import { Language, LanguageDescription, LanguageSupport, ParseContext, foldService, syntaxTree } from "@codemirror/language";
import { keymap } from "@codemirror/view";
import type { NodeType, Parser, SyntaxNode } from "@lezer/common";
import { parseCode, type MarkdownConfig, type MarkdownParser } from "@lezer/markdown";
import { tags } from "@lezer/highlight";
import { CODE_LANGUAGES } from "./languageFiles";
import { htmlInMarkdownSupport, htmlTagParser } from "./htmlInMarkdown";
import { SectionedParser, finishParsing } from "./sectionedParser";

const EQUALS = 61; // "="

const HighlightDelimiter = { resolve: "Highlight", mark: "HighlightMark" };

/**
 * "==text==". The delimiter may open and close anywhere, without the
 * flanking rules of emphasis, so "x==mark==y" highlights inside a word.
 */
export const Highlight: MarkdownConfig = {
  defineNodes: [{ name: "Highlight" }, { name: "HighlightMark", style: tags.processingInstruction }],
  parseInline: [
    {
      name: "Highlight",
      parse(cx, next, pos) {
        if (next !== EQUALS || cx.char(pos + 1) !== EQUALS) return -1;
        return cx.addDelimiter(HighlightDelimiter, pos, pos + 2, true, true);
      },
      after: "Emphasis",
    },
  ],
};

/**
 * A line longer than this is not read for inline Markdown: one such line
 * (minified JSON, a base64 blob, a pasted log line) took the parser seconds
 * on every keystroke, and the window stood still meanwhile.
 */
export const LONG_LINE_LENGTH = 10_000;

/**
 * A very long line is a block of its own, "LongLine", with nothing parsed
 * inside it; it ends a paragraph it would have continued. Inside a list or
 * quote it is the item's or quote's content.
 */
const LongLines: MarkdownConfig = {
  defineNodes: [{ name: "LongLine", block: true }],
  parseBlock: [
    {
      name: "LongLine",
      before: "ATXHeading",
      parse(cx, line) {
        if (line.text.length - line.pos <= LONG_LINE_LENGTH) return false;
        cx.addElement(cx.elt("LongLine", cx.lineStart + line.pos, cx.lineStart + line.text.length));
        cx.nextLine();
        return true;
      },
      endLeaf: (_cx, line) => line.text.length - line.pos > LONG_LINE_LENGTH,
    },
  ],
};

/** A line of "===" or "---" under text is never a heading here; only "#" headings exist. */
const NoSetextHeadings: MarkdownConfig = { remove: ["SetextHeading"] };

/** The parser of a fenced block's language: the loaded one, else one that waits for it. */
function codeParser(info: string): Parser | null {
  const name = /\S*/.exec(info)![0];
  const found = name ? LanguageDescription.matchLanguageName(CODE_LANGUAGES, name, true) : null;
  if (!found) return null;
  return found.support ? found.support.language.parser : ParseContext.getSkippingParser(found.load());
}

function headingLevel(type: NodeType): number | null {
  const match = /^(?:ATX|Setext)Heading(\d)$/.exec(type.name);
  return match ? Number(match[1]) : null;
}

/** A heading folds what follows it up to the next heading of its level or above. */
const headingSections = foldService.of((state, start, end) => {
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(end, -1); node; node = node.parent) {
    if (node.from < start) break;
    const level = headingLevel(node.type);
    if (level == null) continue;
    let last: SyntaxNode = node;
    for (let next = last.nextSibling; next; next = next.nextSibling) {
      const nextLevel = headingLevel(next.type);
      if (nextLevel != null && nextLevel <= level) break;
      last = next;
    }
    return last.to > end ? { from: end, to: last.to } : null;
  }
  return null;
});

/**
 * GitHub-flavoured Markdown as the editor's package assembles it, but with
 * the HTML inside a note parsed by a language that loads apart (see
 * htmlInMarkdown), so the first screen does not carry the HTML, CSS and
 * JavaScript parsers.
 */
function markdownSupport(): LanguageSupport {
  const configured = (markdownLanguage.parser as MarkdownParser).configure([NoSetextHeadings, Highlight, LongLines, parseCode({ codeParser, htmlParser: htmlTagParser })]);
  const language = new Language(markdownLanguage.data, configured, [], "markdown");
  return new LanguageSupport(language, [htmlInMarkdownSupport(), headingSections, pasteURLAsLink, Prec.high(keymap.of(markdownKeymap))]);
}

/**
 * Markdown as a fenced "markdown" block or a text file with Markdown syntax
 * has always read it: plain CommonMark with "===" headings and no note
 * extensions, its HTML parsed by the language that loads apart.
 */
export function plainMarkdownSupport(): LanguageSupport {
  const configured = (commonmarkLanguage.parser as MarkdownParser).configure([LongLines, parseCode({ htmlParser: htmlTagParser })]);
  const language = new Language(commonmarkLanguage.data, configured, [], "markdown");
  return new LanguageSupport(language, [htmlInMarkdownSupport(), pasteURLAsLink, Prec.high(keymap.of(markdownKeymap))]);
}

/**
 * `sectioned: true` parses the note section by section, so that an edit in
 * a very large note costs about as much as one in a small one (see
 * sectionedParser); the tree is the same.
 */
export function markdownSetup({ sectioned = false }: { sectioned?: boolean } = {}): LanguageSupport {
  const support = markdownSupport();
  if (!sectioned) return support;
  const { language } = support;
  return new LanguageSupport(new Language(language.data, new SectionedParser(language.parser), [], language.name), [
    support.support,
    finishParsing,
  ]);
}

const ORDERED_ITEM = /^([ \t]*)(\d+)([.)])(?=\s|$)/;
const ANY_ITEM = /^([ \t]*)(?:\d+[.)]|[-*+])(?=\s|$)/;
const INDENT_STEP = 4;

function indentWidth(text: string): number {
  let width = 0;
  for (const ch of text) {
    if (ch === " ") width++;
    else if (ch === "\t") width += INDENT_STEP;
    else break;
  }
  return width;
}

function leadingWhitespace(text: string): string {
  return /^[ \t]*/.exec(text)![0];
}

/**
 * The number an ordered item must carry at a given indent: one more than
 * the nearest item above at the same indent (1 after a bullet), 1 when a
 * shallower line or the top comes first.
 */
function numberAt(lineText: (n: number) => string, lineNo: number, indent: number): number {
  for (let n = lineNo - 1; n >= 1; n--) {
    const text = lineText(n);
    if (!text.trim()) continue;
    const width = indentWidth(text);
    if (width > indent) continue;
    if (width < indent) return 1;
    const ordered = ORDERED_ITEM.exec(text);
    if (ordered) return Number(ordered[2]) + 1;
    if (ANY_ITEM.test(text)) return 1;
    // Text at the item's own indent (a continuation line) is passed over.
  }
  return 1;
}

function concernedLines(state: EditorState): [number, number] {
  const { from, to, empty } = state.selection.main;
  const first = state.doc.lineAt(from).number;
  let last = state.doc.lineAt(to).number;
  if (!empty && last > first && state.doc.line(last).from === to) last--;
  return [first, last];
}

/** Tab (+1) and Shift-Tab (-1) over ordered lists, renumbering the moved items. */
export function listIndent(direction: 1 | -1): StateCommand {
  return ({ state, dispatch }) => {
    if (state.readOnly) return false;
    const doc: Text = state.doc;
    const [first, last] = concernedLines(state);
    let anyOrdered = false;
    for (let n = first; n <= last && !anyOrdered; n++) anyOrdered = ORDERED_ITEM.test(doc.line(n).text);
    if (!anyOrdered) return false;

    const rewritten = new Map<number, string>();
    const lineText = (n: number) => rewritten.get(n) ?? doc.line(n).text;
    const changes: ChangeSpec[] = [];
    for (let n = first; n <= last; n++) {
      const line = doc.line(n);
      if (first !== last && !line.text.trim()) continue;
      const width = indentWidth(line.text);
      const target = direction > 0 ? width + INDENT_STEP : Math.max(0, width - INDENT_STEP);
      if (target === width) continue;
      let text = " ".repeat(target) + line.text.slice(leadingWhitespace(line.text).length);
      const ordered = ORDERED_ITEM.exec(text);
      if (ordered) {
        const number = numberAt(lineText, n, target);
        text = ordered[1] + number + ordered[3] + text.slice(ordered[0].length);
      }
      rewritten.set(n, text);
      if (text !== line.text) changes.push({ from: line.from, to: line.to, insert: text });
    }
    if (changes.length && dispatch) {
      const changeSet = state.changes(changes);
      dispatch(
        state.update({
          changes: changeSet,
          selection: EditorSelection.create([state.selection.main.map(changeSet, 1)]),
          scrollIntoView: true,
          userEvent: direction > 0 ? "input.indent" : "delete.dedent",
        }),
      );
    }
    return true;
  };
}
