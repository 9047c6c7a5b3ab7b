// Formatting shared by the editor, the formatting toolbar and the live
// preview's table cells: inline and block toggles, the word at the caret,
// the formats active at the selection, and the cell text conversions. All
// but the last section are pure functions of an editor state or a text.

import { EditorSelection, type ChangeSpec, type EditorState, type Line, type TransactionSpec } from "@codemirror/state";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { SyntaxNode, Tree } from "@lezer/common";

export type FormatName =
  | "bold"
  | "italic"
  | "strike"
  | "highlight"
  | "inlineCode"
  | "bulletList"
  | "numberedList"
  | "taskList"
  | "blockquote";

export interface ActiveFormats {
  formats: ReadonlySet<FormatName>;
  heading: number;
}

export const EMPTY_ACTIVE_FORMATS: ActiveFormats = Object.freeze({ formats: new Set<FormatName>(), heading: 0 });

type Segmenter = { segment(text: string): Iterable<{ segment: string; index: number; isWordLike?: boolean }> };

// undefined: not tried yet; null: unavailable.
let thaiWords: Segmenter | null | undefined;

function wordSegmenter(): Segmenter | null {
  if (thaiWords === undefined) {
    try {
      const Ctor = (Intl as unknown as { Segmenter?: new (locale: string, options: object) => Segmenter }).Segmenter;
      thaiWords = Ctor ? new Ctor("th", { granularity: "word" }) : null;
    } catch {
      thaiWords = null;
    }
  }
  return thaiWords;
}

function words(text: string): Array<[number, number]> {
  const seg = wordSegmenter();
  const out: Array<[number, number]> = [];
  if (seg) {
    for (const part of seg.segment(text)) if (part.isWordLike) out.push([part.index, part.index + part.segment.length]);
  } else {
    for (const m of text.matchAll(/[\p{L}\p{N}\p{M}_]+/gu)) out.push([m.index!, m.index! + m[0].length]);
  }
  return out;
}

/**
 * The word at a caret offset: one that strictly contains it, else one that
 * ends there, else one that starts there. The Thai segmenter also splits
 * Thai text, which has no spaces between words.
 */
export function wordAt(text: string, offset: number): [number, number] | null {
  const list = words(text);
  return (
    list.find(([s, e]) => s < offset && offset < e) ??
    list.find(([, e]) => e === offset) ??
    list.find(([s]) => s === offset) ??
    null
  );
}

// ---------------------------------------------------------------------------
// Inline formats in the editor.

export type InlineFormat = "bold" | "italic" | "strike" | "highlight" | "inlineCode";
export type BlockFormat = "bulletList" | "numberedList" | "taskList" | "blockquote";

interface InlineFormatInfo {
  node: string;
  mark: string;
  insert: string;
  recognised: readonly string[];
}

export const INLINE_FORMATS: Readonly<Record<InlineFormat, InlineFormatInfo>> = {
  bold: { node: "StrongEmphasis", mark: "EmphasisMark", insert: "**", recognised: ["**", "__"] },
  italic: { node: "Emphasis", mark: "EmphasisMark", insert: "_", recognised: ["_", "*"] },
  strike: { node: "Strikethrough", mark: "StrikethroughMark", insert: "~~", recognised: ["~~"] },
  highlight: { node: "Highlight", mark: "HighlightMark", insert: "==", recognised: ["=="] },
  inlineCode: { node: "InlineCode", mark: "CodeMark", insert: "`", recognised: ["`"] },
};

const INLINE_ORDER: readonly InlineFormat[] = ["bold", "italic", "strike", "highlight", "inlineCode"];

export function isInlineFormat(name: string): name is InlineFormat {
  return Object.prototype.hasOwnProperty.call(INLINE_FORMATS, name);
}

export function isBlockFormat(name: string): name is BlockFormat {
  return name === "bulletList" || name === "numberedList" || name === "taskList" || name === "blockquote";
}

const TOGGLE_PARSE_BUDGET_MS = 200;
const CODE_NODES = new Set(["InlineCode", "FencedCode", "CodeBlock"]);

/** Two marker ranges, [from, to) each: the opening one, then the closing one. */
type Markers = [[number, number], [number, number]];

const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;

/** The marker a wrap uses: italic avoids "_" inside a word, where it would make no emphasis. */
function markerFor(format: InlineFormat, before: string, after: string): string {
  if (format === "italic" && (LETTER_OR_NUMBER.test(before) || LETTER_OR_NUMBER.test(after))) return "*";
  return INLINE_FORMATS[format].insert;
}

/** The format's own node around the selection, when its first and last children are its marks. */
function markersFromTree(tree: Tree, from: number, to: number, format: InlineFormat): Markers | null {
  const { node: nodeName, mark } = INLINE_FORMATS[format];
  let best: SyntaxNode | null = null;
  for (const [pos, side] of [[from, -1], [from, 1], [to, -1], [to, 1]] as const) {
    for (let n: SyntaxNode | null = tree.resolveInner(pos, side); n; n = n.parent) {
      if (n.name !== nodeName) continue;
      const contains = from === to ? n.from < from && from < n.to : n.from <= from && to <= n.to;
      if (contains && (!best || n.to - n.from < best.to - best.from)) best = n;
    }
  }
  if (!best) return null;
  const first = best.firstChild;
  const last = best.lastChild;
  if (!first || !last || first.name !== mark || last.name !== mark || first.from === last.from) return null;
  return [
    [first.from, first.to],
    [last.from, last.to],
  ];
}

/** Whether a one-character marker at [at, at + 1) stands beside a twin of itself, which makes it part of a longer marker. */
function doubledAt(text: string, at: number, marker: string): boolean {
  return marker.length === 1 && (text[at - 1] === marker || text[at + 1] === marker);
}

/**
 * Markers written around [a, b) of a text: each recognised marker, first
 * directly outside the range, then (for a range longer than two markers)
 * at its ends. Offsets are those of `text`.
 */
function markersInText(text: string, a: number, b: number, format: InlineFormat): Markers | null {
  for (const m of INLINE_FORMATS[format].recognised) {
    const n = m.length;
    if (a >= n && text.slice(a - n, a) === m && text.slice(b, b + n) === m) {
      if (!doubledAt(text, a - 1, m) && !doubledAt(text, b, m))
        return [
          [a - n, a],
          [b, b + n],
        ];
    }
    if (b - a > 2 * n && text.slice(a, a + n) === m && text.slice(b - n, b) === m) {
      if (!doubledAt(text, a, m) && !doubledAt(text, b - 1, m))
        return [
          [a, a + n],
          [b - n, b],
        ];
    }
  }
  return null;
}

/** Whether a position lies in code: strictly inside inline code, or anywhere in a code block. */
function insideCode(tree: Tree, pos: number, except?: string): boolean {
  for (const side of [-1, 1] as const) {
    for (let n: SyntaxNode | null = tree.resolveInner(pos, side); n; n = n.parent) {
      if (!CODE_NODES.has(n.name) || n.name === except) continue;
      if (n.name === "InlineCode" ? n.from < pos && pos < n.to : n.from <= pos && pos <= n.to) return true;
    }
  }
  return false;
}

function findMarkers(state: EditorState, tree: Tree, format: InlineFormat): Markers | null {
  const { from, to } = state.selection.main;
  const own = markersFromTree(tree, from, to, format);
  if (own) return own;
  const line = state.doc.lineAt(from);
  if (to > line.to) return null;
  if (insideCode(tree, from, INLINE_FORMATS[format].node) || insideCode(tree, to, INLINE_FORMATS[format].node)) return null;
  const found = markersInText(line.text, from - line.from, to - line.from, format);
  return found && [
    [found[0][0] + line.from, found[0][1] + line.from],
    [found[1][0] + line.from, found[1][1] + line.from],
  ];
}

/**
 * Bold, italic, strike-through, highlight or inline code at the main
 * selection: markers around it are removed, else the selection (or the word
 * at the caret) is wrapped. Null when there is nothing to do, so that no
 * undo step is recorded.
 */
export function toggleInlineFormat(state: EditorState, format: InlineFormat): TransactionSpec | null {
  if (state.readOnly) return null;
  const range = state.selection.main;
  const { from, to } = range;
  const tree = ensureSyntaxTree(state, Math.min(state.doc.length, to + 1), TOGGLE_PARSE_BUDGET_MS) ?? syntaxTree(state);
  const markers = findMarkers(state, tree, format);
  if (markers) {
    const changes = state.changes([
      { from: markers[0][0], to: markers[0][1] },
      { from: markers[1][0], to: markers[1][1] },
    ]);
    return {
      changes,
      selection: EditorSelection.create([EditorSelection.range(changes.mapPos(range.anchor, -1), changes.mapPos(range.head, -1))]),
      userEvent: "input.format",
      scrollIntoView: true,
    };
  }
  let a = from;
  let b = to;
  if (range.empty) {
    if (insideCode(tree, from)) return null;
    const line = state.doc.lineAt(from);
    const word = wordAt(line.text, from - line.from);
    if (!word) return null;
    a = line.from + word[0];
    b = line.from + word[1];
  }
  const marker = markerFor(format, state.sliceDoc(a - 1, a), state.sliceDoc(b, b + 1));
  const n = marker.length;
  const selection = range.empty ? EditorSelection.cursor(from + n) : EditorSelection.range(from + n, to + n);
  return {
    changes: [
      { from: a, insert: marker },
      { from: b, insert: marker },
    ],
    selection,
    userEvent: "input.format",
    scrollIntoView: true,
  };
}

// ---------------------------------------------------------------------------
// Block formats.

type ListKind = "bulletList" | "numberedList" | "taskList";

const QUOTE_PREFIX = /^(?:[ \t]*>)*[ \t]*/;
const TASK_ITEM = /^[-*+] \[[ xX]\] /;
const BULLET_ITEM = /^[-*+] /;
const NUMBERED_ITEM = /^\d+[.)] /;
const QUOTED = /^[ \t]*> ?/;
const LIST_PREFIX: Record<ListKind, string> = { bulletList: "- ", numberedList: "1. ", taskList: "- [ ] " };

/** A line's list kind and where its list marker sits, read after its quote marks and indent. */
function listMarkerOf(text: string): { kind: ListKind | null; at: number; length: number } {
  const at = QUOTE_PREFIX.exec(text)![0].length;
  const rest = text.slice(at);
  for (const [kind, re] of [
    ["taskList", TASK_ITEM],
    ["bulletList", BULLET_ITEM],
    ["numberedList", NUMBERED_ITEM],
  ] as const) {
    const m = re.exec(rest);
    if (m) return { kind, at, length: m[0].length };
  }
  return { kind: null, at, length: 0 };
}

/** The lines a block format works on: the selected ones, blank lines left out when there are several. */
function blockLines(state: EditorState): Line[] {
  const { from, to, empty } = state.selection.main;
  const first = state.doc.lineAt(from).number;
  let last = state.doc.lineAt(to).number;
  if (!empty && last > first && state.doc.line(last).from === to) last--;
  const lines: Line[] = [];
  for (let n = first; n <= last; n++) {
    const line = state.doc.line(n);
    if (first !== last && !line.text.trim()) continue;
    lines.push(line);
  }
  return lines;
}

/** Lists and quotes over the selected lines, as one edit; null in a read-only editor. */
export function toggleBlockFormat(state: EditorState, format: BlockFormat): TransactionSpec | null {
  if (state.readOnly) return null;
  const lines = blockLines(state);
  const changes: ChangeSpec[] = [];
  if (format === "blockquote") {
    const allQuoted = lines.every((l) => QUOTED.test(l.text));
    for (const line of lines) {
      if (allQuoted) {
        const lead = /^[ \t]*/.exec(line.text)![0].length;
        const mark = QUOTED.exec(line.text)![0].length;
        changes.push({ from: line.from + lead, to: line.from + mark });
      } else {
        changes.push({ from: line.from, insert: "> " });
      }
    }
  } else {
    const marks = lines.map((l) => listMarkerOf(l.text));
    const allSame = marks.every((m) => m.kind === format);
    const prefix = LIST_PREFIX[format];
    lines.forEach((line, i) => {
      const { at, length } = marks[i];
      const from = line.from + at;
      if (allSame) changes.push({ from, to: from + length });
      else if (line.text.slice(at, at + length) !== prefix) changes.push({ from, to: from + length, insert: prefix });
    });
  }
  const changeSet = state.changes(changes);
  return {
    changes: changeSet,
    selection: EditorSelection.create([state.selection.main.map(changeSet, 1)]),
    userEvent: "input.format",
    scrollIntoView: true,
  };
}

// ---------------------------------------------------------------------------
// Formats active at the selection.

export function sameActiveFormats(a: ActiveFormats, b: ActiveFormats): boolean {
  if (a.heading !== b.heading || a.formats.size !== b.formats.size) return false;
  for (const f of a.formats) if (!b.formats.has(f)) return false;
  return true;
}

/**
 * The formats at the main selection, for the toolbar. It reads the tree as
 * far as it is parsed: the caret is on screen, and the screen is always
 * parsed, so reporting never waits for a parse of a large note.
 */
export function activeFormatsAt(state: EditorState): ActiveFormats {
  const tree = syntaxTree(state);
  const formats = new Set<FormatName>();
  for (const f of INLINE_ORDER) if (findMarkers(state, tree, f)) formats.add(f);
  const lines = blockLines(state);
  if (lines.length) {
    const first = listMarkerOf(lines[0].text).kind;
    if (first && lines.every((l) => listMarkerOf(l.text).kind === first)) formats.add(first);
    if (lines.every((l) => QUOTED.test(l.text))) formats.add("blockquote");
  }
  const head = /^(#{1,6})\s/.exec(state.doc.lineAt(state.selection.main.from).text);
  return { formats, heading: head ? head[1].length : 0 };
}

// ---------------------------------------------------------------------------
// Table cells: the run tokenizer and the cell text.

export type RunKind = "text" | "strong" | "em" | "code" | "link" | "strike" | "mark" | "image";

export interface FormatRun {
  kind: RunKind;
  text: string;
  /** For each character of `text`, its offset in the source. */
  raw: number[];
  src?: string;
  alt?: string;
}

const PUNCT = /[!-/:-@[-`{-~]/;

/** A content's shown text: backslash escapes of ASCII punctuation dropped, each kept character with its offset. */
function unescape(source: string, start: number): { text: string; raw: number[] } {
  let text = "";
  const raw: number[] = [];
  for (let i = 0; i < source.length; i++) {
    if (source[i] === "\\" && i + 1 < source.length && PUNCT.test(source[i + 1])) i++;
    text += source[i];
    raw.push(start + i);
  }
  return { text, raw };
}

const content = (m: string) => `((?:\\\\[^]|[^${m}\\\\])+)`;
const FORMS: ReadonlyArray<{ re: RegExp; kind: RunKind; at: number }> = [
  { re: new RegExp(`\\*\\*${content("*")}\\*\\*`, "y"), kind: "strong", at: 2 },
  { re: new RegExp(`__${content("_")}__`, "y"), kind: "strong", at: 2 },
  { re: new RegExp(`\\*${content("*")}\\*`, "y"), kind: "em", at: 1 },
  { re: new RegExp(`_${content("_")}_`, "y"), kind: "em", at: 1 },
  { re: /`([^`]+)`/y, kind: "code", at: 1 },
  { re: new RegExp(`\\[${content("\\]")}\\]\\([^)]*\\)`, "y"), kind: "link", at: 1 },
  { re: /\\([!-/:-@[-`{-~])/y, kind: "text", at: 1 },
  { re: new RegExp(`~~${content("~")}~~`, "y"), kind: "strike", at: 2 },
  { re: new RegExp(`==${content("=")}==`, "y"), kind: "mark", at: 2 },
];
const IMAGE = /!\[((?:\\[^]|[^\]\\])*)\]\(([^)\s]+)(?:\s+"[^"]*")?\)/y;

/** A cell's Markdown as runs of one level of inline formatting. */
export function formatRuns(source: string): FormatRun[] {
  const runs: FormatRun[] = [];
  const push = (run: FormatRun) => {
    if (run.kind !== "image" && !run.text) return;
    const last = runs[runs.length - 1];
    if (run.kind === "text" && last?.kind === "text") {
      last.text += run.text;
      last.raw.push(...run.raw);
    } else runs.push(run);
  };
  let i = 0;
  outer: while (i < source.length) {
    for (const form of FORMS) {
      form.re.lastIndex = i;
      const m = form.re.exec(source);
      if (!m) continue;
      const start = i + form.at;
      if (form.kind === "code") push({ kind: "code", text: m[1], raw: Array.from(m[1], (_, k) => start + k) });
      else if (form.kind === "text" && m[0].length === 2) push({ kind: "text", text: m[1], raw: [i + 1] });
      else push({ kind: form.kind, ...unescape(m[1], start) });
      i += m[0].length;
      continue outer;
    }
    IMAGE.lastIndex = i;
    const img = IMAGE.exec(source);
    if (img) {
      push({ kind: "image", text: "", raw: [], alt: unescape(img[1], 0).text, src: img[2] });
      i += img[0].length;
      continue;
    }
    push({ kind: "text", text: source[i], raw: [i] });
    i++;
  }
  return runs;
}

const BR = /<br\s*\/?\s*>/gi;

/** A cell's source as the text edited in it: "\|" as "|", line break tags as line breaks. */
export function cellSourceToText(source: string): string {
  return source.replace(/\\\|/g, "|").replace(BR, "\n");
}

/** Edited cell text back to source: LF line ends, "|" escaped, line breaks as "<br>". */
export function cellTextToSource(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(/\|/g, "\\|").replace(/\n/g, "<br>");
}

/**
 * A cell source as written in front of the character that follows its
 * range. A source ending in a backslash directly before "|" would escape
 * that pipe and merge two cells, so it gets one space after it; the cell's
 * trimmed text stays the same.
 */
export function cellSourceBefore(source: string, next: string): string {
  return source.endsWith("\\") && next === "|" ? source + " " : source;
}

/** For each shown character of a cell's text its offset in that text, then the text's length. */
export function cellRawOffsets(text: string): number[] {
  return [...formatRuns(text).flatMap((r) => r.raw), text.length];
}

const RUN_OF_FORMAT: Record<InlineFormat, RunKind> = { bold: "strong", italic: "em", strike: "strike", highlight: "mark", inlineCode: "code" };
const MARKER_LENGTH: Record<InlineFormat, number> = { bold: 2, italic: 1, strike: 2, highlight: 2, inlineCode: 1 };

/** The spans [from, to) of a format's runs in a cell text, markers included. */
function spansOf(text: string, format: InlineFormat): Array<[number, number]> {
  const n = MARKER_LENGTH[format];
  return formatRuns(text)
    .filter((r) => r.kind === RUN_OF_FORMAT[format] && r.raw.length)
    .map((r) => [r.raw[0] - n, r.raw[r.raw.length - 1] + 1 + n]);
}

const holds = ([s, e]: [number, number], a: number, b: number) => (a === b ? s < a && a < e : s <= a && b <= e);

function strictlyInCode(text: string, a: number, b: number): boolean {
  return spansOf(text, "inlineCode").some(([s, e]) => s < a && b < e);
}

function cellMarkers(text: string, a: number, b: number, format: InlineFormat): Markers | null {
  const span = spansOf(text, format).find((s) => holds(s, a, b));
  if (span) {
    const n = MARKER_LENGTH[format];
    return [
      [span[0], span[0] + n],
      [span[1] - n, span[1]],
    ];
  }
  if (format !== "inlineCode" && strictlyInCode(text, a, b)) return null;
  return markersInText(text, a, b, format);
}

/** An inline format toggled in a cell's text at [a, b); null when nothing changes. */
export function toggleInText(text: string, a: number, b: number, format: InlineFormat): { text: string; a: number; b: number } | null {
  const markers = cellMarkers(text, a, b, format);
  if (markers) {
    const [[s1, e1], [s2, e2]] = markers;
    const shift = (p: number) => p - (p >= e2 ? e2 - s2 : p > s2 ? p - s2 : 0) - (p >= e1 ? e1 - s1 : p > s1 ? p - s1 : 0);
    return { text: text.slice(0, s1) + text.slice(e1, s2) + text.slice(e2), a: shift(a), b: shift(b) };
  }
  let s = a;
  let e = b;
  if (a === b) {
    if (strictlyInCode(text, a, b)) return null;
    const word = wordAt(text, a);
    if (!word) return null;
    [s, e] = word;
  }
  const marker = markerFor(format, text.slice(s - 1, s), text.slice(e, e + 1));
  const n = marker.length;
  return { text: text.slice(0, s) + marker + text.slice(s, e) + marker + text.slice(e), a: a + n, b: b + n };
}

/** The inline formats active at [a, b) of a cell's text. */
export function cellActiveFormats(text: string, a: number, b: number): Set<FormatName> {
  const out = new Set<FormatName>();
  for (const f of INLINE_ORDER) if (cellMarkers(text, a, b, f)) out.add(f);
  return out;
}

// ---------------------------------------------------------------------------
// The focused table cell in the page.

export const TABLE_CELL_CLASS = "cm-md-tablecell";

export function focusedTableCell(doc: Document = document): HTMLElement | null {
  const el = doc.activeElement;
  return el instanceof HTMLElement && el.classList.contains(TABLE_CELL_CLASS) ? el : null;
}

/** A cell's visible text: its text, with line breaks for <br> and for blocks after the first. */
export function cellText(cell: Node): string {
  let out = "";
  const walk = (node: Node, first: boolean) => {
    if (node.nodeType === Node.TEXT_NODE) out += (node as Text).data;
    else if (node.nodeName === "BR") out += "\n";
    else {
      if (!first && (node.nodeName === "DIV" || node.nodeName === "P") && out && !out.endsWith("\n")) out += "\n";
      node.childNodes.forEach((c, i) => walk(c, i === 0));
    }
  };
  cell.childNodes.forEach((c, i) => walk(c, i === 0));
  return out;
}

/** The text offset in `cell` of a DOM point inside it. */
function offsetIn(cell: Node, node: Node, offset: number): number {
  const range = cell.ownerDocument!.createRange();
  range.setStart(cell, 0);
  range.setEnd(node, offset);
  return cellText(range.cloneContents()).length;
}

/** The cell's selection as ordered text offsets; null when none starts inside it. */
export function cellSelection(cell: HTMLElement): { a: number; b: number } | null {
  const sel = cell.ownerDocument.getSelection();
  if (!sel || !sel.rangeCount || !sel.anchorNode || !cell.contains(sel.anchorNode)) return null;
  const x = offsetIn(cell, sel.anchorNode, sel.anchorOffset);
  const y = sel.focusNode && cell.contains(sel.focusNode) ? offsetIn(cell, sel.focusNode, sel.focusOffset) : cellText(cell).length;
  return { a: Math.min(x, y), b: Math.max(x, y) };
}

/** Puts a cell's whole text in one text node and selects [a, b) of it. */
export function setCellText(cell: HTMLElement, text: string, a: number, b = a): void {
  cell.textContent = text;
  const node = cell.firstChild ?? cell;
  const len = node === cell ? 0 : text.length;
  const sel = cell.ownerDocument.getSelection();
  if (!sel) return;
  const range = cell.ownerDocument.createRange();
  range.setStart(node, Math.min(a, len));
  range.setEnd(node, Math.min(b, len));
  sel.removeAllRanges();
  sel.addRange(range);
}

function fireInput(cell: HTMLElement, inputType = "insertText") {
  const InputEventCtor = cell.ownerDocument.defaultView?.InputEvent;
  cell.dispatchEvent(InputEventCtor ? new InputEventCtor("input", { bubbles: true, inputType }) : new Event("input", { bubbles: true }));
}

/** Replaces [a, b) of a cell's text, puts the caret after it, and lets the table write the cell back. */
export function replaceInCell(cell: HTMLElement, a: number, b: number, text: string): void {
  const old = cellText(cell);
  setCellText(cell, old.slice(0, a) + text + old.slice(b), a + text.length);
  fireInput(cell);
}

/**
 * The focused cell and its selection, kept as the element: the document may
 * change while a dialog is open, and a remembered document position would
 * then point elsewhere. Null when no cell has the focus.
 */
export function rememberTableCell(doc: Document = document): { present(): boolean; insert(text: string): void } | null {
  const cell = focusedTableCell(doc);
  if (!cell) return null;
  const end = cellText(cell).length;
  const { a, b } = cellSelection(cell) ?? { a: end, b: end };
  return {
    present: () => cell.isConnected,
    insert(text) {
      // Into the cell's text as it is now: it may have grown or shrunk meanwhile.
      const now = cellText(cell).length;
      cell.focus();
      replaceInCell(cell, Math.min(a, now), Math.min(b, now), text);
    },
  };
}

/** A format applied inside a focused cell: links and the inline toggles; other formats do nothing. */
export function formatTableCell(cell: HTMLElement, format: string): void {
  const sel = cellSelection(cell);
  if (!sel) return;
  const text = cellText(cell);
  if (format === "link") {
    let { a, b } = sel;
    if (a === b) {
      const word = wordAt(text, a);
      if (word) [a, b] = word;
    }
    const x = text.slice(a, b);
    const next = text.slice(0, a) + "[" + x + "]()" + text.slice(b);
    const caret = x ? a + x.length + 3 : a + 1;
    setCellText(cell, next, caret);
    fireInput(cell);
    return;
  }
  if (!isInlineFormat(format)) return;
  const result = toggleInText(text, sel.a, sel.b, format);
  if (!result) return;
  setCellText(cell, result.text, result.a, result.b);
  fireInput(cell);
}

/** A line break at the cell's selection: the browser's own command first, else a line-break text of our own. */
export function insertCellLineBreak(cell: HTMLElement): void {
  const doc = cell.ownerDocument;
  const before = cellText(cell);
  let done = false;
  try {
    done = doc.execCommand("insertLineBreak") && cellText(cell) !== before;
  } catch {
    done = false;
  }
  if (done) return;
  const sel = cellSelection(cell);
  if (!sel) return;
  setCellText(cell, before.slice(0, sel.a) + "\n" + before.slice(sel.b), sel.a + 1);
  fireInput(cell, "insertLineBreak");
}

/** Calls `onChange` with whether focus is in a table cell: at once on entering, on a zero-delay re-check on leaving. */
export function watchTableCellFocus(onChange: (inCell: boolean) => void, doc: Document = document): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const check = () => onChange(focusedTableCell(doc) !== null);
  const focusin = () => check();
  const focusout = () => {
    clearTimeout(timer);
    timer = setTimeout(check, 0);
  };
  doc.addEventListener("focusin", focusin);
  doc.addEventListener("focusout", focusout);
  return () => {
    clearTimeout(timer);
    doc.removeEventListener("focusin", focusin);
    doc.removeEventListener("focusout", focusout);
  };
}
