// What the plan view's commands do, as functions over values: a plan and the
// rows selected in it go in, the plan to write and the rows to select come
// out. The view only holds the selection and hands the result on.

import { editTaskRow } from "./planRowEdit";
import { addSubtask, addTaskAfter, deleteTask, indentTask, insertTaskAbove, outdentTask, pasteRows, renumberTasks } from "./planOutline";
import { writePlanNote } from "./planNote";
import { cloneConfig, type ClipboardRow, type PlanConfig, type PlanNoteOk, type PlanState, type PlanTask, type TaskDetails } from "./planTypes";

/** A change of the rows: the new plan, and the index of the row to select afterwards (null: none; absent: the selection stays). */
export interface RowChange {
  state: PlanState;
  select?: number | null;
}

export interface RowChangeResult {
  state: PlanState;
  /** The selection afterwards; absent when it stays as it was. */
  selection?: number[];
  /** Where a Shift+press extends the selection from; absent when it stays. */
  anchor?: number | null;
}

/**
 * Applies a change of the rows and numbers the rows 1, 2, .. again, so the
 * row to select is named by its new id.
 */
export function applyRowChange(before: PlanState, change: (s: PlanState) => RowChange): RowChangeResult {
  const { state, select } = change(before);
  const renumbered = renumberTasks(state);
  if (select === undefined) return { state: renumbered };
  if (select === null) return { state: renumbered, selection: [] };
  const id = renumbered.tasks[select]?.id;
  return { state: renumbered, selection: id === undefined ? [] : [id], anchor: id ?? null };
}

/** The selected ids in table order. */
export function selectedInOrder(tasks: readonly PlanTask[], selection: readonly number[]): number[] {
  return tasks.filter((t) => selection.includes(t.id)).map((t) => t.id);
}

/** The selected row lowest in the table, the one new rows go below. */
export function lastSelected(tasks: readonly PlanTask[], selection: readonly number[]): number | null {
  const ids = selectedInOrder(tasks, selection);
  return ids.length ? ids[ids.length - 1] : null;
}

function newRowIndex(before: readonly PlanTask[], after: readonly PlanTask[]): number {
  const old = new Set(before.map((t) => t.id));
  return after.findIndex((t) => !old.has(t.id));
}

const selectingNew = (s: PlanState, n: PlanState): RowChange => ({ state: n, select: newRowIndex(s.tasks, n.tasks) });

/** The changes behind the toolbar's and the row menu's commands. */
export const rowChanges = {
  addAfter: (after: number | null) => (s: PlanState) => selectingNew(s, addTaskAfter(s, after)),
  insertAbove: (id: number) => (s: PlanState) => selectingNew(s, insertTaskAbove(s, id)),
  /** A new first child, with its parent opened so that it shows. */
  subtask: (id: number) => (s: PlanState) => {
    const n = addSubtask(s, id);
    if (n.config.view.collapsed) {
      const list = n.config.view.collapsed.filter((c) => c !== id);
      if (list.length) n.config.view.collapsed = list;
      else delete n.config.view.collapsed;
    }
    return selectingNew(s, n);
  },
  /** The selected ids in table order, here and below. */
  indent: (ids: readonly number[]) => (s: PlanState) => ({ state: ids.reduce((st, id) => indentTask(st, id), s) }),
  outdent: (ids: readonly number[]) => (s: PlanState) => ({ state: [...ids].reverse().reduce((st, id) => outdentTask(st, id), s) }),
  paste: (after: number | null, rows: readonly ClipboardRow[]) => (s: PlanState) => {
    const { state, insertAt } = pasteRows(s, after, rows);
    return { state, select: insertAt };
  },
  remove: (ids: readonly number[]) => (s: PlanState) => ({ state: [...ids].reverse().reduce((st, id) => deleteTask(st, id), s), select: null }),
};

/** The selection and anchor after a press on a row: Shift extends from the anchor, Ctrl adds or takes away, a plain press selects the row alone. */
export function pressRow(
  ids: readonly number[],
  selection: readonly number[],
  anchor: number | null,
  id: number,
  mods: { shift: boolean; ctrl: boolean },
): { selection: readonly number[]; anchor: number | null } {
  if (mods.shift && anchor !== null) {
    const a = ids.indexOf(anchor);
    const b = ids.indexOf(id);
    return { selection: a >= 0 && b >= 0 ? ids.slice(Math.min(a, b), Math.max(a, b) + 1) : selection, anchor };
  }
  if (mods.ctrl) return { selection: selection.includes(id) ? selection.filter((x) => x !== id) : [...selection, id], anchor: id };
  return { selection: selection.length === 1 && selection[0] === id ? selection : [id], anchor: id };
}

/** The rows given the highlight `name`, or none for null. */
export function highlighted(config: PlanConfig, ids: readonly number[], name: string | null): PlanConfig {
  const cfg = cloneConfig(config);
  const colors = { ...(cfg.view.colors ?? {}) };
  for (const id of ids) {
    if (name) colors[id] = name;
    else delete colors[id];
  }
  if (Object.keys(colors).length) cfg.view.colors = colors;
  else delete cfg.view.colors;
  return cfg;
}

/** A view list (collapsed rows, hidden columns) with `item` added or taken away; absent when it ends up empty. */
export function toggledIn<T>(list: readonly T[] | undefined, item: T): T[] | undefined {
  const set = new Set(list ?? []);
  if (set.has(item)) set.delete(item);
  else set.add(item);
  return set.size ? [...set] : undefined;
}

/** The details after one task's texts were edited; null when nothing changed. All four empty take the task's entry away. */
export function detailsAfter(details: Readonly<Record<number, TaskDetails>>, id: number, d: TaskDetails, current: TaskDetails): Record<number, TaskDetails> | null {
  if (d.description === current.description && d.output === current.output && d.acceptance === current.acceptance && d.risk === current.risk) return null;
  const next = { ...details };
  if (!d.description && !d.output && !d.acceptance && !d.risk) delete next[id];
  else next[id] = d;
  return next;
}

/** The tasks with one of them changed; null when `change` leaves it as it was (returns null) or no task has the id. */
export function withTaskChanged(tasks: readonly PlanTask[], id: number, change: (t: PlanTask) => PlanTask | null): PlanTask[] | null {
  let changed = false;
  const next = tasks.map((t) => {
    if (t.id !== id) return t;
    const n = change(t);
    if (n === null) return t;
    changed = true;
    return n;
  });
  return changed ? next : null;
}

/**
 * The note's text with the plan changed. A plan without a start takes
 * today's. A change of cells alone is written as that row alone, and comes
 * with its reading, which the view keeps for its next render.
 */
export function writtenNote(
  content: string,
  parsed: PlanNoteOk,
  today: string,
  tasks: readonly PlanTask[],
  config?: PlanConfig,
  details?: Record<number, TaskDetails>,
): { text: string; reading: PlanNoteOk | null } {
  let cfg = config ?? parsed.config;
  if (!cfg.start) cfg = { ...cfg, start: today };
  const row = cfg === parsed.config && details === undefined ? editTaskRow(content, parsed, tasks, today) : null;
  if (row) return { text: row.text, reading: row.parsed };
  return { text: writePlanNote(content, parsed, tasks, cfg, details), reading: null };
}

/** "1 row", "3 rows". */
export function countOf(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}
