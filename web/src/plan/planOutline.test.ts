import { describe, expect, it } from "vitest";
import {
  addSubtask,
  addTaskAfter,
  copyRows,
  deleteTask,
  indentTask,
  insertTaskAbove,
  nextTaskId,
  outdentTask,
  pasteRows,
  rebuildTree,
  renumberTasks,
  taskDepths,
} from "./planOutline";
import { defaultPlanConfig, emptyDetails, type PlanConfig, type PlanState, type PlanTask } from "./planTypes";

function task(id: number, name = `T${id}`, more: Partial<PlanTask> = {}): PlanTask {
  return { id, name, start: null, days: 2, percent: 0, resource: null, notes: null, ...more };
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

/** A frozen state, so any operation that changed its input would throw. */
function state(ids: number[], tree: PlanConfig["tree"] = {}, more: Partial<PlanConfig> = {}, details?: PlanState["details"]): PlanState {
  return deepFreeze({ tasks: ids.map((id) => task(id)), config: { ...defaultPlanConfig(), tree, ...more }, details });
}

const ids = (s: PlanState) => s.tasks.map((t) => t.id);

describe("adding rows", () => {
  it("nextTaskId is the largest id plus one", () => {
    expect(nextTaskId([])).toBe(1);
    expect(nextTaskId([task(3), task(10), task(2)])).toBe(11);
  });

  it("a task added below a summary goes directly under it, as its sibling", () => {
    const s = state([1, 2, 3, 4], { 1: [2], 2: [3, 4] });
    const next = addTaskAfter(s, 2);
    expect(ids(next)).toEqual([1, 2, 5, 3, 4]);
    expect(next.tasks[2]).toEqual({ id: 5, name: "New task", start: null, days: 1, percent: 0, resource: null, notes: null });
    expect(next.config.tree).toEqual({ 1: [2, 5], 2: [3, 4] });
  });

  it("with no row, or an unknown one, the task goes to the end at the top level", () => {
    const s = state([1, 2], { 1: [2] });
    expect(ids(addTaskAfter(s, null))).toEqual([1, 2, 3]);
    expect(addTaskAfter(s, 9).config.tree).toEqual({ 1: [2] });
  });

  it("a task inserted above takes the row's place, before it in its parent's list", () => {
    const s = state([1, 2, 3], { 1: [2, 3] });
    const next = insertTaskAbove(s, 3);
    expect(ids(next)).toEqual([1, 2, 4, 3]);
    expect(next.config.tree).toEqual({ 1: [2, 4, 3] });
    expect(insertTaskAbove(s, 9)).toBe(s);
  });

  it("a subtask becomes the row's first child", () => {
    const s = state([1, 2, 3], { 1: [2] });
    const next = addSubtask(s, 1);
    expect(ids(next)).toEqual([1, 4, 2, 3]);
    expect(next.tasks[1].name).toBe("New subtask");
    expect(next.config.tree).toEqual({ 1: [4, 2] });
    expect(addSubtask(s, 3).config.tree).toEqual({ 1: [2], 3: [4] });
  });
});

describe("outline depth", () => {
  it("taskDepths follows the first owner, and rebuildTree makes the outline follow table order", () => {
    const s = state([1, 2, 3, 4, 5], { 1: [2, 3], 3: [4], 4: [2] });
    expect([...taskDepths(s.tasks, s.config.tree)]).toEqual([
      [1, 0],
      [2, 1],
      [3, 1],
      [4, 2],
      [5, 0],
    ]);
    const depths = new Map([[1, 0], [2, 2], [3, 1], [4, 0], [5, 1]]);
    expect(rebuildTree(s.tasks, depths)).toEqual({ 1: [2, 3], 4: [5] });
  });

  it("indent makes the row the last child of the nearest row above at its depth, sub-tree and all", () => {
    const s = state([1, 2, 3, 4, 5], { 1: [2], 3: [4] });
    const next = indentTask(s, 3);
    expect(next.config.tree).toEqual({ 1: [2, 3], 3: [4] });
    expect([...taskDepths(next.tasks, next.config.tree).values()]).toEqual([0, 1, 1, 2, 0]);
  });

  it("indent does nothing for the first row or under a shallower row", () => {
    const s = state([1, 2, 3], { 1: [2] });
    expect(indentTask(s, 1)).toBe(s);
    expect(indentTask(s, 2)).toBe(s);
    expect(indentTask(s, 9)).toBe(s);
  });

  it("outdenting the middle of three sub-tasks lifts it and adopts the third", () => {
    const s = state([1, 2, 3, 4], { 1: [2, 3, 4] });
    expect(outdentTask(s, 3).config.tree).toEqual({ 1: [2], 3: [4] });
    expect(outdentTask(s, 1)).toBe(s);
  });
});

describe("copy and paste", () => {
  it("copies rows with their descendants, depths relative to the shallowest, without ids", () => {
    const s: PlanState = deepFreeze({
      tasks: [task(1), task(2, "Child", { extra: { x_Phase: "A" }, resource: "Ann" }), task(3), task(4)],
      config: { ...defaultPlanConfig(), tree: { 1: [2, 3] }, deps: { 3: [{ on: 2, type: "FS", lag: 0 }] } },
    });
    const rows = copyRows(s, [1]);
    expect(rows).toEqual([
      { name: "T1", start: null, days: 2, percent: 0, resource: null, notes: null, depth: 0 },
      { name: "Child", start: null, days: 2, percent: 0, resource: "Ann", notes: null, extra: { x_Phase: "A" }, depth: 1 },
      { name: "T3", start: null, days: 2, percent: 0, resource: null, notes: null, depth: 1 },
    ]);
    expect(copyRows(s, [2, 3]).map((r) => r.depth)).toEqual([0, 0]);
  });

  it("pastes after the anchor's sub-tree with new ids at the anchor's depth", () => {
    const s = state([1, 2, 3, 4], { 1: [2, 3] });
    const rows = copyRows(s, [1]);
    const { state: next, insertAt } = pasteRows(s, 2, rows);
    expect(insertAt).toBe(2);
    expect(ids(next)).toEqual([1, 2, 5, 6, 7, 3, 4]);
    expect(next.config.tree).toEqual({ 1: [2, 5, 3], 5: [6, 7] });

    const atSummary = pasteRows(s, 1, rows.slice(1));
    expect(atSummary.insertAt).toBe(3);
    // Rows copied one level deep land one level below the anchor: inside the summary, after its children.
    expect(atSummary.state.config.tree).toEqual({ 1: [2, 3, 5, 6] });
  });

  it("with no anchor pastes at the end at the top level; with no rows changes nothing", () => {
    const s = state([1, 2], { 1: [2] });
    const { state: next, insertAt } = pasteRows(s, null, [{ name: "X", start: null, days: 1, percent: 0, resource: null, notes: null, depth: 0 }]);
    expect(insertAt).toBe(2);
    expect(next.config.tree).toEqual({ 1: [2] });
    expect(pasteRows(s, 1, [])).toEqual({ state: s, insertAt: -1 });
  });
});

describe("delete and renumber", () => {
  it("deleting a summary hands its children to its parent, in its place", () => {
    const s = state([1, 2, 3, 4, 5], { 1: [2, 5], 2: [3, 4] });
    const next = deleteTask(s, 2);
    expect(ids(next)).toEqual([1, 3, 4, 5]);
    expect(next.config.tree).toEqual({ 1: [3, 4, 5] });
    expect(deleteTask(state([1, 2], { 1: [2] }), 1).config.tree).toEqual({});
  });

  it("removes the task's dependencies, those on it, and what would follow a reused id", () => {
    const s = state(
      [1, 2, 3],
      { 1: [2] },
      {
        deps: { 2: [{ on: 3, type: "FS", lag: 0 }], 3: [{ on: 2, type: "SS", lag: 1 }, { on: 1, type: "FS", lag: 0 }] },
        view: { ...defaultPlanConfig().view, collapsed: [2], colors: { 2: "red", 3: "blue" } },
      },
      { 2: { ...emptyDetails(), risk: "r" }, 3: { ...emptyDetails(), output: "o" } },
    );
    const next = deleteTask(s, 2);
    expect(next.config.tree).toEqual({});
    expect(next.config.deps).toEqual({ 3: [{ on: 1, type: "FS", lag: 0 }] });
    expect(next.config.view.collapsed).toBeUndefined();
    expect(next.config.view.colors).toEqual({ 3: "blue" });
    expect(next.details).toEqual({ 3: { ...emptyDetails(), output: "o" } });
    expect(deleteTask(s, 9)).toBe(s);
  });

  it("renumbering 10, 20, 30 gives 1, 2, 3 and everything follows its task", () => {
    const s = state(
      [10, 20, 30],
      { 10: [20, 30, 99], 99: [10] },
      {
        deps: { 30: [{ on: 20, type: "FF", lag: 2 }, { on: 99, type: "FS", lag: 0 }], 99: [{ on: 10, type: "FS", lag: 0 }] },
        view: { ...defaultPlanConfig().view, collapsed: [10, 99], colors: { 30: "red", 99: "blue" } },
      },
      { 20: { ...emptyDetails(), description: "d" }, 99: { ...emptyDetails(), risk: "gone" } },
    );
    const next = renumberTasks(s);
    expect(ids(next)).toEqual([1, 2, 3]);
    expect(next.config.tree).toEqual({ 1: [2, 3] });
    expect(next.config.deps).toEqual({ 3: [{ on: 2, type: "FF", lag: 2 }] });
    expect(next.config.view.collapsed).toEqual([1]);
    expect(next.config.view.colors).toEqual({ 3: "red" });
    expect(next.details).toEqual({ 2: { ...emptyDetails(), description: "d" } });
  });
});
