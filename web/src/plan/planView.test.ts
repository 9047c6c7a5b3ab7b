import { describe, expect, it } from "vitest";
import {
  columnDropIndex,
  columnWidth,
  cycleClearedMessage,
  cycleUndoneMessage,
  effectiveColumnOrder,
  predecessorEdit,
  reorderColumns,
  resizedColumnWidth,
  typedCell,
  visibleRows,
} from "./planView";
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

describe("column widths", () => {
  it.each([
    ["task widened", "task", false, 200, 35, 235],
    ["task narrowed to its minimum", "task", false, 200, -150, 90],
    ["pred. cannot go below 70", "predecessor", false, 72, -10, 70],
    ["a fractional travel rounds", "days", false, 48, 7.6, 56],
    ["an extra column stops at 60", "x_phase", true, 120, -100, 60],
    ["the row numbers stop at 54", "id", false, 56, -30, 54],
  ])("%s", (_name, key, extra, start, dx, width) => {
    expect(resizedColumnWidth(key, extra, start, dx)).toBe(width);
  });

  it.each([
    ["stored width", { notes: 300 }, "notes", false, 300],
    ["stored below the minimum", { notes: 10 }, "notes", false, 60],
    ["nothing stored", undefined, "start", false, 128],
    ["extra column default", {}, "x_phase", true, 120],
    ["stored text that is not a number", { days: "wide" as unknown as number }, "days", false, 48],
  ])("a column's width: %s", (_name, cols, key, extra, width) => {
    expect(columnWidth(key, cols, extra)).toBe(width);
  });
});

describe("reordering columns by their headers", () => {
  it.each([
    ["left of every middle", [10, 30, 50], 0, 0],
    ["between two middles", [10, 30, 50], 31, 2],
    ["on a middle stays in front of the next", [10, 30, 50], 30, 2],
    ["right of the last middle", [10, 30, 50], 99, 3],
  ])("drop index %s", (_name, middles, x, index) => {
    expect(columnDropIndex(middles, x)).toBe(index);
  });

  // Stored order with an unknown key, an extra column hidden through the view
  // ("x_phase") and one the table cannot show ("xi_7"); "start" is hidden too.
  const extras = [
    { key: "x_phase", name: "Phase", shown: true },
    { key: "xi_7", name: "", shown: false },
  ];
  const order = effectiveColumnOrder(["notes", "gone", "task", "start", "x_phase", "xi_7", "days"], extras);
  const hidden = new Set(["start", "x_phase"]);

  it("starts from the effective order", () => {
    expect(order).toEqual(["notes", "task", "start", "x_phase", "days", "end", "percent", "resource", "predecessor"]);
  });

  // Shown columns before the move: notes, task, days, end, percent, resource, predecessor.
  it.each([
    ["task to the front", "task", 0, ["task", "notes", "start", "x_phase", "days", "end", "percent", "resource", "predecessor"]],
    ["notes after days", "notes", 3, ["task", "days", "start", "x_phase", "notes", "end", "percent", "resource", "predecessor"]],
    ["days to the end", "days", 7, ["notes", "task", "start", "x_phase", "end", "percent", "resource", "predecessor", "days"]],
    ["predecessor in front of task", "predecessor", 1, ["notes", "predecessor", "start", "x_phase", "task", "days", "end", "percent", "resource"]],
  ])("%s: hidden columns keep their slots", (_name, key, drop, result) => {
    expect(reorderColumns(order, hidden, key, drop)).toEqual(result);
  });

  it.each([
    ["in front of itself", "task", 1],
    ["just after itself", "task", 2],
    ["a hidden column", "start", 0],
    ["a column that is not there", "gone", 0],
  ])("no change when dropped %s", (_name, key, drop) => {
    expect(reorderColumns(order, hidden, key, drop)).toBeNull();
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
