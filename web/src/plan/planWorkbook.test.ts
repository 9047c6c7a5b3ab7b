// @vitest-environment node
import ExcelJS from "exceljs";
import { describe, expect, it } from "vitest";
import { addDays, dayNumber, isoFromDay, weekdayOf } from "./planDates";
import { scheduledPlanOf } from "./planExport";
import { buildPlanWorkbookBytes, timelineColumns } from "./planWorkbook";

const TODAY = "2025-03-12";
const EVERY_DAY = "workdays: [sun, mon, tue, wed, thu, fri, sat]";

function note(rows: string[], block: string[], header = "| # | Task | Start | Days | % | Resource | Notes |"): string {
  const cols = header.split("|").length - 2;
  return [header, `|${" --- |".repeat(cols)}`, ...rows, "", "```velmor-plan", "version: 1", ...block, "```", ""].join("\n");
}

async function sheetOf(text: string, mode: "tasks" | "resources" = "tasks", columns: string[] | null = null, zoom: "day" | "week" | "month" | null = null, pictures = true) {
  const bytes = await buildPlanWorkbookBytes(text, "Roadmap", mode, columns, zoom, { today: TODAY, locale: "en", pictures });
  expect(bytes).not.toBeNull();
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(bytes!.buffer as ArrayBuffer);
  return wb.worksheets[0];
}

const rowValues = (ws: ExcelJS.Worksheet, r: number, from = 1, to = 9) => Array.from({ length: to - from + 1 }, (_, i) => ws.getRow(r).getCell(from + i).value);
const fillOf = (c: ExcelJS.Cell) => (c.fill && c.fill.type === "pattern" ? (c.fill.fgColor?.argb ?? null) : null);

describe("the workbook's timeline", () => {
  it.each([
    [120, "day", "day", 3.2],
    [121, "day", "week", 5],
    [200, "day", "week", 5],
    [840, "week", "week", 5],
    [900, "week", "month", 6.5],
    [30, "month", "month", 6.5],
  ] as const)("a %i-day span asked by %s is drawn by %s", async (span, asked, drawn, width) => {
    const plan = note([`| 1 | Long | 2025-03-01 | ${span} | | | |`], ["start: 2025-03-01", EVERY_DAY]);
    expect(timelineColumns(scheduledPlanOf(plan, TODAY)!, asked).zoom).toBe(drawn);
    const ws = await sheetOf(plan, "tasks", null, asked);
    expect(ws.getColumn(10).width).toBe(width);
  });

  it("pads the span, starts weeks on Monday, marks new months and today", () => {
    const plan = scheduledPlanOf(note(["| 1 | A | 2025-03-05 | 10 | | | |"], ["start: 2025-03-05", EVERY_DAY]), TODAY)!;
    const day = timelineColumns(plan, "day").columns;
    expect(isoFromDay(day[0].startN)).toBe("2025-03-02");
    expect(isoFromDay(day[day.length - 1].startN)).toBe(addDays("2025-03-14", 30));
    expect(day.filter((c) => c.today).map((c) => isoFromDay(c.startN))).toEqual([TODAY]);
    expect(day.filter((c) => c.monthStart).map((c) => isoFromDay(c.startN))).toEqual(["2025-04-01"]);
    expect(day.find((c) => isoFromDay(c.startN) === "2025-03-02")).toMatchObject({ group: "Mar 2025", tick: "2", weekend: false });

    const week = timelineColumns(plan, "week").columns;
    expect(week.every((c) => weekdayOf(isoFromDay(c.startN)) === 1 && c.endN === c.startN + 6)).toBe(true);
    expect(isoFromDay(week[0].startN)).toBe("2025-02-24");
    expect(week.filter((c) => c.today)).toHaveLength(1);
    expect(week[week.length - 1].startN).toBeLessThanOrEqual(dayNumber(addDays("2025-03-14", 35)));

    const month = timelineColumns(plan, "month").columns;
    expect(month.map((c) => `${c.group} ${c.tick}`)).toEqual(["2025 Feb", "2025 Mar", "2025 Apr", "2025 May"]);
    expect(month.map((c) => c.monthStart)).toEqual([false, true, true, true]);
  });

  it("stops at 600 months", () => {
    const plan = scheduledPlanOf(note(["| 1 | Century | 2025-01-01 | 36000 | | | |"], ["start: 2025-01-01", EVERY_DAY]), TODAY)!;
    const { zoom, columns } = timelineColumns(plan, "day");
    expect(zoom).toBe("month");
    expect(columns).toHaveLength(600);
  });

  it("keeps weekends and holidays apart by day, and never by week", () => {
    const plan = scheduledPlanOf(note(["| 1 | A | 2025-03-03 | 5 | | | |"], ["start: 2025-03-03", "holidays: [2025-03-04]"]), TODAY)!;
    const day = timelineColumns(plan, "day").columns;
    const at = (iso: string) => day.find((c) => isoFromDay(c.startN) === iso)!;
    expect([at("2025-03-04").holiday, at("2025-03-08").weekend, at("2025-03-05").weekend]).toEqual([true, true, false]);
    expect(timelineColumns(plan, "week").columns.some((c) => c.weekend || c.holiday)).toBe(false);
  });
});

const PLAN = note(
  [
    "| 1 | Phase | | | | | |",
    "| 2 | Design | 2025-03-03 | 5 | 40 | Ann | first |",
    "| 3 | Review | | 0 | | | |",
  ],
  ["start: 2025-03-03", "tree: { 1: [2, 3] }", "deps: { 3: [{ on: 2, type: FS, lag: 0 }] }", "view: { zoom: day, colOrder: [notes, bogus, task], hidden: [resource], colors: { 2: teal, 3: 'x\"><b>' } }"],
);

describe("the Plan sheet", () => {
  it.each([
    ["the stored order, unknown keys dropped", null, ["#", "Notes", "Task", "Days", "Start", "End", "%", "Predecessor", "Resource"]],
    ["the dialog's subset", ["task", "start", "notes"], ["#", "Notes", "Task", "Start"]],
    ["# and Task alone", ["task"], ["#", "Task"]],
  ])("orders the columns: %s", async (_label, columns, headers) => {
    const ws = await sheetOf(PLAN, "tasks", columns);
    expect(rowValues(ws, 2, 1, headers.length)).toEqual(headers);
    expect(ws.getRow(2).getCell(headers.length + 1).value).toBe("28");
    expect(ws.views[0]).toMatchObject({ state: "frozen", xSplit: headers.length, ySplit: 2 });
    expect(ws.getCell(1, 1).value).toBe("Roadmap");
    expect(ws.model.merges).toContain(`A1:${String.fromCharCode(64 + headers.length)}1`);
  });

  it("writes each kind of task as its own cells", async () => {
    const ws = await sheetOf(PLAN, "tasks", ["task", "days", "start", "end", "percent", "predecessor"]);
    expect(rowValues(ws, 3, 1, 7)).toEqual([1, "Phase", "", "2025-03-03", "2025-03-10", "40%", ""]);
    expect(rowValues(ws, 4, 1, 7)).toEqual([2, "Design", 5, "2025-03-03", "2025-03-07", "40%", ""]);
    expect(rowValues(ws, 5, 1, 7)).toEqual([3, "◆ Review", 0, "2025-03-10", "", "", "2"]);
    expect(ws.getCell(3, 2).font?.bold).toBe(true);
    expect(ws.getCell(4, 2).font?.bold).toBeFalsy();
    expect(ws.getCell(4, 2).alignment).toMatchObject({ horizontal: "left", indent: 1 });
  });

  it("keeps texts that look like formulas as plain text", async () => {
    const plan = note(['| 1 | =HYPERLINK("http://x","y") | 2025-03-03 | 2 | | @SUM(1) | +1 |'], ["start: 2025-03-03"]);
    const ws = await sheetOf(plan, "tasks", ["task", "resource", "notes"]);
    expect(rowValues(ws, 3, 2, 4)).toEqual(['=HYPERLINK("http://x","y")', "@SUM(1)", "+1"]);
    expect(ws.getCell(3, 2).type).toBe(ExcelJS.ValueType.String);
  });

  it("fills bars, weekends, tints and the milestone mark; a hostile colour gives no tint", async () => {
    const ws = await sheetOf(PLAN, "tasks", ["task"]);
    // Timeline from 2025-02-28 (three days before the start), in column C.
    const col = (iso: string) => 3 + dayNumber(iso) - dayNumber("2025-02-28");
    expect(fillOf(ws.getCell(4, 1))).toBe("FFD5F2EF");
    expect(fillOf(ws.getCell(5, 1))).toBeNull();
    expect(fillOf(ws.getCell(4, col("2025-03-04")))).toBe("FF7FB1E8");
    expect(fillOf(ws.getCell(4, col("2025-03-08")))).toBe("FFF2F2F2");
    expect(fillOf(ws.getCell(4, col("2025-03-11")))).toBeNull();
    expect(ws.getCell(5, col("2025-03-10")).value).toBe("◆");
    expect(ws.getCell(5, col("2025-03-10")).font?.color?.argb).toBe("FF8B5CF6");
    expect(ws.getCell(2, col(TODAY)).border?.left).toMatchObject({ style: "medium", color: { argb: "FFE2504A" } });
    expect(ws.getCell(2, col("2025-03-01")).fill).toMatchObject({ fgColor: { argb: "FFF2F2F2" } });
  });

  it("draws a summary as one stretched picture, or as filled cells when there is none", async () => {
    const ws = await sheetOf(PLAN, "tasks", ["task"]);
    const images = ws.getImages();
    expect(images).toHaveLength(1);
    const range = images[0].range as unknown as { tl: { nativeCol: number; nativeRow: number }; br: { nativeCol: number; nativeRow: number } };
    // Phase runs 2025-03-03..10: timeline columns 6..13 (1-based), the third row.
    expect([range.tl.nativeCol, range.br.nativeCol - 1, range.tl.nativeRow, range.br.nativeRow]).toEqual([5, 12, 2, 2]);
    expect(fillOf(ws.getCell(3, 6))).toBeNull();

    const plain = await sheetOf(PLAN, "tasks", ["task"], null, false);
    expect(plain.getImages()).toHaveLength(0);
    expect(fillOf(plain.getCell(3, 6))).toBe("FFC2C6CC");
    expect(fillOf(plain.getCell(3, 4))).toBe("FFF2F2F2");
  });

  it("gives null for a note without a plan block, and two header rows for an empty plan", async () => {
    expect(await buildPlanWorkbookBytes("# no plan\n", "x", "tasks", null, null, { today: TODAY })).toBeNull();
    const ws = await sheetOf(note([], ["start: 2025-03-03"]), "tasks", null, "day");
    expect(ws.actualRowCount).toBe(2);
    const ticks = rowValues(ws, 2, 10, 10 + 60);
    expect(ticks).toContain("12");
  });
});

describe("the Resources sheet", () => {
  const RES = note(
    [
      "| 1 | Group | | | | | |",
      "| 2 | A | 2025-03-03 | 5 | 10 | Bo, Ann | |",
      "| 3 | B | 2025-03-05 | 5 | | Ann | |",
      "| 4 | M | 2025-03-05 | 0 | | Ann | |",
      "| 5 | C | 2025-03-03 | 2 | | | |",
    ],
    ["start: 2025-03-03", "tree: { 1: [2] }", "view: { zoom: day }"],
  );

  it("groups by each named person, '(Unassigned)' last, and marks only the overlap days red", async () => {
    const ws = await sheetOf(RES, "resources");
    expect(ws.name).toBe("Resources");
    expect(ws.getCell(1, 1).value).toBe("Roadmap: Resources");
    const firsts = Array.from({ length: 8 }, (_, i) => ws.getCell(3 + i, 1).value);
    expect(firsts).toEqual(["Ann   ⚠ overlapping", "  Group › A", "  B", "  ◆ M", "Bo", "  Group › A", "(Unassigned)", "  C"]);
    expect(rowValues(ws, 3, 1, 5)).toEqual(["Ann   ⚠ overlapping", "", "", 10, ""]);
    expect(rowValues(ws, 6, 2, 5)).toEqual(["2025-03-05", "", 0, ""]);
    expect(fillOf(ws.getCell(3, 1))).toBe("FFE8ECF1");
    // Ann's range, 2025-03-03..11, is one picture; the weekend inside it is not shaded, the one after is.
    expect(ws.getImages().map((i) => (i.range as unknown as { tl: { nativeRow: number } }).tl.nativeRow)).toEqual([2, 6, 8]);

    const col = (iso: string) => 6 + dayNumber(iso) - dayNumber("2025-02-28");
    const fills = (r: number, days: string[]) => days.map((d) => fillOf(ws.getCell(r, col(d))));
    expect(fills(4, ["2025-03-03", "2025-03-04", "2025-03-05", "2025-03-07"])).toEqual(["FF7FB1E8", "FF7FB1E8", "FFE2504A", "FFE2504A"]);
    expect(fills(8, ["2025-03-05"])).toEqual(["FF7FB1E8"]);
    expect(fills(3, ["2025-03-08", "2025-03-15"])).toEqual([null, "FFF2F2F2"]);
    expect(ws.getCell(6, col("2025-03-05")).value).toBe("◆");
    expect(fillOf(ws.getCell(6, col("2025-03-05")))).toBeNull();
    expect(ws.getCell(7, 1).value).toBe("Bo");
    expect(ws.views[0]).toMatchObject({ state: "frozen", xSplit: 5, ySplit: 2 });
  });
});
