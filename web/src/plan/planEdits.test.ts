import { describe, expect, it } from "vitest";
import { parsePlanNote } from "./planNote";
import { applyRowChange, detailsAfter, pressRow, rowChanges, writtenNote } from "./planEdits";
import { defaultPlanConfig, cloneConfig, emptyDetails, type PlanState, type PlanTask, type TaskDetails } from "./planTypes";

const task = (id: number): PlanTask => ({ id, name: `T${id}`, start: null, days: 2, percent: 0, resource: null, notes: null });

describe("pressRow", () => {
  const ids = [1, 2, 3, 4];
  it.each([
    ["a plain press selects the row alone", [2, 3], 2, 4, {}, [4], 4],
    ["Ctrl adds a row", [2], 2, 3, { ctrl: true }, [2, 3], 3],
    ["Ctrl takes a selected row away", [2, 3], 2, 2, { ctrl: true }, [3], 2],
    ["Shift extends down from the anchor", [2], 2, 4, { shift: true }, [2, 3, 4], 2],
    ["Shift extends up from the anchor", [3], 3, 1, { shift: true }, [1, 2, 3], 3],
    ["Shift without an anchor is a plain press", [], null, 3, { shift: true }, [3], 3],
    ["Shift from an anchor no longer in the plan changes nothing", [2], 9, 3, { shift: true }, [2], 9],
  ] as const)("%s", (_name, selection, anchor, id, mods, want, wantAnchor) => {
    const r = pressRow(ids, selection, anchor, id, { shift: false, ctrl: false, ...mods });
    expect(r).toEqual({ selection: want, anchor: wantAnchor });
  });

  it("gives the same selection back for a press on the one selected row, so nothing draws again", () => {
    const selection = [2];
    expect(pressRow(ids, selection, 2, 2, { shift: false, ctrl: false }).selection).toBe(selection);
  });
});

describe("applyRowChange", () => {
  // Ids with gaps, as a note edited by hand has them: the change numbers them again.
  const before: PlanState = { tasks: [task(1), task(5), task(7)], config: defaultPlanConfig() };

  it("selects a new row by its id after numbering", () => {
    const r = applyRowChange(before, rowChanges.addAfter(5));
    expect(r.state.tasks.map((t) => [t.id, t.name])).toEqual([
      [1, "T1"],
      [2, "T5"],
      [3, "New task"],
      [4, "T7"],
    ]);
    expect([r.selection, r.anchor]).toEqual([[3], 3]);
  });

  it("clears the selection after a delete and leaves it after an indent", () => {
    const removed = applyRowChange(before, rowChanges.remove([5, 7]));
    expect(removed.state.tasks.map((t) => t.name)).toEqual(["T1"]);
    expect([removed.selection, removed.anchor]).toEqual([[], undefined]);
    const indented = applyRowChange(before, rowChanges.indent([5]));
    expect(indented.state.config.tree).toEqual({ 1: [2] });
    expect("selection" in indented || "anchor" in indented).toBe(false);
  });

  it("opens a collapsed row that gets a subtask, so the new row shows", () => {
    const config = cloneConfig(defaultPlanConfig());
    config.tree = { 1: [5] };
    config.view.collapsed = [1];
    const r = applyRowChange({ tasks: [task(1), task(5)], config }, rowChanges.subtask(1));
    expect(r.state.tasks.map((t) => t.name)).toEqual(["T1", "New subtask", "T5"]);
    expect(r.state.config.view.collapsed).toBeUndefined();
    expect(r.selection).toEqual([2]);
  });
});

describe("detailsAfter", () => {
  const filled: TaskDetails = { description: "Do it", output: "", acceptance: "", risk: "" };
  const details = { 1: filled, 2: { ...filled, risk: "Late" } };

  it.each([
    ["the same texts change nothing", { ...filled }, null],
    ["a changed text replaces the task's entry", { ...filled, output: "A report" }, { 1: { ...filled, output: "A report" }, 2: details[2] }],
    ["four empty texts take the entry away", emptyDetails(), { 2: details[2] }],
  ])("%s", (_name, edited, want) => {
    expect(detailsAfter(details, 1, edited, details[1])).toEqual(want);
  });
});

describe("writtenNote", () => {
  const note = ["| # | Task | Days |", "| --- | --- | --- |", "| 1 | Prepare | 2 |", "", "```velmor-plan", "version: 1", "```", ""].join("\n");

  it("gives a plan without a start today's when its settings are written", () => {
    const parsed = parsePlanNote(note, "2026-05-04");
    if (!parsed.ok) throw new Error(parsed.error);
    const config = cloneConfig(parsed.config);
    config.view.links = false;
    const { text, reading } = writtenNote(note, parsed, "2026-05-04", parsed.tasks, config);
    expect(text).toMatch(/^start: 2026-05-04$/m);
    expect(reading).toBeNull();
  });

  it("brings a changed cell's reading, the same as reading the text written", () => {
    // A note as the view writes it: only such a table is known well enough to change one row of it.
    const first = parsePlanNote(note, "2026-05-04");
    if (!first.ok) throw new Error(first.error);
    const started = writtenNote(note, first, "2026-05-04", first.tasks, cloneConfig(first.config)).text;
    const parsed = parsePlanNote(started, "2026-05-04");
    if (!parsed.ok) throw new Error(parsed.error);
    const { text, reading } = writtenNote(started, parsed, "2026-05-04", [{ ...parsed.tasks[0], name: "Prepare well" }]);
    expect(reading?.tasks[0].name).toBe("Prepare well");
    expect(reading).toEqual(parsePlanNote(text, "2026-05-04"));
  });
});
