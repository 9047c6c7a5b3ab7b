import { describe, expect, it } from "vitest";
import { ADD_WORKDAYS_LIMIT, addDays, NEXT_WORKDAY_LIMIT } from "./planDates";
import { badStartWarning, cycleWarning, dependencyOrder, duplicateIdWarning, hasDependencyCycle, scheduleAgain, schedulePlan, taskStatus } from "./planSchedule";
import { defaultPlanConfig, type PlanConfig, type PlanTask, type ScheduledTask, type TaskDependency } from "./planTypes";

const MONDAY = "2026-01-05";

function task(id: number, days: number | null, more: Partial<PlanTask> = {}): PlanTask {
  return { id, name: `T${id}`, start: null, days, percent: 0, resource: null, notes: null, ...more };
}

function plan(more: Partial<PlanConfig> = {}): PlanConfig {
  return { ...defaultPlanConfig(), start: MONDAY, ...more };
}

const dep = (on: number, type: TaskDependency["type"] = "FS", lag = 0): TaskDependency => ({ on, type, lag });

function byId(tasks: ScheduledTask[]): Record<number, ScheduledTask> {
  return Object.fromEntries(tasks.map((t) => [t.id, t]));
}

const span = (t: ScheduledTask) => [t.computedStart, t.computedEnd];

describe("dependencyOrder", () => {
  it("orders predecessors first, ties in the given order", () => {
    expect(dependencyOrder([1, 2, 3, 4], { 1: [dep(3)], 2: [dep(4), dep(1)] })).toEqual({ order: [3, 4, 1, 2], cycle: [] });
  });

  it("ignores self edges and unknown predecessors, and counts a repeated predecessor twice", () => {
    expect(dependencyOrder([1, 2], { 1: [dep(1), dep(9)], 2: [dep(1), dep(1)] })).toEqual({ order: [1, 2], cycle: [] });
  });

  it("puts a cycle and everything after it last, in the given order", () => {
    const edges = { 1: [dep(3)], 2: [dep(1)], 3: [dep(2)], 4: [dep(2)], 5: [] };
    expect(dependencyOrder([4, 1, 2, 3, 5], edges)).toEqual({ order: [5, 4, 1, 2, 3], cycle: [4, 1, 2, 3] });
    expect(hasDependencyCycle([4, 1, 2, 3, 5], edges)).toBe(true);
    expect(hasDependencyCycle([1, 2], { 2: [dep(1)] })).toBe(false);
  });
});

describe("taskStatus", () => {
  it.each([
    [100, "2026-01-01", "2026-01-02", true, "milestone"],
    [100, "2026-01-01", "2026-01-02", false, "done"],
    [50, "2026-01-01", "2026-01-09", false, "overdue"],
    [0, "2026-01-09", "2026-01-12", false, "lateStart"],
    [0, "2026-01-10", "2026-01-12", false, "notStarted"],
    [-5, "2026-01-11", "2026-01-12", false, "notStarted"],
    [30, "2026-01-09", "2026-01-10", false, "inProgress"],
  ])("percent %d from %s to %s (milestone %s) is %s on 2026-01-10", (percent, start, finish, milestone, status) => {
    expect(taskStatus(percent, start, finish, "2026-01-10", milestone)).toBe(status);
  });
});

describe("schedulePlan", () => {
  it.each<[string, PlanTask, TaskDependency[], [string, string], number]>([
    ["finish-to-start", task(2, 2), [dep(1)], ["2026-01-08", "2026-01-09"], 2],
    ["finish-to-start with lag 1", task(2, 2), [dep(1, "FS", 1)], ["2026-01-09", "2026-01-12"], 2],
    ["finish-to-start with lag -1 starts on the predecessor's finish", task(2, 2), [dep(1, "FS", -1)], ["2026-01-07", "2026-01-08"], 2],
    ["start-to-start", task(2, 2), [dep(1, "SS")], ["2026-01-05", "2026-01-06"], 2],
    ["start-to-start with lag 2", task(2, 1), [dep(1, "SS", 2)], ["2026-01-07", "2026-01-07"], 1],
    ["finish-to-finish finishes with the predecessor", task(2, 2), [dep(1, "FF")], ["2026-01-06", "2026-01-07"], 2],
    ["start-to-finish finishes when the predecessor starts", task(2, 3), [dep(1, "SF")], ["2026-01-01", "2026-01-05"], 3],
    ["the latest candidate wins", task(2, 1), [dep(1, "SS"), dep(1), dep(1, "SS", 1)], ["2026-01-08", "2026-01-08"], 1],
    ["a typed start wins over later predecessors", task(2, 2, { start: "2026-01-06" }), [dep(1)], ["2026-01-06", "2026-01-07"], 2],
    ["a typed Saturday start is kept", task(2, 2, { start: "2026-01-10" }), [], ["2026-01-10", "2026-01-12"], 1],
    ["empty days count as one day", task(2, null), [dep(1)], ["2026-01-08", "2026-01-08"], 1],
  ])("%s, after a 3-day task from Monday 2026-01-05", (_name, second, deps, dates, rollDays) => {
    const { tasks, warnings } = schedulePlan([task(1, 3), second], plan({ deps: { 2: deps } }), MONDAY);
    const t = byId(tasks);
    expect(span(t[1])).toEqual(["2026-01-05", "2026-01-07"]);
    expect(span(t[2])).toEqual(dates);
    expect(t[2].rollDays).toBe(rollDays);
    expect(t[2].isMilestone).toBe(false);
    expect(warnings).toEqual([]);
  });

  it("a milestone has one day, no working days and its own status whatever its percent", () => {
    const t = byId(schedulePlan([task(1, 3), task(2, 0, { percent: 100 })], plan({ deps: { 2: [dep(1)] } }), MONDAY).tasks);
    expect(t[2]).toMatchObject({ computedStart: "2026-01-08", computedEnd: "2026-01-08", rollDays: 0, status: "milestone", isMilestone: true });
  });

  it("holidays push dates on", () => {
    const t = byId(schedulePlan([task(1, 3)], plan({ holidays: ["2026-01-06", "2026-01-07"] }), MONDAY).tasks);
    expect(span(t[1])).toEqual(["2026-01-05", "2026-01-09"]);
    expect(t[1].rollDays).toBe(3);
  });

  it("without a start the plan starts on the first working day from today", () => {
    const t = byId(schedulePlan([task(1, 1)], plan({ start: "" }), "2026-01-10").tasks);
    expect(span(t[1])).toEqual(["2026-01-12", "2026-01-12"]);
  });

  it("a start that is not a date warns and uses today", () => {
    const { tasks, warnings } = schedulePlan([task(1, 1)], plan({ start: "next week" }), "2026-01-10");
    expect(warnings).toEqual([badStartWarning("next week")]);
    expect(warnings[0]).toBe('The plan\'s start "next week" is not a date, so today is used');
    expect(tasks[0].computedStart).toBe("2026-01-12");
  });

  it("skips a repeated id, keeping the first row", () => {
    const { tasks, warnings } = schedulePlan([task(1, 2), task(2, 1), task(1, 5)], plan(), MONDAY);
    expect(tasks.map((t) => [t.id, t.rollDays])).toEqual([
      [1, 2],
      [2, 1],
    ]);
    expect(warnings).toEqual([duplicateIdWarning(1)]);
    expect(warnings[0]).toBe("Skipped a row with a duplicate id: #1");
  });

  it("ignores dependencies on missing tasks, on itself, and between a summary and its descendants", () => {
    const config = plan({
      tree: { 1: [2], 2: [3] },
      deps: { 1: [dep(3)], 3: [dep(1), dep(3), dep(9)], 2: [dep(1, "SS", 4)], 4: [dep(3)] },
    });
    const t = byId(schedulePlan([task(1, null), task(2, null), task(3, 2), task(4, 1)], config, MONDAY).tasks);
    expect(span(t[3])).toEqual(["2026-01-05", "2026-01-06"]);
    expect(span(t[2])).toEqual(["2026-01-05", "2026-01-06"]);
    expect(span(t[1])).toEqual(["2026-01-05", "2026-01-06"]);
    expect(span(t[4])).toEqual(["2026-01-07", "2026-01-07"]);
  });

  it("two tasks that depend on each other: both are named, the higher one goes first", () => {
    const config = plan({ deps: { 1: [dep(2)], 2: [dep(1)] } });
    const { tasks, warnings } = schedulePlan([task(1, 2), task(2, 1)], config, MONDAY);
    expect(warnings).toEqual([cycleWarning([1, 2])]);
    expect(warnings[0]).toBe("Circular dependency found (the looping edge was dropped): #1, #2");
    const t = byId(tasks);
    expect(span(t[1])).toEqual(["2026-01-05", "2026-01-06"]);
    expect(span(t[2])).toEqual(["2026-01-07", "2026-01-07"]);
  });

  it("a summary above a child on a cycle is on the cycle too and shows at the start with 0 days", () => {
    const config = plan({ start: "2026-01-03", tree: { 1: [2] }, deps: { 2: [dep(3)], 3: [dep(2)] } });
    const { tasks, warnings } = schedulePlan([task(1, null), task(2, 2), task(3, 1)], config, MONDAY);
    expect(warnings).toEqual([cycleWarning([1, 2, 3])]);
    const t = byId(tasks);
    expect(t[1]).toMatchObject({ computedStart: MONDAY, computedEnd: MONDAY, rollDays: 0, rollPercent: 0, isSummary: true });
    expect(span(t[2])).toEqual(["2026-01-05", "2026-01-06"]);
  });

  it.each<[string, PlanTask[], number]>([
    ["a 2-day child at 100 % and a 6-day child at 0 %", [task(2, 2, { percent: 100 }), task(3, 6)], 25],
    ["a milestone child only", [task(2, 0, { percent: 40 })], 40],
    ["milestones only, mean taken to the nearest", [task(2, 0, { percent: 0 }), task(3, 0, { percent: 25 })], 13],
    ["a half goes up", [task(2, 1, { percent: 0 }), task(3, 1, { percent: 1 })], 1],
    ["milestones weigh nothing beside work", [task(2, 0, { percent: 100 }), task(3, 1, { percent: 10 })], 10],
  ])("summary roll-up: %s", (_name, children, percent) => {
    const config = plan({ tree: { 1: children.map((c) => c.id) } });
    const t = byId(schedulePlan([task(1, 5, { percent: 99 }), ...children], config, MONDAY).tasks);
    expect(t[1].rollPercent).toBe(percent);
    expect(t[1].isSummary).toBe(true);
    expect(t[1].isMilestone).toBe(false);
  });

  it("a summary spans its children and ignores its own cells and dependencies", () => {
    const config = plan({ tree: { 1: [2, 3], 2: [4, 5] }, deps: { 3: [dep(2)], 1: [dep(6)] } });
    const tasks = [task(1, 9, { start: "2026-03-01" }), task(2, null), task(4, 2, { percent: 100 }), task(5, 1, { percent: 50 }), task(3, 3), task(6, 20)];
    const t = byId(schedulePlan(tasks, config, MONDAY).tasks);
    expect(span(t[2])).toEqual(["2026-01-05", "2026-01-06"]);
    expect(t[2].rollPercent).toBe(83);
    expect(span(t[3])).toEqual(["2026-01-07", "2026-01-09"]);
    expect(span(t[1])).toEqual(["2026-01-05", "2026-01-09"]);
    // The nested summary contributes its whole-number 83 % over 2 days.
    expect(t[1].rollPercent).toBe(Math.round((83 * 2) / 5));
    expect(t[1].rollDays).toBe(5);
    expect(t[4].depth).toBe(2);
  });

  it("a child listed under two owners hangs under the later owner, and both roll it up", () => {
    const tasks = [task(7, null), task(1, null), task(5, null), task(2, 1)];
    const t = byId(schedulePlan(tasks, plan({ tree: { 7: [5], 5: [2], 1: [2] } }), MONDAY).tasks);
    expect(t[2].depth).toBe(2);
    expect(span(t[1])).toEqual(span(t[5]));
  });

  it("an outline that loops counts at most 100 levels", () => {
    const t = byId(schedulePlan([task(1, 1), task(2, 1)], plan({ tree: { 1: [2], 2: [1] } }), MONDAY).tasks);
    expect(t[1].depth).toBe(100);
  });

  it("with no working weekday every search ends at its limit, and scheduling finishes", () => {
    const tasks = [task(1, 3), task(2, 2), task(3, 0), task(4, null)];
    const config = plan({ workdays: [], deps: { 2: [dep(1)], 3: [dep(2)], 4: [dep(3, "FF", -1)] }, tree: {} });
    const t = byId(schedulePlan(tasks, config, MONDAY).tasks);
    const start = addDays(MONDAY, NEXT_WORKDAY_LIMIT);
    expect(span(t[1])).toEqual([start, addDays(start, ADD_WORKDAYS_LIMIT)]);
    expect(t[1].rollDays).toBe(1);
    expect(t[2].computedStart).toBe(addDays(start, 2 * ADD_WORKDAYS_LIMIT));
    expect(t[3].computedStart).toBe(addDays(start, 4 * ADD_WORKDAYS_LIMIT));
  });
});

describe("scheduleAgain", () => {
  const config = plan({ deps: { 2: [dep(1)] } });
  const base = [task(1, 3, { resource: "Ann" }), task(2, 2), task(3, 4)];
  const first = schedulePlan(base, config, MONDAY);

  it.each([
    ["a name typed", (t: PlanTask[]) => (t[1] = { ...t[1], name: "Write report" }), false],
    ["a resource and a note", (t: PlanTask[]) => (t[0] = { ...t[0], resource: "Bob", notes: "call" }), false],
    ["an extra column's value", (t: PlanTask[]) => (t[2] = { ...t[2], extra: { x_phase: "Beta" } }), false],
    ["nothing at all", () => undefined, false],
    ["days", (t: PlanTask[]) => (t[0] = { ...t[0], days: 5 }), true],
    ["a typed start", (t: PlanTask[]) => (t[2] = { ...t[2], start: "2026-01-20" }), true],
    ["a percentage", (t: PlanTask[]) => (t[1] = { ...t[1], percent: 50 }), true],
    ["the row order", (t: PlanTask[]) => t.reverse(), true],
    ["a row added", (t: PlanTask[]) => t.push(task(4, 1)), true],
  ])("%s: worked out again only when dates can change", (_name, change, again) => {
    const tasks = base.map((t) => ({ ...t }));
    change(tasks);
    let ran = false;
    const result = scheduleAgain({ tasks: base, schedule: first }, tasks, () => {
      ran = true;
      return schedulePlan(tasks, config, MONDAY);
    });
    expect(ran).toBe(again);
    expect(result).toEqual(schedulePlan(tasks, config, MONDAY));
    if (!again) tasks.forEach((t, i) => expect(result.tasks[i] === first.tasks[i]).toBe(sameTaskTexts(t, base[i])));
  });

  it("works it out afresh without a previous schedule or when the previous dropped a repeated id", () => {
    const twice = [task(1, 1), task(1, 2)];
    const dropped = schedulePlan(twice, config, MONDAY);
    let runs = 0;
    const run = () => (runs++, dropped);
    scheduleAgain(null, twice, run);
    scheduleAgain({ tasks: twice, schedule: dropped }, twice, run);
    expect(runs).toBe(2);
  });
});

function sameTaskTexts(a: PlanTask, b: PlanTask): boolean {
  return a.name === b.name && a.resource === b.resource && a.notes === b.notes && JSON.stringify(a.extra ?? {}) === JSON.stringify(b.extra ?? {});
}
