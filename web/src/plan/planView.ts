// What the plan view works out before drawing: the visible rows, the column
// order, and how the texts typed into cells become task changes.

import { countWorkdays, type WorkdayTest } from "./planDates";
import { hasDependencyCycle } from "./planSchedule";
import { parseDateInput, parsePredecessors } from "./planText";
import type { ExtraColumn, PlanConfig, PlanTask, ScheduledTask, TaskDependency } from "./planTypes";

export interface PlanColumn {
  key: string;
  header: string;
  menuLabel: string;
  width: number;
  minWidth: number;
}

// The date columns' defaults hold a whole date ("2026-01-05", "28 Sep 2026")
// beside their buttons: Start has two, End one.
export const PLAN_COLUMNS: readonly PlanColumn[] = [
  { key: "task", header: "Task", menuLabel: "Task", width: 200, minWidth: 90 },
  { key: "days", header: "Days", menuLabel: "Days", width: 48, minWidth: 36 },
  { key: "start", header: "Start", menuLabel: "Start", width: 128, minWidth: 70 },
  { key: "end", header: "End", menuLabel: "End", width: 112, minWidth: 70 },
  { key: "percent", header: "%", menuLabel: "%", width: 54, minWidth: 44 },
  { key: "resource", header: "Resource", menuLabel: "Resource", width: 90, minWidth: 50 },
  { key: "predecessor", header: "Pred.", menuLabel: "Predecessor", width: 72, minWidth: 70 },
  { key: "notes", header: "Notes", menuLabel: "Notes", width: 160, minWidth: 60 },
];
export const ID_COLUMN = { key: "id", header: "#", width: 56, minWidth: 54 };
export const EXTRA_WIDTH = 120;
export const EXTRA_MIN_WIDTH = 60;

const BUILT_IN = new Set(PLAN_COLUMNS.map((c) => c.key));

/** The shown columns' keys in the order the table uses (without "#"). */
export function effectiveColumnOrder(stored: readonly string[] | undefined, extras: readonly ExtraColumn[]): string[] {
  const shownExtras = extras.filter((e) => e.shown).map((e) => e.key);
  const allowed = new Set([...BUILT_IN, ...shownExtras]);
  const out: string[] = [];
  for (const k of stored ?? PLAN_COLUMNS.map((c) => c.key)) if (allowed.has(k) && !out.includes(k)) out.push(k);
  for (const c of PLAN_COLUMNS) if (!out.includes(c.key)) out.push(c.key);
  for (const k of shownExtras) if (!out.includes(k)) out.push(k);
  return out;
}

export function hiddenColumns(config: PlanConfig): Set<string> {
  return new Set((config.view.hidden ?? []).filter((k) => k !== "task"));
}

export function columnWidth(key: string, cols: Record<string, number> | undefined, extra: boolean): number {
  const base = PLAN_COLUMNS.find((c) => c.key === key);
  const min = minColumnWidth(key, extra);
  const def = key === "id" ? ID_COLUMN.width : base?.width ?? EXTRA_WIDTH;
  const stored = cols && Object.prototype.hasOwnProperty.call(cols, key) ? cols[key] : undefined;
  return Math.max(min, typeof stored === "number" && Number.isFinite(stored) ? stored : def);
}

/** The width of every column the table may show: "#", the built-in ones and the extra ones. */
export function columnWidths(config: PlanConfig, extras: readonly ExtraColumn[]): Record<string, number> {
  const cols = config.view.cols;
  const widths: Record<string, number> = { id: columnWidth("id", cols, false) };
  for (const c of PLAN_COLUMNS) widths[c.key] = columnWidth(c.key, cols, false);
  for (const e of extras) widths[e.key] = columnWidth(e.key, cols, true) || EXTRA_WIDTH;
  return widths;
}

/** The smallest width a column may be dragged to. */
export function minColumnWidth(key: string, extra: boolean): number {
  if (key === "id") return ID_COLUMN.minWidth;
  return PLAN_COLUMNS.find((c) => c.key === key)?.minWidth ?? (extra ? EXTRA_MIN_WIDTH : 40);
}

/** A column's width while its handle is dragged: the width at the press plus the pointer's travel, never below its minimum. */
export function resizedColumnWidth(key: string, extra: boolean, widthAtPress: number, dx: number): number {
  return Math.max(minColumnWidth(key, extra), Math.round(widthAtPress + dx));
}

/**
 * Where a dragged header lands: in front of the first header whose middle lies
 * right of the pointer, or after the last one.
 */
export function columnDropIndex(middles: readonly number[], x: number): number {
  const at = middles.findIndex((m) => m > x);
  return at < 0 ? middles.length : at;
}

/**
 * The column order after moving `key` to `dropIndex` among the shown columns
 * (an index into the shown columns before the move). Hidden columns keep
 * their slots, so showing one again puts it back where it was. Null when the
 * order stays as it is.
 */
export function reorderColumns(order: readonly string[], hidden: ReadonlySet<string>, key: string, dropIndex: number): string[] | null {
  const shown = order.filter((k) => !hidden.has(k));
  const from = shown.indexOf(key);
  if (from < 0) return null;
  const to = Math.max(0, Math.min(shown.length, dropIndex));
  if (to === from || to === from + 1) return null;
  const moved = shown.filter((k) => k !== key);
  moved.splice(to > from ? to - 1 : to, 0, key);
  let next = 0;
  return order.map((k) => (hidden.has(k) ? k : moved[next++]));
}

/** Rows in table order, without those under a collapsed summary. */
export function visibleRows(tasks: readonly ScheduledTask[], collapsed: readonly number[] | undefined): ScheduledTask[] {
  const closed = new Set(collapsed ?? []);
  const out: ScheduledTask[] = [];
  let hideDeeperThan: number | null = null;
  for (const t of tasks) {
    if (hideDeeperThan !== null) {
      if (t.depth > hideDeeperThan) continue;
      hideDeeperThan = null;
    }
    out.push(t);
    if (t.isSummary && closed.has(t.id)) hideDeeperThan = t.depth;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Cell edits.

export const leadingInteger = (text: string): number => {
  const m = /^\s*-?\d+/.exec(text);
  return m ? Number.parseInt(m[0], 10) : 0;
};

/** The task after a keystroke in a field that commits as it is typed. */
export function typedCell(task: PlanTask, key: "task" | "resource" | "notes" | "days" | "percent", text: string): PlanTask {
  switch (key) {
    case "task":
      return { ...task, name: text };
    case "resource":
      return { ...task, resource: text.trim() || null };
    case "notes":
      return { ...task, notes: text.trim() || null };
    case "days":
      return { ...task, days: text.trim() === "" ? null : Math.max(0, leadingInteger(text)) };
    case "percent":
      return { ...task, percent: text.trim() === "" ? 0 : Math.min(100, Math.max(0, leadingInteger(text))) };
  }
}

/** A Start field left or picked: null when the text does not read as a date. */
export function startEdit(task: PlanTask, text: string, planStart: string, today: string): PlanTask | null {
  if (text.trim() === "") return { ...task, start: null };
  const iso = parseDateInput(text, planStart, today);
  return iso === null ? null : { ...task, start: iso };
}

/** An End field left or picked: the days change so the task finishes then. */
export function endEdit(task: PlanTask, computedStart: string, text: string, planStart: string, today: string, test: WorkdayTest): PlanTask | null {
  const iso = parseDateInput(text, planStart, today);
  if (iso === null) return null;
  return { ...task, days: Math.max(1, countWorkdays(computedStart, iso, test)) };
}

export interface PredecessorResult {
  tasks: PlanTask[];
  config: PlanConfig;
  kept: TaskDependency[];
  message: string | null;
}

export function cycleUndoneMessage(id: number): string {
  return `Predecessor of #${id} would create a dependency cycle, so it was undone`;
}

export function cycleClearedMessage(id: number): string {
  return `Predecessor of #${id} cycles, and so did the previous value, so it was cleared`;
}

/** The predecessor text of one task applied to the plan. */
export function predecessorEdit(tasks: readonly PlanTask[], config: PlanConfig, id: number, text: string): PredecessorResult {
  const ids = tasks.map((t) => t.id);
  const known = new Set(ids);
  const list: TaskDependency[] = [];
  for (const d of parsePredecessors(text)) {
    if (d.on === id || !known.has(d.on)) continue;
    const at = list.findIndex((x) => x.on === d.on);
    if (at >= 0) list[at] = d;
    else list.push(d);
  }
  const previous = config.deps[id] ?? [];
  const withList = (l: TaskDependency[]) => {
    const deps: Record<number, TaskDependency[]> = { ...config.deps };
    if (l.length) deps[id] = l;
    else delete deps[id];
    return deps;
  };
  let kept = list;
  let message: string | null = null;
  if (hasDependencyCycle(ids, withList(list))) {
    if (hasDependencyCycle(ids, withList(previous))) {
      kept = [];
      message = cycleClearedMessage(id);
    } else {
      kept = previous;
      message = cycleUndoneMessage(id);
    }
  }
  const accepted = message === null;
  const next = tasks.map((t) => (t.id === id && accepted && kept.length > 0 ? { ...t, start: null } : t));
  return { tasks: next, config: { ...config, deps: withList(kept) }, kept, message };
}
