// A change to one task of a plan note, written without rewriting the note.
// Typing into a cell changes one row, yet the full writer rebuilds the whole
// table and the plan block, and the view then reads the whole note again: on
// a large plan that is most of a key's time. The full writer's table is a
// function of the tasks alone (cells padded to the widest cell of each
// column), so while the note's table is known to be that function's output,
// a change to one task is one replaced line (or, when a column's width
// changes, a new table), and the reading of the result is the old one with
// that row read again and the later regions moved. Whatever this cannot
// show to be the same answers null, and the caller takes the full writer.

import { writePlanBlock } from "./planBlock";
import {
  MIN_COLUMN_WIDTH,
  headerCells,
  parseTaskTable,
  separatorLine,
  tableLine,
  taskCells,
  writtenExtraColumns,
} from "./taskTable";
import type { ExtraColumn, PlanConfig, PlanNoteOk, PlanTask, TextRange } from "./planTypes";

export interface RowEdit {
  text: string;
  parsed: PlanNoteOk;
}

/**
 * What is known of a reading's table: the note text it belongs to, the
 * widths its lines are padded to, and how many cells of each length each
 * column holds when the read tasks are written. Every line but `loose` is
 * the written line of its read task at `widths`; `loose` (or -1) is the row
 * last written from a value that reads back differently, such as a name
 * typed with a trailing space, which the reader trims.
 */
interface TableModel {
  text: string;
  extras: readonly ExtraColumn[];
  widths: number[];
  lengths: number[][];
  loose: number;
}

const models = new WeakMap<PlanNoteOk, TableModel | null>();

/** The plan block as the full writer writes it, once per configuration object. */
const blockTexts = new WeakMap<PlanConfig, string>();
function writtenBlock(config: PlanConfig): string {
  let s = blockTexts.get(config);
  if (s === undefined) {
    s = "```velmor-plan\n" + writePlanBlock(config).join("\n") + "\n```";
    blockTexts.set(config, s);
  }
  return s;
}

function count(lengths: number[][], cells: readonly string[], by: number): void {
  for (let c = 0; c < cells.length; c++) {
    const column = lengths[c];
    const n = cells[c].length;
    while (column.length <= n) column.push(0);
    column[n] += by;
  }
}

function widest(column: readonly number[]): number {
  for (let n = column.length - 1; n > MIN_COLUMN_WIDTH; n--) if (column[n] > 0) return n;
  return MIN_COLUMN_WIDTH;
}

/** The text of a range; a slice compares far faster than `startsWith` at an offset of a text built by joining. */
const textOf = (text: string, [from, to]: TextRange) => text.slice(from, to);

/**
 * The model of a fresh reading: its plan block and table must be exactly
 * what the full writer makes of its configuration and tasks. A reading made
 * from it by a row edit keeps the same block, so the check holds for it too.
 */
function modelOf(text: string, parsed: PlanNoteOk): TableModel | null {
  const { tableRange, blockRange, notesRange, config } = parsed;
  if (overlaps(tableRange!, blockRange) || (notesRange && (overlaps(tableRange!, notesRange) || overlaps(blockRange, notesRange)))) return null;
  if (textOf(text, blockRange) !== writtenBlock(config)) return null;
  if (notesRange && !textOf(text, notesRange).startsWith("```velmor-plan-notes")) return null;
  const range = tableRange!;
  const extras = writtenExtraColumns(parsed.tasks, parsed.extraColumns);
  const header = headerCells(extras);
  const lengths = header.map(() => [] as number[]);
  count(lengths, header, 1);
  const rows = parsed.tasks.map((t) => taskCells(t, parsed.config.dateFormat, extras));
  for (const cells of rows) count(lengths, cells, 1);
  const widths = lengths.map(widest);
  const lines = [tableLine(header, widths), separatorLine(widths)];
  for (const cells of rows) lines.push(tableLine(cells, widths));
  const table = lines.join("\n");
  if (textOf(text, range) !== table) return null;
  return { text, extras, widths, lengths, loose: -1 };
}

function model(text: string, parsed: PlanNoteOk): TableModel | null {
  let m = models.get(parsed);
  if (m === undefined) {
    m = modelOf(text, parsed);
    models.set(parsed, m);
  }
  return m && m.text === text ? m : null;
}

function overlaps(a: TextRange, b: TextRange): boolean {
  return a[0] < b[1] && b[0] < a[1];
}

function readRow(header: string, separator: string, line: string, config: PlanConfig, today: string) {
  const warnings: string[] = [];
  const read = parseTaskTable([header, separator, line], config, warnings, today);
  return { read, warnings };
}

const sameCells = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The note with `tasks` written in, where `tasks` is `parsed.tasks` with one
 * task replaced (every other element the same object), and its reading: both
 * exactly what `writePlanNote(text, parsed, tasks, parsed.config)` and reading
 * its result give. Null where that cannot be shown cheaply.
 */
export function editTaskRow(text: string, parsed: PlanNoteOk, tasks: readonly PlanTask[], today: string): RowEdit | null {
  const { tableRange, blockRange, notesRange, config } = parsed;
  if (!tableRange || tasks.length !== parsed.tasks.length) return null;
  let at = -1;
  for (let i = 0; i < tasks.length; i++) {
    if (tasks[i] === parsed.tasks[i]) continue;
    if (at >= 0) return null;
    at = i;
  }
  if (at < 0) return null;
  const before = parsed.tasks[at];
  const after = tasks[at];
  // Extra columns are read-only here; a change to them may change which columns are written.
  if (before.id !== after.id || before.extra !== after.extra) return null;
  const m = model(text, parsed);
  if (!m || (m.loose !== -1 && m.loose !== at)) return null;

  // The widths the full writer pads to: the edited row's read cells out, its new cells in.
  const oldCells = taskCells(before, config.dateFormat, m.extras);
  const newCells = taskCells(after, config.dateFormat, m.extras);
  const lengths = m.lengths.map((column) => column.slice());
  count(lengths, oldCells, -1);
  count(lengths, newCells, 1);
  const widths = lengths.map(widest);
  const sameWidths = widths.every((w, i) => w === m.widths[i]);

  const [tableStart, tableEnd] = tableRange;
  // Lines are found in the table's own text: searching a note built by joining pieces is slow.
  const table = textOf(text, tableRange);
  const headerEnd = table.indexOf("\n");
  const separatorEnd = table.indexOf("\n", headerEnd + 1);
  let rowStart = separatorEnd + 1;
  for (let i = 0; i < at; i++) rowStart = table.indexOf("\n", rowStart) + 1;
  let rowEnd = table.indexOf("\n", rowStart);
  if (rowEnd < 0) rowEnd = table.length;
  const oldLine = table.slice(rowStart, rowEnd);
  let from: number;
  let to: number;
  let insert: string;
  let header: string;
  let separator: string;
  let line: string;
  if (sameWidths) {
    from = tableStart + rowStart;
    to = tableStart + rowEnd;
    header = table.slice(0, headerEnd);
    separator = table.slice(headerEnd + 1, separatorEnd);
    line = insert = tableLine(newCells, widths);
  } else {
    // Every line is padded anew; the other rows are written from their read tasks, as the full writer does.
    header = tableLine(headerCells(m.extras), widths);
    separator = separatorLine(widths);
    const lines = [header, separator];
    for (let i = 0; i < tasks.length; i++) lines.push(tableLine(i === at ? newCells : taskCells(tasks[i], config.dateFormat, m.extras), widths));
    line = lines[at + 2];
    insert = lines.join("\n");
    [from, to] = tableRange;
  }

  // The row read back as the full reading reads it, with the same warnings and columns.
  const was = readRow(header, separator, oldLine, config, today);
  const now = readRow(header, separator, line, config, today);
  if ("error" in was.read || "error" in now.read || now.read.tasks.length !== 1) return null;
  if (was.warnings.length !== now.warnings.length || was.warnings.some((w, i) => w !== now.warnings[i])) return null;
  if (JSON.stringify(now.read.extraColumns) !== JSON.stringify(parsed.extraColumns)) return null;
  const reread = now.read.tasks[0];
  if (reread.id !== before.id) return null;

  const out = text.slice(0, from) + insert + text.slice(to);
  const delta = insert.length - (to - from);
  const shift = (r: TextRange): TextRange => (r[0] >= tableEnd ? [r[0] + delta, r[1] + delta] : r);
  const readTasks = parsed.tasks.slice();
  readTasks[at] = reread;
  const next: PlanNoteOk = {
    ...parsed,
    tasks: readTasks,
    tableRange: [tableStart, tableEnd + delta],
    blockRange: shift(blockRange),
    notesRange: notesRange && shift(notesRange),
  };
  const readCells = taskCells(reread, config.dateFormat, m.extras);
  count(lengths, newCells, -1);
  count(lengths, readCells, 1);
  models.set(next, { text: out, extras: m.extras, widths, lengths, loose: sameCells(readCells, newCells) ? -1 : at });
  return { text: out, parsed: next };
}
