// A plan as an Excel workbook: the task table beside a Gantt chart made of
// filled cells ("Plan"), or the tasks grouped by person with double bookings
// in red ("Resources"). Runs in a worker: a long plan has hundreds of
// thousands of cells, far too many to style on the page's one thread.

import ExcelJS from "exceljs";
import { bytesToBase64 } from "../platform/base64";
import { dayNumber, isoFromDay, WorkCalendar } from "./planDates";
import { isHighlightColour, type HighlightColour } from "./planColours";
import { exportColumnOrder, isPlanZoom, pageCollator, resourceGroups, scheduledPlanOf, type PlanExportMode, type ScheduledPlan } from "./planExport";
import { formatPlanDate, formatPredecessors } from "./planText";
import type { PlanZoom, ScheduledTask } from "./planTypes";

export interface TimelineColumn {
  startN: number;
  endN: number;
  group: string;
  tick: string;
  weekend: boolean;
  holiday: boolean;
  today: boolean;
  monthStart: boolean;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const MONTH_LIMIT = 600;
const PADS: Readonly<Record<PlanZoom, [number, number]>> = { day: [3, 30], week: [7, 35], month: [14, 62] };

const COLOURS = {
  bar: "FF7FB1E8",
  weekend: "FFF2F2F2",
  holidayHeader: "FFFCEAEA",
  summary: "FFC2C6CC",
  header: "FFF1F1F1",
  band: "FFEDEEF1",
  milestone: "FF8B5CF6",
  today: "FFE2504A",
  holidayText: "FFA32D2D",
  tick: "FF9AA0A6",
  newMonth: "FF7A7F87",
  border: "FFD9D9D9",
  group: "FFE8ECF1",
  overlap: "FFE2504A",
} as const;

const TINTS: Readonly<Record<HighlightColour, string>> = {
  orange: "FFFEE6D5",
  pink: "FFFCE2EF",
  purple: "FFEAE2FD",
  blue: "FFDCE9FD",
  teal: "FFD5F2EF",
  green: "FFD7F5E2",
};

/** A 1 × 1 PNG in the summary grey, stretched into each summary bar. */
const SUMMARY_PNG = new Uint8Array([
  137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 144, 119, 83, 222, 0, 0, 0, 12, 73, 68, 65,
  84, 120, 156, 99, 168, 170, 111, 7, 0, 2, 247, 1, 129, 28, 11, 53, 200, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130,
]);

const STANDARD: Readonly<Record<string, { header: string; width: number }>> = {
  id: { header: "#", width: 4 },
  task: { header: "Task", width: 30 },
  days: { header: "Days", width: 6 },
  start: { header: "Start", width: 12 },
  end: { header: "End", width: 12 },
  percent: { header: "%", width: 6 },
  predecessor: { header: "Predecessor", width: 12 },
  resource: { header: "Resource", width: 14 },
  notes: { header: "Notes", width: 18 },
};
const EXTRA_WIDTH = 16;
const TIMELINE_WIDTHS: Readonly<Record<PlanZoom, number>> = { day: 3.2, week: 5, month: 6.5 };

const monthOf = (n: number) => {
  const iso = isoFromDay(n);
  return { year: Number(iso.slice(0, iso.length - 6)), month: Number(iso.slice(-5, -3)), day: Number(iso.slice(-2)) };
};
const monthKey = (n: number) => {
  const m = monthOf(n);
  return m.year * 12 + m.month;
};

/** The zoom the workbook is drawn at: by day up to 120 days, by week up to 120 weeks, else by month. */
export function workbookZoom(requested: PlanZoom, first: number, last: number): PlanZoom {
  const span = last - first + 1;
  let z = requested;
  if (z === "day" && span > 120) z = "week";
  if (z !== "month" && span / 7 > 120) z = "month";
  return z;
}

/** The timeline of a plan: its zoom and one column per day, week or month, margins included. */
export function timelineColumns(plan: ScheduledPlan, requested: PlanZoom): { zoom: PlanZoom; columns: TimelineColumn[] } {
  const { config } = plan.note;
  const todayN = dayNumber(plan.today);
  const startN = dayNumber(config.start);
  const b = Number.isNaN(startN) ? todayN : startN;
  let first = Math.min(b, todayN);
  let last = Math.max(b, todayN);
  for (const t of plan.tasks) {
    const s = dayNumber(t.computedStart);
    const e = dayNumber(t.computedEnd);
    if (!Number.isNaN(s)) first = Math.min(first, s);
    if (!Number.isNaN(e)) last = Math.max(last, e);
  }
  const zoom = workbookZoom(requested, first, last);
  first -= PADS[zoom][0];
  last += PADS[zoom][1];

  const calendar = new WorkCalendar(config.workdays, []);
  const holidays = new Set(config.holidays);
  const columns: TimelineColumn[] = [];
  const push = (startN: number, endN: number, group: string, tick: string, weekend: boolean, holiday: boolean) => {
    const prev = columns[columns.length - 1];
    columns.push({ startN, endN, group, tick, weekend, holiday, today: startN <= todayN && todayN <= endN, monthStart: !!prev && monthKey(prev.startN) !== monthKey(startN) });
  };
  if (zoom === "day") {
    for (let n = first; n <= last; n++) {
      const m = monthOf(n);
      push(n, n, `${MONTHS[m.month - 1]} ${m.year}`, String(m.day), !calendar.weekdays[(((n + 4) % 7) + 7) % 7], holidays.has(isoFromDay(n)));
    }
  } else if (zoom === "week") {
    const weekday = (((first + 4) % 7) + 7) % 7;
    for (let n = first - ((weekday + 6) % 7); n <= last; n += 7) {
      const m = monthOf(n);
      push(n, n + 6, `${MONTHS[m.month - 1]} ${m.year}`, String(m.day), false, false);
    }
  } else {
    const m0 = monthOf(first);
    for (let i = 0; i < MONTH_LIMIT; i++) {
      const y = m0.year + Math.floor((m0.month - 1 + i) / 12);
      const mo = ((m0.month - 1 + i) % 12) + 1;
      const s = dayNumber(`${y}-${mo}-1`);
      const e = dayNumber(`${y}-${mo + 1}-1`) - 1;
      push(s, e, String(y), MONTHS[mo - 1], false, false);
      if (e >= last) break;
    }
  }
  return { zoom, columns };
}

type Cell = ExcelJS.Cell;
const fill = (argb: string): ExcelJS.Fill => ({ type: "pattern", pattern: "solid", fgColor: { argb } });
const thin: Partial<ExcelJS.Border> = { style: "thin", color: { argb: COLOURS.border } };
const THIN_BOX: Partial<ExcelJS.Borders> = { top: thin, left: thin, bottom: thin, right: thin };

/** Borders of a timeline cell: thin, with a medium left edge on today's column or a new month. */
function timelineBorder(col: TimelineColumn): Partial<ExcelJS.Borders> {
  if (col.today) return { ...THIN_BOX, left: { style: "medium", color: { argb: COLOURS.today } } };
  if (col.monthStart) return { ...THIN_BOX, left: { style: "medium", color: { argb: COLOURS.newMonth } } };
  return THIN_BOX;
}

interface Sheet {
  ws: ExcelJS.Worksheet;
  /** 1-based column of the first timeline column. */
  first: number;
  columns: TimelineColumn[];
  borders: Partial<ExcelJS.Borders>[];
  picture: number | null;
}

/** Rows 1 and 2 over the timeline: the bands merged by group, then the ticks. */
function timelineHeads(sheet: Sheet): void {
  const { ws, first, columns, borders } = sheet;
  const row1 = ws.getRow(1);
  const row2 = ws.getRow(2);
  let run = 0;
  for (let i = 0; i <= columns.length; i++) {
    if (i < columns.length && columns[i].group === columns[run].group) continue;
    const c = row1.getCell(first + run);
    c.value = columns[run].group;
    c.font = { bold: true };
    c.alignment = { horizontal: "center" };
    c.fill = fill(COLOURS.band);
    c.border = run === 0 ? THIN_BOX : { ...THIN_BOX, left: { style: "medium", color: { argb: COLOURS.newMonth } } };
    if (i - 1 > run) ws.mergeCells(1, first + run, 1, first + i - 1);
    run = i;
  }
  columns.forEach((col, i) => {
    const c = row2.getCell(first + i);
    c.value = col.tick;
    c.alignment = { horizontal: "center" };
    c.fill = fill(col.holiday ? COLOURS.holidayHeader : col.weekend ? COLOURS.weekend : COLOURS.header);
    c.font = { color: { argb: col.holiday ? COLOURS.holidayText : COLOURS.tick } };
    c.border = borders[i];
  });
}

const covers = (col: TimelineColumn, s: number, e: number) => col.startN <= e && col.endN >= s;

/** The timeline cells of one row. `barFill` gives an ordinary bar's fill per column, or null for no bar. */
function timelineRow(sheet: Sheet, r: number, kind: "milestone" | "summary" | "group" | "bar", s: number, e: number, barFill?: (col: TimelineColumn) => string): void {
  const { ws, first, columns, borders } = sheet;
  const row = ws.getRow(r);
  let lo = -1;
  let hi = -1;
  columns.forEach((col, i) => {
    const c = row.getCell(first + i);
    c.border = borders[i];
    const off = col.weekend || col.holiday;
    const covered = covers(col, s, e);
    if (kind === "milestone") {
      if (col.startN <= s && s <= col.endN) {
        c.value = "◆";
        c.font = { color: { argb: COLOURS.milestone } };
        c.alignment = { horizontal: "center" };
      } else if (off) c.fill = fill(COLOURS.weekend);
    } else if (kind === "summary" || kind === "group") {
      if (covered) {
        if (lo < 0) lo = i;
        hi = i;
      }
      // Under a summary's thin bar the days stay visible; a group's range is one band.
      if (covered && (sheet.picture === null || kind === "group")) {
        if (sheet.picture === null) c.fill = fill(COLOURS.summary);
      } else if (off) c.fill = fill(COLOURS.weekend);
    } else if (covered) c.fill = fill(barFill ? barFill(col) : COLOURS.bar);
    else if (off) c.fill = fill(COLOURS.weekend);
  });
  if ((kind === "summary" || kind === "group") && sheet.picture !== null && lo >= 0) {
    const c0 = first - 1 + lo;
    const c1 = first + hi;
    ws.addImage(sheet.picture, {
      tl: { col: c0, row: r - 1 + 0.34 } as ExcelJS.Anchor,
      br: { col: c1, row: r - 1 + 0.66 } as ExcelJS.Anchor,
      editAs: "oneCell",
    });
  }
}

function newSheet(wb: ExcelJS.Workbook, name: string, tableWidths: number[], columns: TimelineColumn[], picture: number | null, timelineWidth: number): Sheet {
  const ws = wb.addWorksheet(name, { views: [{ state: "frozen", xSplit: tableWidths.length, ySplit: 2 }] });
  ws.columns = [...tableWidths.map((width) => ({ width })), ...columns.map(() => ({ width: timelineWidth }))];
  return { ws, first: tableWidths.length + 1, columns, borders: columns.map(timelineBorder), picture };
}

function titleRow(ws: ExcelJS.Worksheet, count: number, title: string): void {
  const c = ws.getCell(1, 1);
  c.value = title;
  c.font = { bold: true };
  if (count > 1) ws.mergeCells(1, 1, 1, count);
}

function headerCell(c: Cell, text: string, left: boolean): void {
  c.value = text;
  c.font = { bold: true };
  c.fill = fill(COLOURS.header);
  c.border = THIN_BOX;
  c.alignment = { horizontal: left ? "left" : "center" };
}

function planSheet(wb: ExcelJS.Workbook, plan: ScheduledPlan, baseName: string, zoom: PlanZoom, columns: TimelineColumn[], order: string[], picture: number | null): void {
  const { config, extraColumns } = plan.note;
  const extraName = new Map(extraColumns.filter((e) => e.shown).map((e) => [e.key, e.name]));
  const keys = ["id", ...order];
  const sheet = newSheet(wb, "Plan", keys.map((k) => STANDARD[k]?.width ?? EXTRA_WIDTH), columns, picture, TIMELINE_WIDTHS[zoom]);
  const { ws } = sheet;
  titleRow(ws, keys.length, baseName || "Project plan");
  const leftKey = (k: string) => k === "task" || k === "resource" || k === "notes" || !(k in STANDARD);
  keys.forEach((k, i) => headerCell(ws.getCell(2, i + 1), STANDARD[k]?.header ?? extraName.get(k) ?? k, k === "task" || k === "resource" || k === "notes"));
  timelineHeads(sheet);

  const fmt = (iso: string) => formatPlanDate(iso, config.dateFormat);
  const valueOf = (t: ScheduledTask, k: string): ExcelJS.CellValue => {
    switch (k) {
      case "id":
        return t.id;
      case "task":
        return (t.isMilestone ? "◆ " : "") + t.name;
      case "days":
        return t.isSummary ? "" : t.isMilestone ? 0 : (t.days ?? "");
      case "start":
        return fmt(t.computedStart);
      case "end":
        return t.isMilestone ? "" : fmt(t.computedEnd);
      case "percent":
        return t.isSummary ? `${t.rollPercent}%` : t.isMilestone ? "" : `${t.percent}%`;
      case "predecessor":
        return formatPredecessors(Object.prototype.hasOwnProperty.call(config.deps, t.id) ? config.deps[t.id] : []);
      case "resource":
        return t.resource ?? "";
      case "notes":
        return t.notes ?? "";
      default:
        return t.extra && Object.prototype.hasOwnProperty.call(t.extra, k) ? t.extra[k] : "";
    }
  };
  const colours = config.view.colors ?? {};
  plan.tasks.forEach((t, i) => {
    const r = i + 3;
    const row = ws.getRow(r);
    const key = Object.prototype.hasOwnProperty.call(colours, t.id) ? colours[t.id] : null;
    const tint = isHighlightColour(key) ? fill(TINTS[key]) : null;
    keys.forEach((k, j) => {
      const c = row.getCell(j + 1);
      c.value = valueOf(t, k);
      c.border = THIN_BOX;
      if (t.isSummary) c.font = { bold: true };
      if (tint) c.fill = tint;
      c.alignment = k === "id" ? { horizontal: "right" } : k === "task" ? { horizontal: "left", indent: t.depth } : leftKey(k) ? { horizontal: "left" } : { horizontal: "center" };
    });
    const kind = t.isMilestone ? "milestone" : t.isSummary ? "summary" : "bar";
    timelineRow(sheet, r, kind, dayNumber(t.computedStart), dayNumber(t.computedEnd));
  });
}

function resourcesSheet(wb: ExcelJS.Workbook, plan: ScheduledPlan, baseName: string, zoom: PlanZoom, columns: TimelineColumn[], picture: number | null, locale?: string): void {
  const sheet = newSheet(wb, "Resources", [30, 12, 12, 6, 6], columns, picture, zoom === "day" ? 3.2 : 5);
  const { ws } = sheet;
  titleRow(ws, 5, `${baseName || "Project plan"}: Resources`);
  ["Resource / Task", "Start", "End", "Days", "%"].forEach((h, i) => headerCell(ws.getCell(2, i + 1), h, i === 0));
  timelineHeads(sheet);
  const fmt = (iso: string) => formatPlanDate(iso, plan.note.config.dateFormat);
  let r = 3;
  for (const g of resourceGroups(plan, pageCollator(locale))) {
    const row = ws.getRow(r);
    const overlapping = g.overlapDays.size > 0;
    const values: ExcelJS.CellValue[] = [g.name + (overlapping ? "   ⚠ overlapping" : ""), "", "", g.days, ""];
    values.forEach((v, j) => {
      const c = row.getCell(j + 1);
      c.value = v;
      c.fill = fill(COLOURS.group);
      c.border = THIN_BOX;
      c.font = { bold: true };
      if (j === 3) c.alignment = { horizontal: "center" };
    });
    timelineRow(sheet, r, "group", dayNumber(g.start), dayNumber(g.end));
    r++;
    for (const m of g.members) {
      const t = m.task;
      const cells: ExcelJS.CellValue[] = [
        `  ${t.isMilestone ? "◆ " : ""}${m.parent ? `${m.parent} › ` : ""}${t.name}`,
        fmt(t.computedStart),
        t.isMilestone ? "" : fmt(t.computedEnd),
        t.isMilestone ? 0 : (t.days ?? ""),
        t.isMilestone ? "" : `${t.percent}%`,
      ];
      const tr = ws.getRow(r);
      cells.forEach((v, j) => {
        const c = tr.getCell(j + 1);
        c.value = v;
        c.border = THIN_BOX;
        c.alignment = { horizontal: j === 0 ? "left" : "center" };
      });
      const s = dayNumber(t.computedStart);
      const e = dayNumber(t.computedEnd);
      const red = (col: TimelineColumn) => {
        for (let d = Math.max(s, col.startN), end = Math.min(e, col.endN); d <= end; d++) if (g.overlapDays.has(d)) return COLOURS.overlap;
        return COLOURS.bar;
      };
      timelineRow(sheet, r, t.isMilestone ? "milestone" : "bar", s, e, red);
      r++;
    }
  }
}

export interface WorkbookOptions {
  /** The local date the plan is scheduled for. */
  today: string;
  /** Language of the name comparison; the page's when absent. */
  locale?: string;
  /** False draws summary bars as filled cells instead of a stretched picture. */
  pictures?: boolean;
}

/** The workbook's bytes, or null when the note has no plan block. */
export async function buildPlanWorkbookBytes(
  text: string,
  baseName: string,
  mode: PlanExportMode = "tasks",
  columns: readonly string[] | null | undefined,
  zoom: PlanZoom | null | undefined,
  options: WorkbookOptions,
): Promise<Uint8Array | null> {
  const plan = scheduledPlanOf(text, options.today);
  if (!plan) return null;
  const requested = isPlanZoom(zoom) ? zoom : isPlanZoom(plan.note.config.view.zoom) ? plan.note.config.view.zoom : "week";
  const timeline = timelineColumns(plan, requested);
  const wb = new ExcelJS.Workbook();
  let picture: number | null = null;
  if (options.pictures !== false) {
    try {
      picture = wb.addImage({ base64: bytesToBase64(SUMMARY_PNG), extension: "png" });
    } catch {
      picture = null;
    }
  }
  if (mode === "resources") resourcesSheet(wb, plan, baseName, timeline.zoom, timeline.columns, picture, options.locale);
  else planSheet(wb, plan, baseName, timeline.zoom, timeline.columns, exportColumnOrder(plan.note.config.view.colOrder, plan.note.extraColumns, columns), picture);
  const out = await wb.xlsx.writeBuffer();
  return new Uint8Array(out as ArrayBuffer);
}

/** One workbook to build, as the page hands it to the worker. */
export interface WorkbookRequest {
  text: string;
  baseName: string;
  mode: PlanExportMode;
  columns: readonly string[] | null;
  zoom: PlanZoom | null;
  options: WorkbookOptions;
}
