import { describe, expect, it } from "vitest";
import { cycleClearedMessage, cycleUndoneMessage, effectiveColumnOrder, predecessorEdit, typedCell, visibleRows } from "./planView";
import { defaultPlanConfig, type PlanConfig, type PlanTask, type ScheduledTask } from "./planTypes";

function row(id: number, depth: number, isSummary = false): ScheduledTask {
  return { id, depth, isSummary } as ScheduledTask;
}

describe("visibleRows", () => {
  // 1 ┬ 2 ┬ 3
  //   │   └ 4
  //   └ 5
  // 6
  const rows = [row(1, 0, true), row(2, 1, true), row(3, 2), row(4, 2), row(5, 1), row(6, 0)];
  it.each([
    [[], [1, 2, 3, 4, 5, 6]],
    [[2], [1, 2, 5, 6]],
    [[1], [1, 6]],
    [[1, 2], [1, 6]],
    [[3], [1, 2, 3, 4, 5, 6]],
  ])("collapsed %j shows %j", (collapsed, ids) => {
    expect(visibleRows(rows, collapsed).map((t) => t.id)).toEqual(ids);
  });
});

describe("effectiveColumnOrder", () => {
  const extras = [
    { key: "phase", name: "Phase", shown: true },
    { key: "secret", name: "Secret", shown: false },
  ];
  it.each([
    ["no stored order", undefined, ["task", "days", "start", "end", "percent", "resource", "predecessor", "notes", "phase"]],
    [
      "stored order with an unknown key and a hidden extra",
      ["notes", "nonsense", "secret", "task", "phase"],
      ["notes", "task", "phase", "days", "start", "end", "percent", "resource", "predecessor"],
    ],
    ["a repeated key counts once", ["days", "days"], ["days", "task", "start", "end", "percent", "resource", "predecessor", "notes", "phase"]],
  ])("%s", (_name, stored, order) => {
    expect(effectiveColumnOrder(stored, extras)).toEqual(order);
  });
});

describe("typedCell", () => {
  const base: PlanTask = { id: 1, name: "x", start: null, days: 3, percent: 10, resource: null, notes: null };
  it.each([
    ["task", "Write report ", { name: "Write report " }],
    ["resource", "  Ann ", { resource: "Ann" }],
    ["resource", "   ", { resource: null }],
    ["notes", "", { notes: null }],
    ["days", "", { days: null }],
    ["days", "12abc", { days: 12 }],
    ["days", "-4", { days: 0 }],
    ["days", "x", { days: 0 }],
    ["percent", "", { percent: 0 }],
    ["percent", "250", { percent: 100 }],
    ["percent", "55%", { percent: 55 }],
  ] as const)("%s ← %j", (key, text, change) => {
    expect(typedCell(base, key, text)).toEqual({ ...base, ...change });
  });
});

describe("predecessorEdit", () => {
  const tasks: PlanTask[] = [1, 2, 3, 4].map((id) => ({ id, name: `T${id}`, start: id === 2 ? "2026-03-10" : null, days: 2, percent: 0, resource: null, notes: null }));
  const config = (deps: PlanConfig["deps"] = {}): PlanConfig => ({ ...defaultPlanConfig(), start: "2026-03-02", deps });

  it.each([
    ["3, 3SS", [{ on: 3, type: "SS", lag: 0 }]],
    ["3, 1, 3SS+2", [{ on: 3, type: "SS", lag: 2 }, { on: 1, type: "FS", lag: 0 }]],
    ["2, 9, 1", [{ on: 1, type: "FS", lag: 0 }]],
    ["junk, 4FF-1", [{ on: 4, type: "FF", lag: -1 }]],
  ])("%j keeps %j", (text, kept) => {
    const r = predecessorEdit(tasks, config(), 2, text);
    expect(r.kept).toEqual(kept);
    expect(r.config.deps[2]).toEqual(kept);
    expect(r.message).toBeNull();
  });

  it("a new predecessor clears the typed start; an empty one keeps it and removes the entry", () => {
    expect(predecessorEdit(tasks, config(), 2, "1").tasks[1].start).toBeNull();
    const cleared = predecessorEdit(tasks, config({ 2: [{ on: 1, type: "FS", lag: 0 }] }), 2, "");
    expect(cleared.tasks[1].start).toBe("2026-03-10");
    expect(Object.prototype.hasOwnProperty.call(cleared.config.deps, 2)).toBe(false);
  });

  it("a cycle is undone when the previous list was fine", () => {
    const before = config({ 3: [{ on: 2, type: "FS", lag: 0 }], 2: [{ on: 1, type: "FS", lag: 0 }] });
    const r = predecessorEdit(tasks, before, 2, "3");
    expect(r.message).toBe(cycleUndoneMessage(2));
    expect(r.message).toBe("Predecessor of #2 would create a dependency cycle, so it was undone");
    expect(r.config.deps[2]).toEqual([{ on: 1, type: "FS", lag: 0 }]);
    expect(r.tasks[1].start).toBe("2026-03-10");
  });

  it("a cycle is cleared when the previous list cycled too", () => {
    const before = config({ 3: [{ on: 2, type: "FS", lag: 0 }], 2: [{ on: 3, type: "FS", lag: 0 }] });
    const r = predecessorEdit(tasks, before, 2, "3FF");
    expect(r.message).toBe(cycleClearedMessage(2));
    expect(r.message).toBe("Predecessor of #2 cycles, and so did the previous value, so it was cleared");
    expect(r.kept).toEqual([]);
    expect(Object.prototype.hasOwnProperty.call(r.config.deps, 2)).toBe(false);
  });
});
