import { describe, expect, it } from "vitest";
import { groupByResource, resourceNames, UNASSIGNED } from "./planResources";
import { schedulePlan } from "./planSchedule";
import { defaultPlanConfig, type PlanConfig, type PlanTask } from "./planTypes";

const compare = new Intl.Collator("en").compare;

function task(id: number, name: string, resource: string | null, more: Partial<PlanTask> = {}): PlanTask {
  return { id, name, start: null, days: 1, percent: 0, resource, notes: null, ...more };
}

function view(tasks: PlanTask[], more: Partial<PlanConfig> = {}) {
  const config = { ...defaultPlanConfig(), start: "2026-01-05", ...more };
  return groupByResource(schedulePlan(tasks, config, "2026-01-05").tasks, config, compare);
}

describe("groupByResource", () => {
  it.each([
    ["Ann, Bo", ["Ann", "Bo"]],
    [" Ann ,, Bo , ", ["Ann", "Bo"]],
    ["Ann, Ann", ["Ann"]],
    [" , ", []],
    [null, []],
  ])("names of %j", (text, names) => {
    expect(resourceNames(text)).toEqual(names);
  });

  it("lists a task under each of its people, sorts groups by name and puts the unassigned last", () => {
    const { groups } = view([
      task(1, "Build", "Émile, bo"),
      task(2, "Phase", null),
      task(3, "Write", null),
      task(4, "Test", "Ann"),
      task(5, "Ship", "Zed", { days: 0 }),
    ], { tree: { 2: [3] } });
    expect(groups.map((g) => [g.name, g.tasks.map((t) => t.id)])).toEqual([
      ["Ann", [4]],
      ["bo", [1]],
      ["Émile", [1]],
      ["Zed", [5]],
      [UNASSIGNED, [3]],
    ]);
    expect(UNASSIGNED).toBe("(Unassigned)");
  });

  it("orders a group by start and keeps table order for equal starts", () => {
    const { groups } = view([
      task(1, "Late", "Ann", { start: "2026-01-09" }),
      task(2, "Early", "Ann", { start: "2026-01-05" }),
      task(3, "Also early", "Ann", { start: "2026-01-05" }),
    ]);
    expect(groups[0].tasks.map((t) => t.id)).toEqual([2, 3, 1]);
  });

  it("marks every overlapping pair on both rows, weekends included, but never milestones", () => {
    const { groups, rows } = view([
      task(1, "A", "Ann", { start: "2026-01-05", days: 3 }),
      task(2, "B", "Ann", { start: "2026-01-07", days: 2 }),
      task(3, "C", "Ann", { start: "2026-01-06", days: 1 }),
      task(4, "Sat", "Bo", { start: "2026-01-09", days: 2 }),
      task(5, "Sun", "Bo", { start: "2026-01-11", days: 1 }),
      task(6, "M1", "Cy", { start: "2026-01-05", days: 0 }),
      task(7, "M2", "Cy", { start: "2026-01-05", days: 0 }),
      task(8, "Work", "Cy", { start: "2026-01-05", days: 1 }),
    ]);
    const conflicts = Object.fromEntries(rows.filter((r) => r.kind === "task").map((r) => [`${r.group}:${r.taskId}`, r.conflicts]));
    expect(conflicts["Ann:1"]).toEqual([
      { start: "2026-01-06", end: "2026-01-06" },
      { start: "2026-01-07", end: "2026-01-07" },
    ]);
    expect(conflicts["Ann:3"]).toEqual([{ start: "2026-01-06", end: "2026-01-06" }]);
    expect(conflicts["Ann:2"]).toEqual([{ start: "2026-01-07", end: "2026-01-07" }]);
    // Friday to Monday and a Sunday task overlap on the Sunday only.
    expect(conflicts["Bo:4"]).toEqual([{ start: "2026-01-11", end: "2026-01-11" }]);
    expect(conflicts["Bo:5"]).toEqual([{ start: "2026-01-11", end: "2026-01-11" }]);
    expect(conflicts["Cy:6"]).toEqual([]);
    expect(conflicts["Cy:7"]).toEqual([]);
    expect(conflicts["Cy:8"]).toEqual([]);
    expect(groups.map((g) => [g.name, g.conflict, g.days, g.count])).toEqual([
      ["Ann", true, 6, 3],
      ["Bo", true, 3, 2],
      ["Cy", false, 1, 3],
    ]);
  });

  it("builds group rows and task rows with fresh negative ids and labels", () => {
    const { rows } = view(
      [task(1, "Phase 1", null), task(2, "Design", "Ann", { days: 2 }), task(3, "Review", "Ann", { days: 0 }), task(4, "Loose", "Ann, Bo", { days: 2 })],
      { tree: { 1: [2, 3] }, deps: { 3: [{ on: 2, type: "FS", lag: 0 }] } },
    );
    expect(rows.map((r) => [r.id, r.kind, r.label, r.meta, r.taskId])).toEqual([
      [-1, "group", "Ann", "4d · 3 · ⚠", null],
      [-2, "task", "Phase 1 › Design", "", 2],
      [-3, "task", "Loose", "", 4],
      [-4, "task", "Phase 1 › ◆ Review", "", 3],
      [-5, "group", "Bo", "2d · 1", null],
      [-6, "task", "Loose", "", 4],
    ]);
    const group = rows[0].task;
    expect(group).toMatchObject({ id: -1, computedStart: "2026-01-05", computedEnd: "2026-01-07", status: "notStarted", rollPercent: 0, isSummary: true, depth: 0 });
    expect(rows[1].task).toMatchObject({ id: -2, depth: 1, name: "Design", computedStart: "2026-01-05" });
  });
});
