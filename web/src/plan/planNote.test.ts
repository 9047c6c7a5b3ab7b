import { describe, expect, it } from "vitest";
import { hasPlanBlock, newPlanTemplate, NO_PLAN_BLOCK, OVERLAPPING_REGIONS, parsePlanNote, TABLE_IN_OPEN_FENCE, writePlanNote } from "./planNote";
import { NO_START_WARNING, newerVersionWarning, parsePlanBlock, writePlanBlock } from "./planBlock";
import { parseTaskTable, splitTableRow, writeTaskTable } from "./taskTable";
import { escapeNoteLine, parseTaskNotes, writeTaskNotes } from "./taskNotes";
import { formatPlanDate, formatPredecessors, parseDateInput, parsePredecessors } from "./planText";
import { readRelaxedValue } from "./relaxedValue";
import { defaultPlanConfig, emptyDetails, type PlanNote, type PlanNoteOk, type PlanTask, type TaskDetails } from "./planTypes";
import { skeletonAfter, skeletonBefore } from "./testing/regions";

const TODAY = "2026-03-10";
const BLOCK = "```velmor-plan\nversion: 1\nstart: 2026-01-05\n```";
const WRITTEN_BLOCK =
  "```velmor-plan\nversion: 1\nstart: 2026-01-05\nworkdays: [mon, tue, wed, thu, fri]\nholidays: []\nview: { zoom: week, critical: false }\n```";

function open(text: string): PlanNoteOk {
  const p = parsePlanNote(text, TODAY);
  if (!p.ok) throw new Error(p.error);
  return p;
}

function task(id: number, name: string, more: Partial<PlanTask> = {}): PlanTask {
  return { id, name, start: null, days: 1, percent: 0, resource: null, notes: null, ...more };
}

/** A first edit: rename task 1 (or add one), write details when given, and check nothing else moved. */
function firstEdit(text: string, details?: Record<number, TaskDetails>): { after: string; reopened: PlanNoteOk } {
  const p = open(text);
  const tasks = p.tasks.length ? p.tasks.map((t, i) => (i === 0 ? { ...t, name: t.name + " (edited)" } : t)) : [task(1, "New task")];
  const after = writePlanNote(text, p, tasks, p.config, details);
  const reopened = open(after);
  const notes = details === undefined ? "keep" : writeTaskNotes(details, tasks.map((t) => t.id)) ? "write" : "remove";
  expect(skeletonAfter(after, reopened)).toBe(skeletonBefore(text, p, notes));
  return { after, reopened };
}

describe("finding the plan block", () => {
  it.each([
    ["at the very start", "```velmor-plan\nstart: 2026-01-05\n```", true],
    ["after prose", "# Plan\n\n```velmor-plan\n```", true],
    ["indented by three spaces", "   ```velmor-plan\nversion: 1\n```", true],
    ["indented by four spaces (code, not a fence)", "    ```velmor-plan\nversion: 1\n```", false],
    ["with more words on the fence line", "```velmor-plan draft v2\nversion: 1\n```", true],
    ["mid-line", "This file has a ```velmor-plan block\nversion: 1\n```", false],
    ["only a notes block", "```velmor-plan-notes\n## 1\n```", false],
    ["a longer word", "```velmor-planning\nversion: 1\n```", false],
    ["unclosed", "```velmor-plan\nversion: 1\n", false],
    ["four backticks", "````velmor-plan\nversion: 1\n```", false],
  ])("%s: %s", (_name, text, found) => {
    expect(hasPlanBlock(text)).toBe(found);
    const p = parsePlanNote(text, TODAY);
    expect(p.ok).toBe(found);
    if (!found) expect(p).toEqual({ ok: false, error: NO_PLAN_BLOCK });
  });

  it("the block range runs from the first backtick to after the closing backticks", () => {
    const text = "intro\n  ```velmor-plan x\nstart: 2026-01-05\n```tail\nmore";
    const p = open(text);
    expect(text.slice(...p.blockRange)).toBe("```velmor-plan x\nstart: 2026-01-05\n```");
    expect(p.config.start).toBe("2026-01-05");
  });
});

describe("relaxed values", () => {
  const obj = (entries: [string, unknown][]) => {
    const out = Object.create(null);
    for (const [k, v] of entries) Object.defineProperty(out, k, { value: v, enumerable: true, writable: true, configurable: true });
    return out;
  };
  it.each<[string, unknown]>([
    ["2026-01-05", "2026-01-05"],
    ["  mon  ", "mon"],
    ["12", 12],
    ["-3", -3],
    ["2.5", 2.5],
    [".5", 0.5],
    ["true", true],
    ["false", false],
    ["", null],
    ["two words, rest", "two words"],
    ['"quoted, with ] inside" trailing', "quoted, with ] inside"],
    ["'unclosed", "unclosed"],
    ["[mon, 'tue', 3]", ["mon", "tue", 3]],
    ["[]", []],
    ["[a, ]", ["a", null]],
    ["{ 1: [2, 3], 'x y': { on: 2 } }", obj([["1", [2, 3]], ["x y", obj([["on", 2]])]])],
    ["{ a 5 }", obj([["a 5", null]])],
    ["{ a: 1 b: 2 }", obj([["a", "1 b: 2"]])],
    ["{ a: 'x' b: 2 }", obj([["a", "x"]])],
    ["{}", obj([])],
    ["{ __proto__: { polluted: true } }", obj([["__proto__", obj([["polluted", true]])]])],
  ])("%j", (text, value) => {
    expect(readRelaxedValue(text)).toEqual(value);
  });

  it("an object key never reaches a prototype", () => {
    const value = readRelaxedValue("{ __proto__: { polluted: true }, constructor: 1 }") as Record<string, unknown>;
    expect(Object.keys(value)).toEqual(["__proto__", "constructor"]);
    expect(Object.getPrototypeOf(value)).toBeNull();
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("deep nesting stops reading instead of overflowing the stack", () => {
    const deep = "[".repeat(100_000) + "]".repeat(100_000);
    expect(() => readRelaxedValue(deep)).not.toThrow();
    expect(parsePlanBlock(`tree: ${deep}\nstart: 2026-01-05`, []).start).toBe("2026-01-05");
  });
});

describe("the plan block", () => {
  function read(content: string) {
    const warnings: string[] = [];
    return { config: parsePlanBlock(content, warnings), warnings };
  }

  it("reads every key, later lines winning and tree/deps lines adding up", () => {
    const { config, warnings } = read(
      [
        "version: 1",
        "start: 2026-01-05 # the kickoff",
        "workdays: [Mon, Tuesday, 3, fri]",
        "holidays: [2026-01-01, 2026-04-13]",
        "dateFormat: dmy",
        "view: { zoom: month, critical: true, cols: { task: 220, id: '40', bad: wide }, colOrder: [task, days], hidden: [notes], taskW: 500, links: false, pct: no, res: true, collapsed: [1, x, '3'], colors: { 2: red, 3: '', x: blue } }",
        "tree: { 1: [2, 3], 4: [5] }",
        "tree: { 4: [6, x, 7], 8: [] }",
        "deps: { 3: [{ on: 2, type: SS, lag: 2 }, { on: 1, type: ss }, { type: FF }], 5: [{ on: 3, lag: '-1' }] }",
        "deps: { 6: [{ on: 5, type: SF, lag: 1.5 }] }",
        "Start: 1999-01-01",
        "unknown: [1, 2]",
        "not a line",
      ].join("\n"),
    );
    expect(warnings).toEqual([]);
    expect(config).toEqual({
      version: 1,
      start: "2026-01-05",
      workdays: [1, 2, 5],
      holidays: ["2026-01-01", "2026-04-13"],
      tree: { 1: [2, 3], 4: [6, 7], 8: [] },
      deps: {
        3: [
          { on: 2, type: "SS", lag: 2 },
          { on: 1, type: "FS", lag: 0 },
        ],
        5: [{ on: 3, type: "FS", lag: -1 }],
        6: [{ on: 5, type: "SF", lag: 0 }],
      },
      view: {
        zoom: "month",
        critical: true,
        cols: { task: 220, id: 40 },
        colOrder: ["task", "days"],
        hidden: ["notes"],
        taskW: 500,
        links: false,
        pct: true,
        res: true,
        collapsed: [1, 3],
        colors: { 2: "red" },
      },
      dateFormat: "dmy",
    });
  });

  it.each([
    ["an empty start", "start:", [NO_START_WARNING]],
    ["a number as start", "start: 20260105", [NO_START_WARNING]],
    ["no start at all", "version: 1", [NO_START_WARNING]],
    ["a newer version", "start: 2026-01-05\nversion: 2", [newerVersionWarning(2)]],
    ["both, start first", "version: 3", [NO_START_WARNING, newerVersionWarning(3)]],
    ["a version that is not positive", "start: x\nversion: 0", []],
  ])("warns for %s", (_name, content, expected) => {
    const { config, warnings } = read(content);
    expect(warnings).toEqual(expected);
    expect(config.version).toBe(1);
  });

  it("a later view line resets the flags but keeps what it does not name", () => {
    const { config } = read("view: { zoom: day, links: false, taskW: 300 }\nview: { critical: true }");
    expect(config.view).toEqual({ zoom: "day", critical: true, links: true, pct: true, res: false, taskW: 300 });
  });

  it("a comment cuts a line even inside quotes", () => {
    expect(read("start: '2026-01-05 # note'").config.start).toBe("2026-01-05");
  });

  it("writes the canonical lines in their fixed order", () => {
    const config = defaultPlanConfig();
    config.start = "2026-01-05";
    config.workdays = [5, 1, 2];
    config.holidays = ["2026-01-01"];
    config.tree = { 10: [11, 12], 2: [3], 4: [] };
    config.deps = { 12: [{ on: 11, type: "FF", lag: -1 }], 3: [], 11: [{ on: 3, type: "FS", lag: 0 }] };
    config.view = {
      zoom: "day",
      critical: true,
      links: false,
      pct: false,
      res: true,
      cols: { task: 240.6, id: 40 },
      colOrder: ["task", "start"],
      hidden: ["notes"],
      taskW: 480.4,
      collapsed: [10],
      colors: { 12: "red", 3: "blue" },
    };
    config.dateFormat = "dmy";
    expect(writePlanBlock(config)).toEqual([
      "version: 1",
      "start: 2026-01-05",
      "workdays: [fri, mon, tue]",
      "holidays: [2026-01-01]",
      "view: { zoom: day, critical: true, cols: { task: 241, id: 40 }, colOrder: [task, start], hidden: [notes], taskW: 480, links: false, pct: false, res: true, collapsed: [10], colors: { 3: blue, 12: red } }",
      "tree: { 2: [3], 10: [11, 12] }",
      "deps: { 11: [{ on: 3, type: FS, lag: 0 }], 12: [{ on: 11, type: FF, lag: -1 }] }",
      "dateFormat: dmy",
    ]);
    expect(writePlanBlock(defaultPlanConfig())).toEqual([
      "version: 1",
      "start: ",
      "workdays: [mon, tue, wed, thu, fri]",
      "holidays: []",
      "view: { zoom: week, critical: false }",
    ]);
  });

  it("a column width keyed __proto__ stays a width", () => {
    const config = read("view: { cols: { __proto__: 50, task: 100 } }").config;
    expect(Object.keys(config.view.cols!)).toEqual(["__proto__", "task"]);
    expect(writePlanBlock(config)[4]).toContain("cols: { __proto__: 50, task: 100 }");
  });
});

describe("the task table", () => {
  function read(lines: string[], config = defaultPlanConfig()) {
    const warnings: string[] = [];
    const result = parseTaskTable(lines, config, warnings, TODAY);
    return { result, warnings };
  }

  it.each([
    ["| a | b\\|c | d \\ e |", ["a", "b|c", "d \\ e"]],
    ["a|b", ["a", "b"]],
    ["|  | x |", ["", "x"]],
    ["| a\\\\|b |", ["a\\|b"]],
    ["| ends\\ | x |", ["ends\\", "x"]],
  ])("splits %j", (line, cells) => {
    expect(splitTableRow(line)).toEqual(cells);
  });

  it("reads Owner as Resource, keeps reserved and unknown columns, and writes the fixed order", () => {
    const { result, warnings } = read([
      "| # | Task | Owner | Start | Days | End | Phase |",
      "|---|---|---|---|---|---|---|",
      "| 1 | Plan | Ann | 2026-01-05 | 3 | 2026-01-07 | Alpha |",
    ]);
    expect(warnings).toEqual(['Column "End" is kept but not shown, because Velmor already has a column by that name. Rename it in Source to see it here']);
    if ("error" in result) throw new Error(result.error);
    expect(result.extraColumns).toEqual([
      { key: "xi_5", name: "End", shown: false },
      { key: "x_Phase", name: "Phase", shown: true },
    ]);
    expect(result.tasks).toEqual([
      { id: 1, name: "Plan", start: "2026-01-05", days: 3, percent: 0, resource: "Ann", notes: null, extra: { xi_5: "2026-01-07", x_Phase: "Alpha" } },
    ]);
    expect(writeTaskTable(result.tasks, "iso", result.extraColumns).split("\n")[0]).toBe(
      "| #   | Task | Start      | Days | %   | Resource | Notes | End        | Phase |",
    );
  });

  it.each([
    [["| # | Name |", "|---|---|"], 'the task table has no "Task" column (its header row reads "#", "Name")'],
    [["|  |  |", "|---|---|"], 'the task table has no "Task" column'],
  ])("fails without a Task column: %j", (lines, error) => {
    expect(read(lines).result).toEqual({ error });
  });

  it("explains every hidden column and every missing Start or Days", () => {
    const { result, warnings } = read([
      "| Task | | Phase | phase | Notes | | Cost | ราคา |",
      "|---|---|---|---|---|---|---|---|",
      "| A | x | 1 | 2 | n | | 3 | 4 |",
    ]);
    if ("error" in result) throw new Error(result.error);
    // The second nameless column has no data and is dropped.
    expect(result.extraColumns.map((c) => [c.key, c.shown])).toEqual([
      ["xi_1", false],
      ["x_Phase", true],
      ["xi_3", false],
      ["x_Cost", true],
      ["x_%E0%B8%A3%E0%B8%B2%E0%B8%84%E0%B8%B2", true],
    ]);
    expect(warnings).toEqual([
      "A column is kept but not shown, because it has no name. Rename it in Source to see it here",
      'Column "phase" is kept but not shown, because another column has the same name. Rename it in Source to see it here',
      'The table has no "Start" or "Days" column, so they are worked out automatically. "Phase", "Cost", "ราคา" are shown as read-only instead. If one of those is meant to be "Start" or "Days", rename it in Source',
    ]);
  });

  it.each([
    [["Task", "Start", "X"], 'The table has no "Days" column, so it is worked out automatically. "X" is shown as read-only instead. If one of those is meant to be "Days", rename it in Source'],
    [["Task", "Days", "X", "Y"], 'The table has no "Start" column, so it is worked out automatically. "X", "Y" are shown as read-only instead. If one of those is meant to be "Start", rename it in Source'],
    [["Task", "X"], 'The table has no "Start" or "Days" column, so they are worked out automatically. "X" is shown as read-only instead. If one of those is meant to be "Start" or "Days", rename it in Source'],
  ])("missing-column warning for %j", (header, warning) => {
    expect(read([`| ${header.join(" | ")} |`, "|---|"]).warnings).toEqual([warning]);
  });

  it("reads ids, dates, days and percents with their warnings in row order", () => {
    const config = defaultPlanConfig();
    config.start = "2025-06-01";
    const { result, warnings } = read(
      [
        "| # | Task | Start | Days | % |",
        "|---|---|---|---|---|",
        "| 5 | a | 5/1 | 3d | 150 |",
        "| x | b | soon | abc | x |",
        "| 3 | c | Jan 7 | 2.5 | -4 |",
        "|  | d | | -3 | 42% |",
        "| 99999999999999999999 | e |",
      ],
      config,
    );
    if ("error" in result) throw new Error(result.error);
    expect(result.tasks.map((t) => [t.id, t.start, t.days, t.percent])).toEqual([
      [5, "2025-01-05", 3, 100],
      [6, null, 0, 0],
      [3, "2025-01-07", 2, 0],
      [8, null, 0, 42],
      [9, null, null, 0],
    ]);
    expect(warnings).toEqual(['Unreadable date: "soon" (#6)', 'Unreadable Days value: "abc" (#6)']);
  });

  it("writes padded cells measured in UTF-16 units, escaping pipes", () => {
    const tasks = [task(1, "a|b", { start: "2026-01-05", days: null, percent: 40, resource: "Ann, Bo" }), task(12, "วันหยุด", { days: 0, notes: "x\\y" })];
    expect(writeTaskTable(tasks, "dmy", [])).toBe(
      [
        "| #   | Task    | Start      | Days | %   | Resource | Notes |",
        "| --- | ------- | ---------- | ---- | --- | -------- | ----- |",
        "| 1   | a\\|b    | 5 Jan 2026 |      | 40  | Ann, Bo  |       |",
        "| 12  | วันหยุด |            | 0    |     |          | x\\y   |",
      ].join("\n"),
    );
  });

  it("a name with a line break stays on its row", () => {
    const text = writeTaskTable([task(1, "two\nlines")], "iso", []);
    expect(text.split("\n")).toHaveLength(3);
    expect(splitTableRow(text.split("\n")[2])[1]).toBe("two lines");
  });
});

describe("the notes block", () => {
  it("reads tasks and fields, dropping unknown titles, empty texts and stray lines", () => {
    const details = parseTaskNotes(
      [
        "stray line before any task",
        "## 3",
        "### Description",
        "",
        "Line one",
        "  indented",
        "",
        "### Acceptance",
        "ok   ",
        "### Budget",
        "dropped",
        "##  4 ",
        "### Risk",
        "   ",
        "## 5",
        "### risk",
        "late",
        "### Output",
        "out",
      ].join("\n"),
    );
    expect(details).toEqual({
      3: { ...emptyDetails(), description: "Line one\n  indented", acceptance: "ok" },
      5: { ...emptyDetails(), risk: "late", output: "out" },
    });
  });

  it("writes the ids in the given order, skipping empty and unlisted records", () => {
    const details = {
      2: { ...emptyDetails(), risk: " r ", description: "d" },
      1: { ...emptyDetails(), acceptance: "a" },
      3: { ...emptyDetails(), output: "  " },
      9: { ...emptyDetails(), output: "unlisted" },
    };
    expect(writeTaskNotes(details, [2, 3, 1, 2])).toBe("## 2\n\n### Description\nd\n\n### Risk\nr\n\n## 1\n\n### Acceptance Criteria\na");
    expect(writeTaskNotes(details, [3])).toBe("");
  });

  it.each([
    ["## 12", "\\## 12"],
    ["### Risk", "\\### Risk"],
    ["```js", "\\```js"],
    ["\\## 3", "\\\\## 3"],
    ["  ```", "  \\```"],
    ["  ## 7  ", "  \\## 7  "],
    ["\\\\### x", "\\\\\\### x"],
    ["#### deeper", "#### deeper"],
    ["##7", "##7"],
    ["\\plain", "\\plain"],
    ["~~~", "~~~"],
  ])("escapes %j as %j", (line, written) => {
    expect(escapeNoteLine(line)).toBe(written);
  });

  it.each(["## 12", "### Risk", "```js", "\\## 3", "  ```", "```velmor-plan", "```velmor-plan-notes", "\\\\\\### Output", "\\not special"])(
    "a detail line %j comes back exactly through a saved note",
    (line) => {
      const text = `first\n${line}\nlast`;
      const details = { 1: { description: text, output: line, acceptance: `${line}\n${line}`, risk: "" } };
      const note = `| # | Task |\n|---|---|\n| 1 | A |\n\n${BLOCK}\n`;
      const { after, reopened } = firstEdit(note, details);
      expect(reopened.details).toEqual({ 1: { description: text, output: line.trim(), acceptance: `${line}\n${line}`.trim(), risk: "" } });
      expect(reopened.tasks.map((t) => t.name)).toEqual(["A (edited)"]);
      expect(after.endsWith("\n")).toBe(true);
    },
  );

  it("a whole field is trimmed", () => {
    const note = `| Task |\n|---|\n| A |\n\n${BLOCK}`;
    const { reopened } = firstEdit(note, { 1: { ...emptyDetails(), risk: "  \n  ```\n\n" } });
    expect(reopened.details[1].risk).toBe("```");
  });
});

describe("writing a note", () => {
  it("a plan without a table gets one in front of the block, one blank line apart", () => {
    const { after } = firstEdit(`# Plan\n\n${BLOCK}\n`);
    expect(after).toBe(
      "# Plan\n\n| #   | Task     | Start | Days | %   | Resource | Notes |\n| --- | -------- | ----- | ---- | --- | -------- | ----- |\n| 1   | New task |       | 1    |     |          |       |\n\n" +
        WRITTEN_BLOCK +
        "\n",
    );
  });

  it("the table above the block is the task table; one below stays ordinary Markdown", () => {
    const below = "| Budget | EUR |\n|---|---|\n| Rent | 10 |";
    const note = `| # | Task |\n|---|---|\n| 1 | Above |\n\n${BLOCK}\n\n${below}\n`;
    const { after, reopened } = firstEdit(note);
    expect(reopened.tasks.map((t) => t.name)).toEqual(["Above (edited)"]);
    expect(after.endsWith(`\n\n${below}\n`)).toBe(true);
  });

  it("without a table above, the first table below is the task table", () => {
    const p = open(`${BLOCK}\n\n| Task |\n|---|\n| Below |`);
    expect(p.tasks.map((t) => t.name)).toEqual(["Below"]);
  });

  it("drops the words after the opening fence and normalises the block", () => {
    const note = "```velmor-plan draft v2\nversion: 2 # newer\nstart: 2026-01-05\nshiny: yes\n```";
    const p = open(note);
    expect(p.warnings).toEqual([newerVersionWarning(2)]);
    const after = writePlanNote(note, p, p.tasks, p.config);
    expect(after).toContain("```velmor-plan\nversion: 1\nstart: 2026-01-05\nworkdays: [mon, tue, wed, thu, fri]\nholidays: []\nview: { zoom: week, critical: false }\n```");
    expect(after).not.toContain("shiny");
  });

  it("inserts a notes block after the plan block, and removes it when every detail is gone", () => {
    const note = `| Task |\n|---|\n| A |\n\n${BLOCK}\n\nAfter.\n`;
    const { after } = firstEdit(note, { 1: { ...emptyDetails(), output: "done" } });
    expect(after).toContain(`${WRITTEN_BLOCK}\n\n\`\`\`velmor-plan-notes\n## 1\n\n### Output\ndone\n\`\`\`\n\nAfter.\n`);
    const { after: cleared } = firstEdit(after, { 1: emptyDetails() });
    expect(cleared).not.toContain("velmor-plan-notes");
    expect(cleared).toContain(`${WRITTEN_BLOCK}\n\n\n\nAfter.\n`);
  });

  it("leaves the notes block alone when no details are given", () => {
    const notes = "```velmor-plan-notes\n## 1\n### Risk\n### Budget\nkept as written\n```";
    const note = `| Task |\n|---|\n| A |\n\n${BLOCK}\n\n${notes}`;
    const { after } = firstEdit(note);
    expect(after.endsWith(notes)).toBe(true);
  });

  it("refuses overlapping regions instead of writing a mixed note", () => {
    // The notes fence closes the plan block, so the two regions share three backticks.
    const note = "| Task |\n|---|\n| A |\n\n```velmor-plan\nstart: 2026-01-05\n```velmor-plan-notes\n## 1\n### Risk\nr\n```";
    const p = open(note);
    expect(() => writePlanNote(note, p, p.tasks, p.config, p.details)).toThrow(OVERLAPPING_REGIONS);
    // A hand-indented plan fence inside a notes block that comes first.
    const nested = "```velmor-plan-notes\n## 1\n### Risk\n   ```velmor-plan\nstart: 2026-01-05\n```\n";
    const q = open(nested);
    expect(() => writePlanNote(nested, q, q.tasks, q.config)).toThrow(OVERLAPPING_REGIONS);
  });

  it("refuses a reading that belongs to another text", () => {
    const note = `| Task |\n|---|\n| A |\n\n${BLOCK}`;
    const p = open(note);
    expect(() => writePlanNote("x" + note, p, p.tasks, p.config)).toThrow(OVERLAPPING_REGIONS);
    const failed: PlanNote = { ok: false, error: NO_PLAN_BLOCK };
    expect(() => writePlanNote(note, failed, [], defaultPlanConfig())).toThrow(NO_PLAN_BLOCK);
  });

  it("orders warnings: block, columns, rows", () => {
    const note = "| Task | Pred | Start |\n|---|---|---|\n| A | 1 | never |\n\n```velmor-plan\n```";
    expect(open(note).warnings).toEqual([
      NO_START_WARNING,
      'Column "Pred" is kept but not shown, because Velmor already has a column by that name. Rename it in Source to see it here',
      'Unreadable date: "never" (#1)',
    ]);
  });
});

describe("detection: fences and fenced tables", () => {
  const TASKS = "| # | Task | Days |\n|---|---|---|\n| 1 | Real | 2 |";

  it.each([
    ["a fence mid-line in prose", `Prose quoting \`\`\`velmor-plan inline.\n\n${TASKS}\n\n${BLOCK}\n`, ["Real"]],
    ["a task named like a plan fence", `| # | Task |\n|---|---|\n| 1 | \`\`\`velmor-plan draft |\n| 2 | Next |\n\n${BLOCK}\n`, ["```velmor-plan draft", "Next"]],
    ["a ```md example table between the task table and the block", `${TASKS}\n\n\`\`\`md\n| Example | Table |\n|---|---|\n| a | b |\n\`\`\`\n\n${BLOCK}\n`, ["Real"]],
    ["a ~~~ example holding backticks", `${TASKS}\n\n~~~\n\`\`\`\n| Example | Task |\n|---|---|\n~~~\n\n${BLOCK}\n`, ["Real"]],
    ["backticks inside a table cell", `| # | Task |\n|---|---|\n| 1 | \`\`\`js |\n| 2 | After |\n\n${BLOCK}\n`, ["```js", "After"]],
    ["an unclosed fence after the block", `${TASKS}\n\n${BLOCK}\n\n\`\`\`\n| Task |\n|---|\n| Fenced |\n`, ["Real"]],
  ])("%s: opens with the real table and edits only the regions", (_name, note, names) => {
    const p = open(note);
    expect(p.tasks.map((t) => t.name)).toEqual(names);
    firstEdit(note, { [p.tasks[0].id]: { ...emptyDetails(), description: "| A | B |\n|---|---|\n| in | notes |" } });
  });

  it("a table written into a task description is not the task table", () => {
    const notes = "```velmor-plan-notes\n## 1\n### Description\n| Task | Who |\n|---|---|\n| Inner | me |\n```";
    const note = `${BLOCK}\n\n${notes}\n`;
    const p = open(note);
    expect(p.tasks).toEqual([]);
    expect(p.tableRange).toBeNull();
    const { after, reopened } = firstEdit(note);
    expect(reopened.tasks.map((t) => t.name)).toEqual(["New task"]);
    expect(after.endsWith(`${notes}\n`)).toBe(true);
  });

  it("a table inside an unclosed fence is code: the plan opens without one, and a table that would land in the fence is refused", () => {
    const note = `\`\`\`\n${TASKS}\n\n${BLOCK}\n`;
    const p = open(note);
    expect(p.tasks).toEqual([]);
    expect(p.tableRange).toBeNull();
    expect(() => writePlanNote(note, p, [task(1, "New")], p.config)).toThrow(TABLE_IN_OPEN_FENCE);
    // Once the fence is closed the same note takes its table.
    firstEdit(`\`\`\`\n${TASKS}\n\`\`\`\n\n${BLOCK}\n`);
  });

  it("a fenced table that would have no Task column cannot stop the plan from opening", () => {
    const note = `${BLOCK}\n\n\`\`\`md\n| Name | Who |\n|---|---|\n\`\`\`\n`;
    expect(open(note).tasks).toEqual([]);
  });

  it("an unfenced table without a Task column fails with its message", () => {
    const note = `| Name | Who |\n|---|---|\n| a | b |\n\n${BLOCK}`;
    expect(parsePlanNote(note, TODAY)).toEqual({ ok: false, error: 'the task table has no "Task" column (its header row reads "Name", "Who")' });
  });
});

describe("typed dates and predecessors", () => {
  it.each([
    ["2026/1/5", "", "2026-01-05"],
    ["2026-1-5", "", "2026-01-05"],
    ["5/1", "2025-07-01", "2025-01-05"],
    ["5/1", "", "2026-01-05"],
    ["5/1", "soon", "2026-01-05"],
    ["5 Jan", "2027-01-01", "2027-01-05"],
    ["05January 2026", "", "2026-01-05"],
    ["Jan 5", "", "2026-01-05"],
    ["january 05 2026", "", "2026-01-05"],
    ["5 Jan 2026", "", "2026-01-05"],
    ["31 feb", "", "2026-02-31"],
    ["2026-13-01", "", "2026-13-01"],
    ["  ", "", null],
    ["5 Foo", "", null],
    ["tomorrow", "", null],
    ["5 Ja", "", null],
  ])("parseDateInput(%j) with start %j", (text, start, expected) => {
    expect(parseDateInput(text, start, TODAY)).toBe(expected);
  });

  it.each([
    ["2026-01-05", "5 Jan 2026"],
    ["2026-12-31", "31 Dec 2026"],
    ["2026-13-01", "1 13 2026"],
  ])("formatPlanDate(%s, dmy) = %s", (iso, shown) => {
    expect(formatPlanDate(iso, "dmy")).toBe(shown);
    expect(formatPlanDate(iso, "iso")).toBe(iso);
  });

  it("reads and writes predecessor texts", () => {
    const deps = parsePredecessors("2, 3ss, x, 4 FF -1, , 5sf+ 2, 6 + 3, 7XX");
    expect(deps).toEqual([
      { on: 2, type: "FS", lag: 0 },
      { on: 3, type: "SS", lag: 0 },
      { on: 4, type: "FF", lag: -1 },
      { on: 5, type: "SF", lag: 2 },
      { on: 6, type: "FS", lag: 3 },
    ]);
    expect(formatPredecessors(deps)).toBe("2, 3SS, 4FF-1, 5SF+2, 6FS+3");
    expect(formatPredecessors([])).toBe("");
  });
});

describe("the new-plan template", () => {
  it("is the fixed note with today's date and the holidays", () => {
    const text = newPlanTemplate("2026-01-05", ["2026-01-01", "2026-04-13"]);
    expect(text).toBe(
      [
        "# Project plan",
        "",
        "| # | Task           | Start | Days | % | Resource | Notes |",
        "| --- | --- | --- | --- | --- | --- | --- |",
        "| 1 | Phase 1        |       |      |   |       |       |",
        "| 2 | Kickoff        | 2026-01-05 | 0 |   |       |       |",
        "| 3 | Define scope   |       | 3    | 0 |       |       |",
        "| 4 | Phase 2        |       |      |   |       |       |",
        "| 5 | Implementation |       | 10   | 0 |       |       |",
        "| 6 | Go-live        |       | 0    |   |       |       |",
        "",
        "```velmor-plan",
        "version: 1",
        "start: 2026-01-05",
        "workdays: [mon, tue, wed, thu, fri]",
        "holidays: [2026-01-01, 2026-04-13]",
        "view: { zoom: week, critical: false }",
        "tree: { 1: [2, 3], 4: [5, 6] }",
        "deps: { 3: [{ on: 2, type: FS, lag: 0 }], 5: [{ on: 3, type: FS, lag: 0 }], 6: [{ on: 5, type: FS, lag: 0 }] }",
        "```",
        "",
      ].join("\n"),
    );
    expect(newPlanTemplate("2026-01-05", [])).toContain("\nholidays: []\n");
    const p = open(text);
    expect(p.warnings).toEqual([]);
    expect(p.tasks.map((t) => [t.id, t.name, t.days])).toEqual([
      [1, "Phase 1", null],
      [2, "Kickoff", 0],
      [3, "Define scope", 3],
      [4, "Phase 2", null],
      [5, "Implementation", 10],
      [6, "Go-live", 0],
    ]);
    expect(p.config.holidays).toEqual(["2026-01-01", "2026-04-13"]);
  });
});
