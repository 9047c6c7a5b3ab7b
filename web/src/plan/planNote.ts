// A plan note as a whole: where its three regions are, reading them into a
// plan, and writing a changed plan back by replacing only those regions, so
// every other character of the note stays as the user wrote it.
//
// Region finding is stricter than a plain text search, because the task
// table sits above the plan block and may hold any text: a fence opens only
// at the start of a line (after at most three spaces), and lines inside
// fenced code never count as a table.

import { parsePlanBlock, writePlanBlock } from "./planBlock";
import { parseTaskNotes, writeTaskNotes } from "./taskNotes";
import { parseTaskTable, writeTaskTable } from "./taskTable";
import type { PlanConfig, PlanNote, PlanNoteOk, PlanTask, TaskDetails, TextRange } from "./planTypes";
import { todayIso } from "./planDates";

export const NO_PLAN_BLOCK = "No ```velmor-plan block found";
export const OVERLAPPING_REGIONS = "The plan's table and blocks overlap in this note, so it was not changed";
export const TABLE_IN_OPEN_FENCE =
  "The plan block follows a code fence that is never closed, so a task table there would not be read back. Close the fence in Source first";

const PLAN_FENCE = "```velmor-plan";
const NOTES_FENCE = "```velmor-plan-notes";

interface Block {
  range: TextRange;
  content: string;
}

/**
 * Finds a fenced block whose opening line matches `opening` (anchored at a
 * line start, up to three spaces allowed) and which ends at the first line
 * that begins with three backticks.
 */
function findBlock(text: string, opening: RegExp): Block | null {
  const m = opening.exec(text);
  if (!m) return null;
  const start = m.index + m[1].length + m[2].length;
  const contentStart = m.index + m[0].length;
  // The search starts on the opening's own line feed, so an empty block closes too.
  const close = text.indexOf("\n```", contentStart - 1);
  if (close < 0) return null;
  return { range: [start, close + 4], content: text.slice(contentStart, Math.max(contentStart, close)) };
}

const PLAN_OPENING = /(^|\n)( {0,3})```velmor-plan(?:[ \t][^\n]*)?\n/;
const NOTES_OPENING = /(^|\n)( {0,3})```velmor-plan-notes[^\n]*\n/;

function findPlanBlock(text: string): Block | null {
  return findBlock(text, PLAN_OPENING);
}

export function hasPlanBlock(text: string): boolean {
  // Asked of the active note on every change of the workspace: the plain search
  // rules out nearly every note long before the line-anchored pattern would.
  return text.includes(PLAN_FENCE) && findPlanBlock(text) !== null;
}

interface Line {
  start: number;
  end: number;
  text: string;
}

function splitLines(text: string): Line[] {
  const lines: Line[] = [];
  let start = 0;
  for (;;) {
    const nl = text.indexOf("\n", start);
    const end = nl < 0 ? text.length : nl;
    lines.push({ start, end, text: text.slice(start, end) });
    if (nl < 0) return lines;
    start = nl + 1;
  }
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})\s*$/;

/**
 * Which lines lie in fenced code: the plan and notes blocks as found above,
 * and every other ``` or ~~~ fence; an unclosed fence runs to the end.
 */
function fencedLines(lines: readonly Line[], blocks: readonly TextRange[], upTo = lines.length): { fenced: boolean[]; open: boolean } {
  const fenced = new Array<boolean>(lines.length).fill(false);
  let open: { char: string; length: number } | null = null;
  for (let i = 0; i < upTo; i++) {
    const line = lines[i];
    if (blocks.some(([s, e]) => line.start < e && s <= line.end)) {
      fenced[i] = true;
      continue;
    }
    if (open) {
      fenced[i] = true;
      const c = FENCE_CLOSE.exec(line.text);
      if (c && c[1][0] === open.char && c[1].length >= open.length) open = null;
      continue;
    }
    const o = FENCE_OPEN.exec(line.text);
    // A backtick fence's info text holds no backtick; "```a```" is inline code.
    if (o && !(o[1][0] === "`" && o[2].includes("`"))) {
      open = { char: o[1][0], length: o[1].length };
      fenced[i] = true;
    }
  }
  return { fenced, open: open !== null };
}

const isSeparator = (s: string) => s.includes("-") && /^[\s|:-]*$/.test(s.trim());

interface Table {
  first: number;
  last: number;
}

function findTables(lines: readonly Line[], fenced: readonly boolean[]): Table[] {
  const tables: Table[] = [];
  const open = (i: number) => i < lines.length && !fenced[i];
  const rowLine = (i: number) => open(i) && lines[i].text.includes("|");
  for (let i = 0; i < lines.length; i++) {
    if (!rowLine(i) || isSeparator(lines[i].text) || !open(i + 1) || !isSeparator(lines[i + 1].text)) continue;
    let last = i + 1;
    while (rowLine(last + 1) && lines[last + 1].text.trim() !== "") last++;
    tables.push({ first: i, last });
    i = last;
  }
  return tables;
}

/** Reads a plan note. `today` only fills in the year of typed dates that have none. */
export function parsePlanNote(text: string, today: string = todayIso()): PlanNote {
  const block = findPlanBlock(text);
  if (!block) return { ok: false, error: NO_PLAN_BLOCK };
  const warnings: string[] = [];
  const config = parsePlanBlock(block.content, warnings);
  const notes = findBlock(text, NOTES_OPENING);

  const lines = splitLines(text);
  const { fenced } = fencedLines(lines, notes ? [block.range, notes.range] : [block.range]);
  const tables = findTables(lines, fenced);
  const [blockStart, blockEnd] = block.range;
  const table =
    tables.filter((t) => lines[t.last].end <= blockStart).pop() ?? tables.find((t) => lines[t.first].start >= blockEnd) ?? null;

  let tasks: PlanTask[] = [];
  let extraColumns: PlanNoteOk["extraColumns"] = [];
  let tableRange: TextRange | null = null;
  if (table) {
    const read = parseTaskTable(
      lines.slice(table.first, table.last + 1).map((l) => l.text),
      config,
      warnings,
      today,
    );
    if ("error" in read) return { ok: false, error: read.error };
    ({ tasks, extraColumns } = read);
    tableRange = [lines[table.first].start, lines[table.last].end];
  }
  return {
    ok: true,
    tasks,
    config,
    details: notes ? parseTaskNotes(notes.content) : {},
    tableRange,
    blockRange: block.range,
    notesRange: notes?.range ?? null,
    extraColumns,
    warnings,
  };
}

function rangesOverlap(a: TextRange, b: TextRange): boolean {
  // An insertion point (an empty range) only clashes with a range around it.
  if (a[0] === a[1]) return b[0] < a[0] && a[0] < b[1];
  if (b[0] === b[1]) return a[0] < b[0] && b[0] < a[1];
  return a[0] < b[1] && b[0] < a[1];
}

/**
 * The note with the plan written into its regions. `parsed` must be what
 * `parsePlanNote` read from this very text. With `details` undefined the
 * notes block is left as it is. Throws rather than write a mixed note when
 * the regions overlap or do not match the text.
 */
export function writePlanNote(
  text: string,
  parsed: PlanNote,
  tasks: readonly PlanTask[],
  config: PlanConfig,
  details?: Record<number, TaskDetails>,
): string {
  if (!parsed.ok) throw new Error(parsed.error);
  const { blockRange, tableRange, notesRange } = parsed;
  const inside = (r: TextRange) => 0 <= r[0] && r[0] <= r[1] && r[1] <= text.length;
  if (
    !inside(blockRange) ||
    !text.startsWith(PLAN_FENCE, blockRange[0]) ||
    (tableRange && !inside(tableRange)) ||
    (notesRange && (!inside(notesRange) || !text.startsWith(NOTES_FENCE, notesRange[0])))
  ) {
    throw new Error(OVERLAPPING_REGIONS);
  }

  const edits: { range: TextRange; text: string }[] = [
    { range: blockRange, text: "```velmor-plan\n" + writePlanBlock(config).join("\n") + "\n```" },
  ];
  const table = writeTaskTable(tasks, config.dateFormat, parsed.extraColumns);
  // A new table goes in front of the block's line, so an indented fence keeps its indent.
  let lineStart = blockRange[0];
  while (lineStart > 0 && text[lineStart - 1] === " ") lineStart--;
  edits.push(tableRange ? { range: tableRange, text: table } : { range: [lineStart, lineStart], text: table + "\n\n" });
  let notesEdit: { range: TextRange; text: string } | null = null;
  if (details !== undefined) {
    const notes = writeTaskNotes(details, tasks.map((t) => t.id));
    const block = notes ? "```velmor-plan-notes\n" + notes + "\n```" : "";
    if (notesRange) notesEdit = { range: notesRange, text: block };
    else if (block) notesEdit = { range: [blockRange[1], blockRange[1]], text: "\n\n" + block };
  }
  if (notesEdit) edits.push(notesEdit);
  // An untouched notes block still must not overlap what is rewritten.
  const regions = notesRange && !notesEdit ? [...edits.map((e) => e.range), notesRange] : edits.map((e) => e.range);
  for (let i = 0; i < regions.length; i++) {
    for (let j = i + 1; j < regions.length; j++) {
      if (rangesOverlap(regions[i], regions[j])) throw new Error(OVERLAPPING_REGIONS);
    }
  }
  if (!tableRange) {
    const lines = splitLines(text);
    const at = lines.findIndex((l) => l.end >= blockRange[0]);
    if (fencedLines(lines, notesRange ? [blockRange, notesRange] : [blockRange], at).open) throw new Error(TABLE_IN_OPEN_FENCE);
  }

  // Front to back; at one offset an insertion goes before the block it precedes.
  // One join builds the note in a single piece, however large it is.
  edits.sort((a, b) => a.range[0] - b.range[0] || a.range[1] - b.range[1]);
  const pieces: string[] = [];
  let at = 0;
  for (const e of edits) {
    pieces.push(text.slice(at, e.range[0]), e.text);
    at = e.range[1];
  }
  pieces.push(text.slice(at));
  return pieces.join("");
}

/** The text of a new plan note. */
export function newPlanTemplate(today: string, holidays: readonly string[]): string {
  return [
    "# Project plan",
    "",
    "| # | Task           | Start | Days | % | Resource | Notes |",
    "| --- | --- | --- | --- | --- | --- | --- |",
    "| 1 | Phase 1        |       |      |   |       |       |",
    `| 2 | Kickoff        | ${today} | 0 |   |       |       |`,
    "| 3 | Define scope   |       | 3    | 0 |       |       |",
    "| 4 | Phase 2        |       |      |   |       |       |",
    "| 5 | Implementation |       | 10   | 0 |       |       |",
    "| 6 | Go-live        |       | 0    |   |       |       |",
    "",
    "```velmor-plan",
    "version: 1",
    `start: ${today}`,
    "workdays: [mon, tue, wed, thu, fri]",
    `holidays: [${holidays.join(", ")}]`,
    "view: { zoom: week, critical: false }",
    "tree: { 1: [2, 3], 4: [5, 6] }",
    "deps: { 3: [{ on: 2, type: FS, lag: 0 }], 5: [{ on: 3, type: FS, lag: 0 }], 6: [{ on: 5, type: FS, lag: 0 }] }",
    "```",
    "",
  ].join("\n");
}
