// The task table: one Markdown table row per task. Known columns are found
// by name, in any order; every other column is kept and written back so a
// plan never loses what the user added. Writing always uses the fixed column
// order with padded cells.

import { formatPlanDate, parseDateInput } from "./planText";
import type { DateFormat, ExtraColumn, PlanConfig, PlanTask } from "./planTypes";

export const NO_TASK_COLUMN = 'the task table has no "Task" column';

const RESERVED = new Set(["#", "task", "start", "days", "%", "resource", "owner", "notes", "end", "pred", "pred.", "predecessor", "predecessors"]);

/** Cells of one table line; "\|" stands for a "|" inside a cell. */
export function splitTableRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|")) s = s.slice(0, -1);
  const cells: string[] = [];
  let from = 0;
  let escaped = false;
  for (let i = s.indexOf("|"); i >= 0; i = s.indexOf("|", i + 1)) {
    if (i > 0 && s.charCodeAt(i - 1) === 92 /* \ */) {
      escaped = true;
      continue;
    }
    const cell = s.slice(from, i);
    cells.push((escaped ? cell.replace(/\\\|/g, "|") : cell).trim());
    from = i + 1;
    escaped = false;
  }
  const last = s.slice(from);
  cells.push((escaped ? last.replace(/\\\|/g, "|") : last).trim());
  return cells;
}

/** Like encodeURIComponent, but a lone surrogate cannot make it throw. */
function encodeKey(name: string): string {
  let out = "";
  for (const ch of name) {
    if (/^[A-Za-z0-9\-_.!~*'()]$/.test(ch)) out += ch;
    else for (const b of new TextEncoder().encode(ch)) out += "%" + b.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

export function extraColumnKey(name: string, shown: boolean, index: number): string {
  return shown ? "x_" + encodeKey(name) : "xi_" + index;
}

function leadingInteger(cell: string): number | null {
  const m = /^\s*([+-]?)(\d+)/.exec(cell);
  return m ? Number(m[2]) * (m[1] === "-" ? -1 : 1) : null;
}

const quoted = (names: string[]) => names.map((n) => `"${n}"`).join(", ");

export type TaskTableResult = { tasks: PlanTask[]; extraColumns: ExtraColumn[] } | { error: string };

/**
 * Reads the table's lines (header, separator, rows). Warnings are appended in
 * reading order: column warnings first, then those of each row.
 */
export function parseTaskTable(lines: readonly string[], config: PlanConfig, warnings: string[], today: string): TaskTableResult {
  const header = splitTableRow(lines[0] ?? "");
  const lower = header.map((h) => h.toLowerCase());
  const first = (name: string) => {
    const i = lower.indexOf(name);
    return i < 0 ? null : i;
  };
  const col = {
    id: first("#"),
    name: first("task"),
    start: first("start"),
    days: first("days"),
    percent: first("%"),
    resource: first("resource") ?? first("owner"),
    notes: first("notes"),
  };
  if (col.name === null) {
    const named = header.filter((h) => h !== "");
    return { error: NO_TASK_COLUMN + (named.length ? ` (its header row reads ${quoted(named)})` : "") };
  }

  const rows = lines.slice(2).filter((l) => l.trim() !== "").map(splitTableRow);
  const known = new Set(Object.values(col).filter((i): i is number => i !== null));
  const extras: { column: ExtraColumn; index: number }[] = [];
  const shownNames = new Set<string>();
  for (let i = 0; i < header.length; i++) {
    if (known.has(i)) continue;
    const name = header[i];
    if (name === "" && !rows.some((r) => (r[i] ?? "") !== "")) continue;
    const reason =
      name === ""
        ? "it has no name"
        : RESERVED.has(lower[i])
          ? "Velmor already has a column by that name"
          : shownNames.has(lower[i])
            ? "another column has the same name"
            : null;
    if (reason === null) shownNames.add(lower[i]);
    else {
      warnings.push(
        name === ""
          ? `A column is kept but not shown, because ${reason}. Rename it in Source to see it here`
          : `Column "${name}" is kept but not shown, because ${reason}. Rename it in Source to see it here`,
      );
    }
    extras.push({ column: { key: extraColumnKey(name, reason === null, i), name, shown: reason === null }, index: i });
  }

  const shown = extras.filter((e) => e.column.shown).map((e) => e.column.name);
  const missing = [col.start === null ? '"Start"' : null, col.days === null ? '"Days"' : null].filter((m): m is string => m !== null);
  if (missing.length && shown.length) {
    const both = missing.length > 1;
    const what = missing.join(" or ");
    warnings.push(
      `The table has no ${what} column, so ${both ? "they are" : "it is"} worked out automatically. ` +
        `${quoted(shown)} ${shown.length > 1 ? "are" : "is"} shown as read-only instead. If one of those is meant to be ${what}, rename it in Source`,
    );
  }

  const tasks: PlanTask[] = [];
  let nextFree = 1;
  for (const cells of rows) {
    const cell = (i: number | null) => (i === null ? "" : (cells[i] ?? ""));
    const idCell = cell(col.id);
    const typed = /^\d+$/.test(idCell) ? Number(idCell) : NaN;
    // A number too large to hold exactly would collide with its neighbours.
    const id = Number.isSafeInteger(typed) ? typed : nextFree;
    nextFree = Math.max(nextFree, id) + 1;

    const startCell = cell(col.start);
    let start: string | null = null;
    if (startCell) {
      start = parseDateInput(startCell, config.start, today);
      if (start === null) warnings.push(`Unreadable date: "${startCell}" (#${id})`);
    }
    const daysCell = cell(col.days);
    let days: number | null = null;
    if (daysCell) {
      const n = leadingInteger(daysCell);
      if (n === null) warnings.push(`Unreadable Days value: "${daysCell}" (#${id})`);
      days = Math.max(0, n ?? 0);
    }
    const percentCell = cell(col.percent);
    const percent = percentCell ? Math.min(100, Math.max(0, leadingInteger(percentCell) ?? 0)) : 0;

    const task: PlanTask = {
      id,
      name: cell(col.name),
      start,
      days,
      percent,
      resource: cell(col.resource) || null,
      notes: cell(col.notes) || null,
    };
    for (const { column, index } of extras) {
      const v = cells[index] ?? "";
      if (v) (task.extra ??= {})[column.key] = v;
    }
    tasks.push(task);
  }
  return { tasks, extraColumns: extras.map((e) => e.column) };
}

/** A cell's text: "|" escaped, and a line break (which would end the table) as a space. */
function cellText(text: string): string {
  if (text.indexOf("|") < 0 && text.indexOf("\n") < 0 && text.indexOf("\r") < 0) return text;
  return text.replace(/\r\n|[\r\n]/g, " ").replace(/\|/g, "\\|");
}

const extraValue = (t: PlanTask, c: ExtraColumn) => (t.extra && Object.prototype.hasOwnProperty.call(t.extra, c.key) ? t.extra[c.key] : "");

/**
 * The extra columns a written table holds. Reading drops a nameless column
 * without data; dropping it here already keeps a written table the same when
 * it is read and written again.
 */
export function writtenExtraColumns(tasks: readonly PlanTask[], extraColumns: readonly ExtraColumn[]): readonly ExtraColumn[] {
  return extraColumns.filter((c) => c.name !== "" || tasks.some((t) => extraValue(t, c).trim() !== ""));
}

/** One task's cells as written, unpadded; `extraColumns` as `writtenExtraColumns` gives them. */
export function taskCells(t: PlanTask, dateFormat: DateFormat, extraColumns: readonly ExtraColumn[]): string[] {
  const cells = [
    String(t.id),
    cellText(t.name),
    t.start ? cellText(formatPlanDate(t.start, dateFormat)) : "",
    t.days === null ? "" : String(t.days),
    t.percent ? String(t.percent) : "",
    t.resource === null ? "" : cellText(t.resource),
    t.notes === null ? "" : cellText(t.notes),
  ];
  for (const c of extraColumns) cells.push(cellText(extraValue(t, c)));
  return cells;
}

/** A table line of cells padded to the column widths. */
export function tableLine(cells: readonly string[], widths: readonly number[]): string {
  let out = "| " + cells[0].padEnd(widths[0]);
  for (let i = 1; i < widths.length; i++) out += " | " + cells[i].padEnd(widths[i]);
  return out + " |";
}

/** The header's cells, unpadded; `extraColumns` as `writtenExtraColumns` gives them. */
export function headerCells(extraColumns: readonly ExtraColumn[]): string[] {
  return ["#", "Task", "Start", "Days", "%", "Resource", "Notes", ...extraColumns.map((c) => c.name)].map(cellText);
}

/** Every column is at least this wide. */
export const MIN_COLUMN_WIDTH = 3;

/** The separator line under a header of these widths. */
export function separatorLine(widths: readonly number[]): string {
  return "| " + widths.map((w) => "-".repeat(w)).join(" | ") + " |";
}

export function writeTaskTable(tasks: readonly PlanTask[], dateFormat: DateFormat, extraColumns: readonly ExtraColumn[]): string {
  const extras = writtenExtraColumns(tasks, extraColumns);
  const header = headerCells(extras);
  const columns = header.length;
  const widths = header.map((h) => Math.max(MIN_COLUMN_WIDTH, h.length));
  // One pass fills the cells and measures the columns; a second pads them.
  const rows: string[][] = new Array(tasks.length);
  for (let r = 0; r < tasks.length; r++) {
    const cells = taskCells(tasks[r], dateFormat, extras);
    for (let i = 0; i < columns; i++) if (cells[i].length > widths[i]) widths[i] = cells[i].length;
    rows[r] = cells;
  }
  const lines = [tableLine(header, widths), separatorLine(widths)];
  for (const cells of rows) lines.push(tableLine(cells, widths));
  return lines.join("\n");
}
