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
 * Kahn's ordering: predecessors before their successors, ties in the given
 * order. Ids that cannot be ordered (on a cycle, or after one) form `cycle`,
 * in the given order, and also close `order`.
 */
export function dependencyOrder(ids: readonly number[], edges: Edges): { order: number[]; cycle: number[] } {
  const unique = [...new Set(ids)];
  const n = unique.length;
  const index = new Map<number, number>();
  unique.forEach((id, i) => index.set(id, i));
  const edgesOf = (id: number) => (Object.prototype.hasOwnProperty.call(edges, id) ? edges[id] : NONE_DEPS);

  // Successor lists packed into one array, each in registration order.
  const inDegree = new Int32Array(n);
  const outStart = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) {
    for (const e of edgesOf(unique[i])) {
      const p = index.get(e.on);
      if (p === undefined || p === i) continue;
      inDegree[i]++;
      outStart[p + 1]++;
    }
  }
  for (let i = 0; i < n; i++) outStart[i + 1] += outStart[i];
  const fill = outStart.slice(0, n);
  const successors = new Int32Array(outStart[n]);
  for (let i = 0; i < n; i++) {
    for (const e of edgesOf(unique[i])) {
      const p = index.get(e.on);
      if (p === undefined || p === i) continue;
      successors[fill[p]++] = i;
    }
  }

  const queue = new Int32Array(n);
  let tail = 0;
  for (let i = 0; i < n; i++) if (inDegree[i] === 0) queue[tail++] = i;
  for (let head = 0; head < tail; head++) {
    const at = queue[head];
    for (let k = outStart[at]; k < outStart[at + 1]; k++) {
      if (--inDegree[successors[k]] === 0) queue[tail++] = successors[k];
    }
  }
  const ordered = new Uint8Array(n);
  const order: number[] = [];
  for (let k = 0; k < tail; k++) {
    ordered[queue[k]] = 1;
    order.push(unique[queue[k]]);
  }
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

interface Worked {
  start: number;
  finish: number;
  rollPercent: number;
  rollDays: number;
  status: TaskStatus;
  milestone: boolean;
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

export function schedulePlan(tasks: readonly PlanTask[], config: PlanConfig, today: string = todayIso()): Schedule {
  const warnings: string[] = [];
  const rows: PlanTask[] = [];
  const byId = new Map<number, PlanTask>();
  for (const t of tasks) {
    if (byId.has(t.id)) {
      warnings.push(duplicateIdWarning(t.id));
      continue;
    }
    byId.set(t.id, t);
    rows.push(t);
  }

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
  const validDeps = new Map<number, readonly TaskDependency[]>();
  for (const t of rows) {
    const own = Object.prototype.hasOwnProperty.call(config.deps, t.id) ? config.deps[t.id] : NONE_DEPS;
    validDeps.set(
      t.id,
      own.length ? own.filter((d) => d.on !== t.id && byId.has(d.on) && !isAncestor(d.on, t.id) && !isAncestor(t.id, d.on)) : NONE_DEPS,
    );
  }
  const children = (id: number): readonly number[] => (Object.prototype.hasOwnProperty.call(config.tree, id) ? config.tree[id] : NONE);
  const isSummary = (id: number) => children(id).length > 0;

  const edges: Record<number, { on: number }[]> = {};
  for (const t of rows) {
    const list: { on: number }[] = [...validDeps.get(t.id)!];
    if (isSummary(t.id)) for (const child of children(t.id)) if (byId.has(child)) list.push({ on: child });
    edges[t.id] = list;
  }
  const { order, cycle } = dependencyOrder(
    rows.map((t) => t.id),
    edges,
  );
  if (cycle.length) warnings.push(cycleWarning(cycle));

  const worked = new Map<number, Worked>();
  for (const id of order) {
    const t = byId.get(id)!;
    if (isSummary(id)) {
      const done = children(id)
        .map((c) => worked.get(c))
        .filter((w): w is Worked => w !== undefined);
      if (!done.length) {
        const status = statusOf(0, projectStart, projectStart, todayNumber, false);
        worked.set(id, { start: projectStart, finish: projectStart, rollPercent: 0, rollDays: 0, status, milestone: false });
        continue;
      }
      const start = Math.min(...done.map((w) => w.start));
      const finish = Math.max(...done.map((w) => w.finish));
      const weights = done.map((w) => (w.milestone ? 0 : Math.max(1, calendar.count(w.start, w.finish))));
      const total = weights.reduce((a, b) => a + b, 0);
      const percent =
        total > 0
          ? done.reduce((sum, w, i) => sum + w.rollPercent * weights[i], 0) / total
          : Math.round(done.reduce((sum, w) => sum + w.rollPercent, 0) / done.length);
      worked.set(id, {
        start,
        finish,
        rollPercent: Math.round(percent),
        rollDays: Math.max(1, calendar.count(start, finish)),
        status: statusOf(percent, start, finish, todayNumber, false),
        milestone: false,
      });
      continue;
    }

    const milestone = t.days !== null && t.days <= 0;
    const duration = milestone ? 0 : (t.days ?? 1);
    const typed = t.start === null ? NaN : dayNumber(t.start);
    let start: number;
    if (!Number.isNaN(typed)) start = typed;
    else {
      const back = (day: number) => (duration <= 1 ? day : calendar.add(day, -(duration - 1)));
      let best: number | null = null;
      for (const d of validDeps.get(id)!) {
        const p = worked.get(d.on);
        if (!p) continue;
        const candidate =
          d.type === "SS"
            ? calendar.add(p.start, d.lag)
            : d.type === "FF"
              ? back(calendar.add(p.finish, d.lag))
              : d.type === "SF"
                ? back(calendar.add(p.start, d.lag))
                : calendar.add(p.finish, 1 + d.lag);
        if (best === null || candidate > best) best = candidate;
      }
      start = best ?? projectStart;
    }
    const finish = milestone ? start : calendar.finish(start, duration);
    worked.set(id, {
      start,
      finish,
      rollPercent: t.percent,
      rollDays: milestone ? 0 : Math.max(1, calendar.count(start, finish)),
      status: statusOf(t.percent, start, finish, todayNumber, milestone),
      milestone,
    });
  }

  return {
    tasks: rows.map((t) => {
      const w = worked.get(t.id)!;
      return scheduledTask(t, {
        computedStart: isoFromDay(w.start),
        computedEnd: isoFromDay(w.finish),
        rollPercent: w.rollPercent,
        rollDays: w.rollDays,
        status: w.status,
        isSummary: isSummary(t.id),
        isMilestone: w.milestone,
        depth: parentDepth(t.id, parent),
      });
    }),
    warnings,
  };
}
