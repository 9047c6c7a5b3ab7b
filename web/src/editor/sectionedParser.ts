// Markdown parsing in sections, for very large notes.
//
// The Markdown parser reuses an old tree block by block from the top of the
// document, so after a keystroke near the end of a note of several megabytes
// it spends far longer than a frame just walking back to the edit. This
// parser cuts the note into sections that each start, after a blank line, at
// a top-level "#" heading or at a line that begins with a letter, parses every
// section on its own, and after an edit parses again only the sections the
// edit touched; the others are taken whole from the previous tree.
//
// A section is parsed exactly as the whole note would be there: a blank line
// followed by a heading or by an unindented line of plain text ends every
// open block (paragraph, list, quote, table, indented code, a blank-line-ended
// HTML block) except a fenced code block or an HTML block that ends only on
// its own end marker, and a section that ends inside one of those is joined
// with the next.
//
// One paragraph can be megabytes long too (a log pasted without blank
// lines), and then there is no such place. When none comes for a long
// stretch, a section ends at the start of a line of plain text inside a
// paragraph: the paragraph is drawn as two, and an emphasis or code span
// running across that one line break shows as two halves. Only paragraphs
// are cut so: a section that would end inside a list, quote, table or any
// other block is joined with the next instead.
//
// Because sections stand alone, a parse that only has to reach the screen
// (typing right after jumping to the end of a note) leaves the sections
// between the parsed part and the screen as a hole, which the editor is told
// to parse later, instead of reading megabytes first; and a keystroke's parse
// leaves whatever below the screen it cannot take from the previous tree the
// same way. The background parse fills the holes.

import { ParseContext, forceParsing, language, syntaxTree } from "@codemirror/language";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import {
  IterMode,
  NodeProp,
  NodeType,
  Parser,
  Tree,
  type Input,
  TreeFragment,
  type PartialParse,
} from "@lezer/common";

/** Sections start no closer than this to the start of the previous one. */
export const DEFAULT_SECTION_LENGTH = 16 * 1024;
/** A section runs this far past its length looking for a blank line before it is cut within a paragraph. */
export const DEFAULT_PARAGRAPH_STRETCH = 64 * 1024;

// Marks a finished section among the root's children; a section cut short by
// `stopAt` carries no mark and is parsed again.
const sectionProp = new NodeProp<boolean>({ perNode: true });

// Blocks that may run on past a heading. (Of the HTML blocks only some do;
// all are counted, which at worst joins two sections needlessly.)
const UNTIL_END_MARKER = new Set(["HTMLBlock", "CommentBlock", "ProcessingInstructionBlock"]);

const SECTION_LINE = /^(?:#{1,6}(?:[ \t]|\n|$)|\p{L})/u;
const BLANK_LINE_END = /\n[ \t]*\n$/;
const BLANK_LINE_AT_START = /^[ \t]*\n$/;
// A blank line followed by a top-level heading or a line of plain text: that line's start is a cut.
const CUT = /\n[ \t]*\n(?=#{1,6}(?:[ \t]|\n|$)|\p{L})/gu;
// A line of plain text inside a paragraph, for the cuts of last resort.
const PARAGRAPH_CUT = /\n(?=\p{L}[^|\n]*(?:\n|$))/gu;
// A line this long is not read whole to look for a table's "|"; it gets no cut.
const LINE_LOOK = 256;
const SCAN_WINDOW = 64 * 1024;
// A parse this far behind the screen skips ahead to it.
const SKIP_DISTANCE = 256 * 1024;
// The background parse, once it has parsed this much, hands over its tree
// with the rest left as holes: the new part is then drawn (its tables, its
// diagrams) in a background slice of its own, not all at once on the path of
// the next keystroke.
const HANDOVER_LENGTH = 64 * 1024;

// Marks a hole: text left unparsed, for the background parse to fill.
const holeProp = new NodeProp<boolean>({ perNode: true });

/** Whether the tree has holes left by a sectioned parse. */
export function hasHoles(tree: Tree): boolean {
  for (const child of tree.children) if (child instanceof Tree && child.prop(holeProp)) return true;
  return false;
}

/** Whether a section may end at `pos`: a top-level heading or line of plain text after a blank line. */
export function isSectionStart(input: Input, pos: number): boolean {
  if (pos <= 0 || pos >= input.length) return false;
  if (!SECTION_LINE.test(input.read(pos, Math.min(input.length, pos + 8)))) return false;
  // A very long run of spaces before the heading is not worth the reading: no cut.
  const from = Math.max(0, pos - 256);
  const before = input.read(from, pos);
  return from === 0 ? BLANK_LINE_AT_START.test(before) || BLANK_LINE_END.test(before) : BLANK_LINE_END.test(before);
}

// How far a scan reads around its range: back, to see the blank line before
// a cut, and on, to see the heading after it.
const SCAN_BACK = 258;
const SCAN_ON = 8;

/** The section starts in [from, to), in order, read a window at a time. */
function* sectionStarts(input: Input, from: number, to: number): Generator<number> {
  let last = -1;
  for (let at = Math.max(0, from - SCAN_BACK); at < to; at += SCAN_WINDOW) {
    const text = input.read(at, Math.min(input.length, to + SCAN_ON, at + SCAN_WINDOW + SCAN_BACK));
    CUT.lastIndex = 0;
    for (let m = CUT.exec(text); m; m = CUT.exec(text)) {
      const pos = at + m.index + m[0].length;
      // Windows overlap by SCAN_BACK: a cut seen twice is given once.
      if (pos >= from && pos < to && pos > last) yield (last = pos);
    }
  }
}

/** The last section start in (after, before], or -1. */
function lastSectionStart(input: Input, after: number, before: number): number {
  let found = -1;
  for (const pos of sectionStarts(input, Math.max(after + 1, before - SCAN_WINDOW), before + 1)) found = pos;
  return found;
}

/** The last place in (after, before] where a section may end in either way, or -1. */
function lastCut(input: Input, after: number, before: number): number {
  const hard = lastSectionStart(input, after, before);
  if (hard >= 0) return hard;
  const from = Math.max(after + 1, before - SCAN_WINDOW);
  const text = input.read(from, Math.min(input.length, before + LINE_LOOK));
  let found = -1;
  PARAGRAPH_CUT.lastIndex = 0;
  for (let m = PARAGRAPH_CUT.exec(text); m; m = PARAGRAPH_CUT.exec(text)) {
    const pos = from + m.index + 1;
    if (pos > before) break;
    if (pos > after && isParagraphCut(input, pos)) found = pos;
  }
  return found;
}

/** The first section start at or after `from`, or `end` when there is none before it. */
function nextSectionStart(input: Input, from: number, end: number): number {
  for (const pos of sectionStarts(input, from, end)) return pos;
  return end;
}

/**
 * Whether `pos` starts a line of plain text within a paragraph: after a line
 * that is not blank, a line beginning with a letter, neither of them holding
 * a "|" (a table row needs its table's head, so a table is never cut).
 */
export function isParagraphCut(input: Input, pos: number): boolean {
  if (pos <= 0 || pos >= input.length) return false;
  const before = input.read(Math.max(0, pos - LINE_LOOK), pos);
  if (!before.endsWith("\n")) return false;
  const previousStart = before.lastIndexOf("\n", before.length - 2) + 1;
  if (previousStart === 0 && pos > LINE_LOOK) return false;
  const previous = before.slice(previousStart, -1);
  if (previous.trim() === "" || previous.includes("|")) return false;
  const line = input.read(pos, Math.min(input.length, pos + LINE_LOOK));
  const lineEnd = line.indexOf("\n");
  if (lineEnd < 0 && pos + line.length < input.length) return false;
  return /^\p{L}/u.test(line) && !(lineEnd < 0 ? line : line.slice(0, lineEnd)).includes("|");
}

/** Whether a section may end at `pos` in either way. */
function isAnyCut(input: Input, pos: number): boolean {
  return isSectionStart(input, pos) || isParagraphCut(input, pos);
}

/**
 * Where a section that may end from `from` on ends: at the first section
 * start in the next `stretch`, else at the first line of plain text within a
 * paragraph, else at `end`.
 */
function nextCut(input: Input, from: number, end: number, stretch: number): number {
  if (end - from <= stretch) return nextSectionStart(input, from, end);
  const hard = nextSectionStart(input, from, from + stretch);
  if (hard < from + stretch) return hard;
  for (let at = from; at < end; at += SCAN_WINDOW) {
    const text = input.read(at, Math.min(end, at + SCAN_WINDOW + LINE_LOOK));
    PARAGRAPH_CUT.lastIndex = 0;
    for (let m = PARAGRAPH_CUT.exec(text); m; m = PARAGRAPH_CUT.exec(text)) {
      const pos = at + m.index + 1;
      if (pos >= from && pos < end && isParagraphCut(input, pos)) return pos;
    }
  }
  return end;
}

/**
 * Whether a section's last block runs on past its end: an unclosed fence or
 * marker-ended HTML block; or, for a section cut within a paragraph, any
 * last block but a paragraph.
 */
function endsOpen(tree: Tree, withinParagraph: boolean): boolean {
  const cursor = tree.cursor(IterMode.IgnoreMounts);
  if (!cursor.lastChild()) return false;
  if (withinParagraph && cursor.name !== "Paragraph") return true;
  if (UNTIL_END_MARKER.has(cursor.name)) return true;
  if (cursor.name !== "FencedCode") return false;
  let marks = 0;
  let lastIsMark = false;
  if (cursor.firstChild()) {
    do {
      lastIsMark = cursor.type.name === "CodeMark";
      if (lastIsMark) marks++;
    } while (cursor.nextSibling());
  }
  return !(marks >= 2 && lastIsMark);
}

interface OldSection {
  from: number;
  to: number;
  tree: Tree;
  /**
   * Whether the text a cut is judged by, on both sides of the section's end,
   * is unchanged: the end is then still a cut without reading it again.
   */
  endKept: boolean;
}

/** The finished sections of earlier trees whose text is unchanged, in document order. */
function oldSections(top: NodeType, fragments: readonly TreeFragment[]): OldSection[] {
  const found: OldSection[] = [];
  for (const f of fragments) {
    if (f.tree.type !== top) continue;
    const { children, positions } = f.tree;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (!(child instanceof Tree) || !child.prop(sectionProp)) continue;
      const from = positions[i] - f.offset;
      const to = from + child.length;
      if (from >= f.from && to <= f.to) found.push({ from, to, tree: child, endKept: f.from <= to - SCAN_BACK && to + LINE_LOOK <= f.to });
    }
  }
  // Fragments may overlap (a tree taken early, then a later one): one section per place.
  found.sort((a, b) => a.from - b.from || Number(b.endKept) - Number(a.endKept));
  return found.filter((s, i) => i === 0 || found[i - 1].from !== s.from);
}

/**
 * How many stretches the editor's parse has skipped so far (code blocks whose
 * language is not loaded yet, holes); -1 when that cannot be told, and then
 * nothing is handed over early.
 */
function skipCount(cx: ParseContext): number {
  const skipped = (cx as unknown as { tempSkipped?: unknown }).tempSkipped;
  return Array.isArray(skipped) ? skipped.length : -1;
}

/**
 * Wraps the Markdown parser (`inner`) so that a document is parsed section by
 * section. The tree keeps the inner parser's top node; each section's blocks
 * sit under one anonymous node, which tree walks pass through.
 */
export class SectionedParser extends Parser {
  readonly top: NodeType;
  /** Set while the background parse runs a slice (see finishParsing). */
  inBackground = false;

  constructor(
    readonly inner: Parser,
    readonly sectionLength = DEFAULT_SECTION_LENGTH,
    /** How far past a section's length a cut within a paragraph waits for a better one. */
    readonly paragraphStretch = DEFAULT_PARAGRAPH_STRETCH,
  ) {
    super();
    this.top = inner.parse("").type;
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    // Only whole documents are cut; a nested or partial parse is the inner parser's.
    if (ranges.length !== 1 || ranges[0].from !== 0 || ranges[0].to !== input.length) {
      return this.inner.startParse(input, fragments, ranges);
    }
    return new SectionedParse(this, input, fragments);
  }
}

class SectionedParse implements PartialParse {
  stoppedAt: number | null = null;
  // Where the finished sections end.
  private done = 0;
  private readonly end: number;
  private readonly children: Tree[] = [];
  private readonly positions: number[] = [];
  // The props of a section cut short (the inner parse's record of where it stopped).
  private cutProps: Tree["propValues"] = [];
  private readonly old: OldSection[];
  private oldIndex = 0;
  private inner: PartialParse | null = null;
  private innerFrom = 0;
  private innerTo = 0;
  // The editor's parse context the section under way started in, and how
  // many stretches it had skipped then (see publish).
  private sectionContext: ParseContext | null = null;
  private sectionSkips = -1;
  // The finished sections this parse has handed to the editor so far, as one run.
  private published: { fragment: TreeFragment; children: Tree[]; positions: number[] } | null = null;
  // How much this parse has parsed anew, and whether it is handing over (see HANDOVER_LENGTH).
  private parsed = 0;
  private handingOver = false;

  constructor(
    private readonly parser: SectionedParser,
    private readonly input: Input,
    private readonly fragments: readonly TreeFragment[],
  ) {
    this.end = input.length;
    this.old = oldSections(parser.top, fragments);
  }

  get parsedPos(): number {
    // A mixed-language parse reports the input's end once its own work is done.
    return this.inner ? Math.min(this.innerTo, Math.max(this.innerFrom, this.inner.parsedPos)) : this.done;
  }

  advance(): Tree | null {
    if (!this.inner) {
      // Unchanged sections are taken in one step: they cost next to nothing.
      for (let old = this.reusable(); old; old = this.reusable()) {
        this.add(old.tree, old.from);
        this.done = old.to;
      }
      if (this.done >= (this.stoppedAt ?? this.end)) return this.finish(this.done);
      if (this.handingOver) {
        this.skipAhead();
        return null;
      }
      if (this.skipToScreen() || this.skipPastScreen()) return null;
      this.startSection(this.done, this.sectionEnd(this.done));
      return null;
    }
    const tree = this.inner.advance();
    if (!tree) return null;
    this.inner = null;
    if (this.stoppedAt !== null && this.stoppedAt < this.innerTo) {
      // Cut short: kept for now and parsed again next time, like the rest
      // of a stopped parse.
      this.add(new Tree(NodeType.none, tree.children, tree.positions, tree.length), this.innerFrom);
      this.cutProps = tree.propValues;
      return this.finish(this.innerFrom + tree.length);
    }
    if (this.innerTo < this.end && endsOpen(tree, !isSectionStart(this.input, this.innerTo))) {
      // The last block goes on into the next section: parse them as one.
      // Growing by doubling keeps a long run of joined sections (an
      // unclosed fence near the top) linear in its length.
      const grown = this.innerFrom + 2 * (this.innerTo - this.innerFrom);
      this.startSection(this.innerFrom, nextCut(this.input, grown, this.end, this.parser.paragraphStretch));
      return null;
    }
    const section = new Tree(NodeType.none, tree.children, tree.positions, tree.length, [[sectionProp, true]]);
    this.add(section, this.innerFrom);
    this.publish(section, this.innerFrom, this.innerTo);
    this.parsed += this.innerTo - this.innerFrom;
    this.handingOver = this.parser.inBackground && this.parsed >= HANDOVER_LENGTH && this.stoppedAt === null && ParseContext.get() !== null;
    this.done = this.innerTo;
    return this.done >= (this.stoppedAt ?? this.end) ? this.finish(this.done) : null;
  }

  stopAt(pos: number): void {
    this.stoppedAt = pos;
    if (this.inner && pos < this.innerTo) this.inner.stopAt(Math.max(pos, this.innerFrom));
  }

  /**
   * In the editor's parse of the whole note, leaves a section that starts
   * below the screen unparsed, as a hole up to the next section kept from
   * before: a keystroke then parses only what is on screen, and the
   * background parse fills the rest. (A parse asked to stop somewhere was
   * bounded by the editor itself and runs to its end.)
   */
  private skipPastScreen(): boolean {
    const cx = ParseContext.get();
    if (!cx || this.stoppedAt !== null || this.done < cx.viewport.to) return false;
    this.skipAhead();
    return true;
  }

  /** Leaves the text from here to the next section kept from before (or the end) unparsed, as a hole. */
  private skipAhead() {
    let to = this.end;
    for (let i = this.oldIndex; i < this.old.length; i++) {
      const start = this.old[i].from;
      if (start > this.done && isAnyCut(this.input, start)) {
        to = start;
        break;
      }
    }
    this.hole(to);
  }

  /** [done, to) as a hole the editor parses again later (it is cut out of what counts as parsed). */
  private hole(to: number) {
    ParseContext.getSkippingParser().startParse(this.input, [], [{ from: this.done, to }]).advance();
    this.add(new Tree(NodeType.none, [], [], to - this.done, [[holeProp, true]]), this.done);
    this.done = to;
  }

  /**
   * In the editor's parse towards what is on screen, leaves the sections
   * between here and the screen unparsed, as a hole the editor parses
   * again later (it is cut out of what counts as parsed).
   */
  private skipToScreen(): boolean {
    const cx = ParseContext.get();
    // A parse asked for the whole note (the outline's, a command's) sees
    // the screen as starting at the top, so it never skips.
    if (!cx) return false;
    const screen = cx.viewport.from;
    if (screen - this.done < SKIP_DISTANCE) return false;
    const to = lastCut(this.input, this.done, screen);
    if (to < 0) return false;
    this.hole(to);
    return true;
  }

  private add(tree: Tree, from: number) {
    this.children.push(tree);
    this.positions.push(from);
  }

  private finish(length: number): Tree {
    return new Tree(this.parser.top, this.children, this.positions, length, this.cutProps);
  }

  /** An old section that starts exactly here and still ends at a section start. */
  private reusable(): OldSection | null {
    while (this.oldIndex < this.old.length && this.old[this.oldIndex].from < this.done) this.oldIndex++;
    const old = this.old[this.oldIndex];
    if (!old || old.from !== this.done) return null;
    // Reading every kept section's end again would make each keystroke cost
    // in proportion to the note's length.
    if (old.to !== this.end && !old.endKept && !isAnyCut(this.input, old.to)) return null;
    this.oldIndex++;
    return old;
  }

  /**
   * Where a section starting at `from` ends: at the next old section that
   * can be taken again when one is near, so that an edit does not shift
   * every later cut; else at the first section start a section length on.
   */
  private sectionEnd(from: number): number {
    const near = from + 4 * this.parser.sectionLength;
    for (let i = this.oldIndex; i < this.old.length && this.old[i].from <= near; i++) {
      const start = this.old[i].from;
      if (start > from && isAnyCut(this.input, start)) return start;
    }
    return nextCut(this.input, from + this.parser.sectionLength, this.end, this.parser.paragraphStretch);
  }

  /**
   * Hands a finished section to the editor's parse context as a fragment of
   * its own. The editor keeps a parse's work only once the parse is done:
   * when the text changes before that, the next parse starts from the
   * fragments alone. Filling a hole of megabytes takes the background parse
   * seconds, so without this every keystroke meanwhile threw away all it
   * had done, and while typing went on the note never got parsed.
   *
   * Only a section parsed wholly in one context and in a stretch no fragment
   * covers is handed over, and none in which a code block's language was
   * skipped (not loaded yet): that one must be parsed again.
   */
  private publish(section: Tree, from: number, to: number) {
    const cx = ParseContext.get();
    if (!cx || cx !== this.sectionContext || this.sectionSkips < 0 || skipCount(cx) !== this.sectionSkips) return;
    const fragments = cx.fragments;
    let run = this.published;
    if (run && (run.fragment.to !== from || !fragments.includes(run.fragment))) run = null;
    const start = run ? run.fragment.from : from;
    // Where the run goes, and whether any other fragment reaches into it.
    let at = 0;
    while (at < fragments.length && fragments[at].to <= start && fragments[at] !== run?.fragment) at++;
    const replaced = run ? 1 : 0;
    if (run ? fragments[at] !== run.fragment : at < fragments.length && fragments[at].from < to) return;
    const next = fragments[at + replaced];
    if (next && next.from < to) return;
    const children = run ? [...run.children, section] : [section];
    const positions = run ? [...run.positions, from] : [from];
    const fragment = new TreeFragment(start, to, new Tree(this.parser.top, children, positions, to), 0, true, true);
    this.published = { fragment, children, positions };
    // The editor counts the text as parsed up to where its first fragment
    // ends, from the top; a run from the top is not its tree yet, so an empty
    // fragment goes first.
    const guard = start === 0 && !(at > 0 && fragments[0].to === 0) ? [new TreeFragment(0, 0, Tree.empty, 0)] : [];
    cx.fragments = [...guard, ...fragments.slice(0, at), fragment, ...fragments.slice(at + replaced)];
  }

  private startSection(from: number, to: number) {
    this.sectionContext = ParseContext.get();
    this.sectionSkips = this.sectionContext ? skipCount(this.sectionContext) : -1;
    this.innerFrom = from;
    this.innerTo = to;
    this.inner = this.parser.inner.startParse(this.input, this.fragments, [{ from, to }]);
    if (this.stoppedAt !== null && this.stoppedAt < to) this.inner.stopAt(Math.max(this.stoppedAt, from));
  }
}

// Background parsing runs in slices this long, this far apart, so typing
// never waits long behind it.
const SLICE_MS = 8;
const SLICE_GAP_MS = 24;
// While keys come this close together the background parse waits: its slices
// and the drawing of what it hands over would each hold up the next key.
export const TYPING_PAUSE_MS = 400;

/**
 * Parses the rest of a large note in short slices while the editor is idle,
 * holes included, until the whole note is parsed; so the outline and the
 * parts off screen catch up without the editor's own, more sparing
 * background parsing. What it parses reaches the editor a portion at a time
 * (see HANDOVER_LENGTH) and survives the keys typed meanwhile (see publish).
 */
export const finishParsing = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | undefined;
    private lastEdit = -Infinity;

    constructor(private readonly view: EditorView) {
      this.schedule();
    }

    update(update: ViewUpdate) {
      if (update.docChanged) this.lastEdit = Date.now();
      if (update.docChanged || update.viewportChanged) this.schedule();
    }

    destroy() {
      clearTimeout(this.timer);
    }

    private schedule() {
      if (this.timer !== undefined) return;
      const typing = this.lastEdit + TYPING_PAUSE_MS - Date.now();
      this.timer = setTimeout(() => {
        this.timer = undefined;
        if (Date.now() - this.lastEdit < TYPING_PAUSE_MS) {
          this.schedule();
          return;
        }
        const parser = this.view.state.facet(language)?.parser;
        const sectioned = parser instanceof SectionedParser ? parser : null;
        if (sectioned) sectioned.inBackground = true;
        let done: boolean;
        try {
          done = forceParsing(this.view, this.view.state.doc.length, SLICE_MS);
        } finally {
          if (sectioned) sectioned.inBackground = false;
        }
        // A slice that handed over part of the note leaves holes to go on with.
        if (!done || hasHoles(syntaxTree(this.view.state))) this.schedule();
      }, Math.max(SLICE_GAP_MS, typing));
    }
  },
);
