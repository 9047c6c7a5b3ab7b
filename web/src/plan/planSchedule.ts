// The scheduler: from the tasks and configuration of a plan to dated tasks.
// Dependencies give each task its earliest start, summaries roll up their
// children, and everything that could loop (dependency cycles, outline
// cycles, calendars without working days) is cut off with a warning or a
// step limit so that scheduling always finishes.

import { dayNumber, isDate, isoFromDay, todayIso, WorkCalendar } from "./planDates";
import { idKeys, type PlanConfig, type PlanTask, type ScheduledTask, type TaskDependency, type TaskStatus } from "./planTypes";

/** Parent links followed when checking whether one task contains another. */
const ANCESTOR_STEPS = 1_000;
/** Parent links counted for a task's depth. */
const DEPTH_STEPS = 100;

const NONE: readonly number[] = Object.freeze([]);
const NONE_DEPS: readonly TaskDependency[] = Object.freeze([]);

export function duplicateIdWarning(id: number): string {
  return `Skipped a row with a duplicate id: #${id}`;
}

export function cycleWarning(cycle: readonly number[]): string {
  return "Circular dependency found (the looping edge was dropped): " + cycle.map((id) => `#${id}`).join(", ");
}

export function badStartWarning(start: string): string {
  return `The plan's start "${start}" is not a date, so today is used`;
}

type Edges = Readonly<Record<number, readonly Pick<TaskDependency, "on">[]>>;

/**
 * Kahn's ordering over positions 0..n-1, where `predecessors(i)` lists the
 * positions i waits for (self and out-of-range positions ignored, a repeat
 * counted twice). Successors keep registration order, ties keep position
 * order. Returns the ordered positions and whether each one was ordered.
 */
function kahn(n: number, predecessors: (i: number) => readonly number[]): { queue: Int32Array; length: number; ordered: Uint8Array } {
  // Successor lists packed into one array, each in registration order.
  const inDegree = new Int32Array(n);
  const outStart = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) {
    for (const p of predecessors(i)) {
      if (p === i || p < 0 || p >= n) continue;
      inDegree[i]++;
      outStart[p + 1]++;
    }
  }
  for (let i = 0; i < n; i++) outStart[i + 1] += outStart[i];
  const fill = outStart.slice(0, n);
  const successors = new Int32Array(outStart[n]);
  for (let i = 0; i < n; i++) {
    for (const p of predecessors(i)) {
      if (p === i || p < 0 || p >= n) continue;
      successors[fill[p]++] = i;
    }
  }
  const queue = new Int32Array(n);
  let length = 0;
  for (let i = 0; i < n; i++) if (inDegree[i] === 0) queue[length++] = i;
  for (let head = 0; head < length; head++) {
    const at = queue[head];
    for (let k = outStart[at]; k < outStart[at + 1]; k++) {
      if (--inDegree[successors[k]] === 0) queue[length++] = successors[k];
    }
  }
  const ordered = new Uint8Array(n);
  for (let k = 0; k < length; k++) ordered[queue[k]] = 1;
  return { queue, length, ordered };
}

/**
 * Kahn's ordering: predecessors before their successors, ties in the given
 * order. Ids that cannot be ordered (on a cycle, or after one) form `cycle`,
 * in the given order, and also close `order`.
 */
export function dependencyOrder(ids: readonly number[], edges: Edges): { order: number[]; cycle: number[] } {
  const unique = [...new Set(ids)];
  const index = new Map<number, number>();
  unique.forEach((id, i) => index.set(id, i));
  const { queue, length, ordered } = kahn(unique.length, (i) => {
    const own = Object.prototype.hasOwnProperty.call(edges, unique[i]) ? edges[unique[i]] : NONE_DEPS;
    return own.map((e) => index.get(e.on) ?? -1);
  });
  const order: number[] = [];
  for (let k = 0; k < length; k++) order.push(unique[queue[k]]);
  const cycle = unique.filter((_, i) => !ordered[i]);
  return { order: order.concat(cycle), cycle };
}

export function hasDependencyCycle(ids: readonly number[], deps: Edges): boolean {
  return dependencyOrder(ids, deps).cycle.length > 0;
}

function statusOf(percent: number, start: number, finish: number, today: number, milestone: boolean): TaskStatus {
  if (milestone) return "milestone";
  if (percent >= 100) return "done";
  if (finish < today) return "overdue";
  if (percent <= 0) return start < today ? "lateStart" : "notStarted";
  return "inProgress";
}

export function taskStatus(percent: number, start: string, finish: string, today: string, milestone: boolean): TaskStatus {
  return statusOf(percent, dayNumber(start), dayNumber(finish), dayNumber(today), milestone);
}

/** Parent of each task by the outline; a task listed under two owners takes the later owner. */
export function schedulingParents(tree: PlanConfig["tree"]): Map<number, number> {
  const parent = new Map<number, number>();
  for (const owner of idKeys(tree)) for (const child of tree[owner]) parent.set(child, owner);
  return parent;
}

function parentDepth(id: number, parent: ReadonlyMap<number, number>): number {
  let depth = 0;
  for (let at = parent.get(id); at !== undefined && depth < DEPTH_STEPS; at = parent.get(at)) depth++;
  return depth;
}

type ScheduleFields = Omit<ScheduledTask, keyof PlanTask>;

/**
 * A task with its schedule. Fields are set one by one: spreading a task and
 * adding the schedule to it is many times slower in the engines, and this
 * runs for every task on every change.
 */
export function scheduledTask(t: PlanTask, s: ScheduleFields): ScheduledTask {
  const out: ScheduledTask = {
    id: t.id,
    name: t.name,
    start: t.start,
    days: t.days,
    percent: t.percent,
    resource: t.resource,
    notes: t.notes,
    computedStart: s.computedStart,
    computedEnd: s.computedEnd,
    rollPercent: s.rollPercent,
    rollDays: s.rollDays,
    status: s.status,
    isSummary: s.isSummary,
    isMilestone: s.isMilestone,
    depth: s.depth,
  };
  if (t.extra) out.extra = t.extra;
  return out;
}

export interface Schedule {
  tasks: ScheduledTask[];
  warnings: string[];
}

/**
 * The schedule of `tasks` under the configuration `previous` was worked out
 * with, reusing it when no row changed a field the dates or the status
 * depend on (typing a name, a resource or a note): the previous rows are
 * kept, the changed ones take their new texts. `run` works it out afresh.
 * Pass `previous` only when the configuration and today are unchanged.
 */
export function scheduleAgain(previous: { tasks: readonly PlanTask[]; schedule: Schedule } | null, tasks: readonly PlanTask[], run: () => Schedule): Schedule {
  const before = previous?.schedule.tasks;
  // Rows dropped for a repeated id would shift the pairing of old and new rows.
  if (!previous || !before || previous.tasks.length !== tasks.length || before.length !== tasks.length) return run();
  const out: ScheduledTask[] = new Array(tasks.length);
  for (let i = 0; i < tasks.length; i++) {
    const a = previous.tasks[i];
    const b = tasks[i];
    if (a.id !== b.id || a.start !== b.start || a.days !== b.days || a.percent !== b.percent) return run();
    out[i] = a.name === b.name && a.resource === b.resource && a.notes === b.notes && sameExtra(a.extra, b.extra) ? before[i] : scheduledTask(b, before[i]);
  }
  return { tasks: out, warnings: previous.schedule.warnings };
}

function sameExtra(a: Record<string, string> | undefined, b: Record<string, string> | undefined): boolean {
  if (a === b) return true;
  const ka = Object.keys(a ?? {});
  return ka.length === Object.keys(b ?? {}).length && ka.every((k) => a![k] === b![k]);
}

interface IndexedDependency {
  /** Row index of the predecessor. */
  at: number;
  type: TaskDependency["type"];
  lag: number;
}

export function schedulePlan(tasks: readonly PlanTask[], config: PlanConfig, today: string = todayIso()): Schedule {
  const warnings: string[] = [];
  const rows: PlanTask[] = [];
  const indexOf = new Map<number, number>();
  for (const t of tasks) {
    if (indexOf.has(t.id)) {
      warnings.push(duplicateIdWarning(t.id));
      continue;
    }
    indexOf.set(t.id, rows.length);
    rows.push(t);
  }
  const n = rows.length;

  const calendar = new WorkCalendar(config.workdays, config.holidays);
  const todayNumber = dayNumber(today);
  let startText = config.start || today;
  if (!isDate(startText)) {
    warnings.push(badStartWarning(startText));
    startText = today;
  }
  const projectStart = calendar.next(dayNumber(startText));

  const parent = schedulingParents(config.tree);
  const isAncestor = (candidate: number, of: number) => {
    for (let at = parent.get(of), steps = 0; at !== undefined && steps < ANCESTOR_STEPS; at = parent.get(at), steps++) {
      if (at === candidate) return true;
    }
    return false;
  };

  // Everything below works on row indices: valid dependencies, existing
  // children, and the ordering edges made of both.
  const summary = new Uint8Array(n);
  const children: number[][] = new Array(n);
  const deps: IndexedDependency[][] = new Array(n);
  const edges: number[][] = new Array(n);
  for (let i = 0; i < n; i++) {
    const id = rows[i].id;
    const own = Object.prototype.hasOwnProperty.call(config.deps, id) ? config.deps[id] : NONE_DEPS;
    const valid: IndexedDependency[] = [];
    for (const d of own) {
      const at = indexOf.get(d.on);
      if (at === undefined || at === i || isAncestor(d.on, id) || isAncestor(id, d.on)) continue;
      valid.push({ at, type: d.type, lag: d.lag });
    }
    deps[i] = valid;
    const listed = Object.prototype.hasOwnProperty.call(config.tree, id) ? config.tree[id] : NONE;
    summary[i] = listed.length > 0 ? 1 : 0;
    const kids: number[] = [];
    for (const child of listed) {
      const at = indexOf.get(child);
      if (at !== undefined) kids.push(at);
    }
    children[i] = kids;
    edges[i] = summary[i] ? valid.map((d) => d.at).concat(kids) : valid.map((d) => d.at);
  }
  const { queue, length, ordered } = kahn(n, (i) => edges[i]);
  const order = Array.from(queue.subarray(0, length));
  const cycle: number[] = [];
  for (let i = 0; i < n; i++) {
    if (!ordered[i]) {
      cycle.push(rows[i].id);
      order.push(i);
    }
  }
  if (cycle.length) warnings.push(cycleWarning(cycle));

  const done = new Uint8Array(n);
  const start = new Float64Array(n);
  const finish = new Float64Array(n);
  const rollPercent = new Float64Array(n);
  const rollDays = new Float64Array(n);
  const milestone = new Uint8Array(n);
  const status: TaskStatus[] = new Array(n);
  for (const i of order) {
    const t = rows[i];
    done[i] = 1;
    if (summary[i]) {
      let first = Infinity;
      let last = -Infinity;
      let weighted = 0;
      let weights = 0;
      let plain = 0;
      let count = 0;
      for (const c of children[i]) {
        if (c === i || !done[c]) continue;
        first = Math.min(first, start[c]);
        last = Math.max(last, finish[c]);
        const weight = milestone[c] ? 0 : Math.max(1, calendar.count(start[c], finish[c]));
        weighted += rollPercent[c] * weight;
        weights += weight;
        plain += rollPercent[c];
        count++;
      }
      if (!count) {
        start[i] = finish[i] = projectStart;
        rollPercent[i] = rollDays[i] = 0;
        status[i] = statusOf(0, projectStart, projectStart, todayNumber, false);
        continue;
      }
      const percent = weights > 0 ? weighted / weights : Math.round(plain / count);
      start[i] = first;
      finish[i] = last;
      rollPercent[i] = Math.round(percent);
      rollDays[i] = Math.max(1, calendar.count(first, last));
      status[i] = statusOf(percent, first, last, todayNumber, false);
      continue;
    }

    const isMilestone = t.days !== null && t.days <= 0;
    const duration = isMilestone ? 0 : (t.days ?? 1);
    const typed = t.start === null ? NaN : dayNumber(t.start);
    let begin: number;
    if (!Number.isNaN(typed)) begin = typed;
    else {
      let best: number | null = null;
      for (const d of deps[i]) {
        // Only predecessors already worked out count; a dependency that would close a loop is left out.
        if (!done[d.at] || d.at === i) continue;
        let candidate: number;
        if (d.type === "SS") candidate = calendar.add(start[d.at], d.lag);
        else if (d.type === "FF") candidate = calendar.add(finish[d.at], d.lag);
        else if (d.type === "SF") candidate = calendar.add(start[d.at], d.lag);
        else candidate = calendar.add(finish[d.at], 1 + d.lag);
        // FF and SF fix the finish; the start lies the task's length before it.
        if ((d.type === "FF" || d.type === "SF") && duration > 1) candidate = calendar.add(candidate, -(duration - 1));
        if (best === null || candidate > best) best = candidate;
      }
      begin = best ?? projectStart;
    }
    const end = isMilestone ? begin : calendar.finish(begin, duration);
    start[i] = begin;
    finish[i] = end;
    milestone[i] = isMilestone ? 1 : 0;
    rollPercent[i] = t.percent;
    rollDays[i] = isMilestone ? 0 : Math.max(1, calendar.count(begin, end));
    status[i] = statusOf(t.percent, begin, end, todayNumber, isMilestone);
  }

  return {
    tasks: rows.map((t, i) =>
      scheduledTask(t, {
        computedStart: isoFromDay(start[i]),
        computedEnd: isoFromDay(finish[i]),
        rollPercent: rollPercent[i],
        rollDays: rollDays[i],
        status: status[i],
        isSummary: summary[i] === 1,
        isMilestone: milestone[i] === 1,
        depth: parentDepth(t.id, parent),
      }),
    ),
    warnings,
  };
}
