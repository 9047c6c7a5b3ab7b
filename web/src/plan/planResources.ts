// The Resources view's data: scheduled tasks grouped by the people named in
// their Resource cells, with double bookings marked. Rows carry fresh
// negative ids so the chart can draw them beside real tasks without clashes.

import { dayNumber } from "./planDates";
import { scheduledTask, schedulingParents } from "./planSchedule";
import type { PlanConfig, ScheduledTask } from "./planTypes";

export const UNASSIGNED = "(Unassigned)";

export interface ResourceGroup {
  name: string;
  tasks: ScheduledTask[];
  /** Sum of the tasks' working days; milestones count 0. */
  days: number;
  count: number;
  conflict: boolean;
}

/** An overlap of two bookings of one person, both days included. */
export interface ConflictRange {
  start: string;
  end: string;
}

export interface ResourceRow {
  /** -1, -2, .. in row order. */
  id: number;
  kind: "group" | "task";
  group: string;
  /** The group name, or the task name with its milestone mark and parent. */
  label: string;
  /** Group rows: "<days>d · <count>", with " · ⚠" when a booking overlaps. */
  meta: string;
  /** Drawn as is: a summary bar for a group, the task at depth 1 for a task row. */
  task: ScheduledTask;
  /** Id of the plan task a task row stands for. */
  taskId: number | null;
  conflicts: ConflictRange[];
}

export interface ResourceView {
  groups: ResourceGroup[];
  rows: ResourceRow[];
}

/** Names of a Resource cell: split at commas, trimmed, empty and repeated names dropped. */
export function resourceNames(resource: string | null): string[] {
  return [...new Set((resource ?? "").split(",").map((n) => n.trim()).filter(Boolean))];
}

export function groupByResource(
  tasks: readonly ScheduledTask[],
  config: PlanConfig,
  compareNames: (a: string, b: string) => number = new Intl.Collator().compare,
): ResourceView {
  const nameOf = new Map(tasks.map((t) => [t.id, t.name]));
  const parent = schedulingParents(config.tree);

  const members = new Map<string, ScheduledTask[]>();
  for (const t of tasks) {
    if (t.isSummary) continue;
    const names = resourceNames(t.resource);
    for (const name of names.length ? names : [UNASSIGNED]) {
      const list = members.get(name);
      if (list) list.push(t);
      else members.set(name, [t]);
    }
  }
  const names = [...members.keys()].sort((a, b) =>
    a === UNASSIGNED ? (b === UNASSIGNED ? 0 : 1) : b === UNASSIGNED ? -1 : compareNames(a, b),
  );

  const groups: ResourceGroup[] = [];
  const rows: ResourceRow[] = [];
  let nextId = -1;
  for (const name of names) {
    const list = members
      .get(name)!
      .map((t) => ({ t, start: dayNumber(t.computedStart), finish: dayNumber(t.computedEnd) }))
      .sort((a, b) => a.start - b.start);
    const conflicts: ConflictRange[][] = list.map(() => []);
    // Sorted by start, a task can only overlap those after it that start by its finish.
    for (let i = 0; i < list.length; i++) {
      if (list[i].t.isMilestone) continue;
      for (let j = i + 1; j < list.length && list[j].start <= list[i].finish; j++) {
        if (list[j].t.isMilestone) continue;
        const overlap = {
          start: list[j].t.computedStart,
          end: list[i].finish <= list[j].finish ? list[i].t.computedEnd : list[j].t.computedEnd,
        };
        conflicts[i].push(overlap);
        conflicts[j].push({ ...overlap });
      }
    }
    const conflict = conflicts.some((c) => c.length > 0);
    const days = list.reduce((sum, e) => sum + (e.t.isMilestone ? 0 : e.t.rollDays), 0);
    const groupTasks = list.map((e) => e.t);
    groups.push({ name, tasks: groupTasks, days, count: list.length, conflict });

    const first = list.reduce((m, e) => (e.start < m.start ? e : m), list[0]);
    const last = list.reduce((m, e) => (e.finish > m.finish ? e : m), list[0]);
    rows.push({
      id: nextId--,
      kind: "group",
      group: name,
      label: name,
      meta: `${days}d · ${list.length}` + (conflict ? " · ⚠" : ""),
      task: {
        id: nextId + 1,
        name,
        start: null,
        days: null,
        percent: 0,
        resource: null,
        notes: null,
        computedStart: first.t.computedStart,
        computedEnd: last.t.computedEnd,
        rollPercent: 0,
        rollDays: days,
        status: "notStarted",
        isSummary: true,
        isMilestone: false,
        depth: 0,
      },
      taskId: null,
      conflicts: [],
    });
    list.forEach((e, i) => {
      const owner = parent.get(e.t.id);
      const parentName = owner === undefined ? "" : (nameOf.get(owner) ?? "");
      const label = (parentName ? `${parentName} › ` : "") + (e.t.isMilestone ? "◆ " : "") + e.t.name;
      const id = nextId--;
      const task = scheduledTask(e.t, e.t);
      task.id = id;
      task.depth = 1;
      rows.push({ id, kind: "task", group: name, label, meta: "", task, taskId: e.t.id, conflicts: conflicts[i] });
    });
  }
  return { groups, rows };
}
