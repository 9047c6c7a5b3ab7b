// The arithmetic of the time chart: the axis range, coordinates, the header's
// bands and ticks, bar extents, arrow routes and drag rounding. Kept apart
// from the component so each rule can be checked without drawing anything.

import { addDays, countWorkdays, dayNumber, daysBetween, isoFromDay, weekdayOf, type WorkdayTest } from "./planDates";
import type { PlanZoom, ScheduledTask, TaskDependency } from "./planTypes";

export const ROW_HEIGHT = 32;
export const HEADER_HEIGHT = 46;
export const DAY_WIDTHS: Readonly<Record<PlanZoom, number>> = { day: 30, week: 16, month: 5 };
export const MONTH_NAMES = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"] as const;
export const TIMELINE_MARGINS: Readonly<Record<PlanZoom, { lead: number; tail: number; minimum: number }>> = {
  day: { lead: 3, tail: 10, minimum: 35 },
  week: { lead: 7, tail: 21, minimum: 90 },
  month: { lead: 14, tail: 62, minimum: 200 },
};
/** How far a finish is looked for, in calendar days. */
export const FINISH_SPAN_LIMIT = 3_660;
const CORNER_RADIUS = 5;
const ELBOW = 9;

/** The chart's time axis: its zoom, the width of a day, today, and the days it spans. */
export interface ChartAxis {
  zoom: PlanZoom;
  dayWidth: number;
  today: string;
  startISO: string;
  totalDays: number;
}

/**
 * The axis: from a lead before the earliest of the plan start, today and
 * every task, to a tail after the latest, never shorter than the zoom's
 * minimum. `tasks` must include rows hidden under collapsed summaries, so
 * collapsing never shifts the axis.
 */
export function timelineRange(
  tasks: readonly Pick<ScheduledTask, "computedStart" | "computedEnd">[],
  planStart: string,
  today: string,
  zoom: PlanZoom,
): { startISO: string; totalDays: number } {
  const m = TIMELINE_MARGINS[zoom];
  const todayN = dayNumber(today);
  const startN = dayNumber(planStart);
  let first = Number.isNaN(startN) ? todayN : startN;
  let last = first;
  const take = (n: number) => {
    if (Number.isNaN(n)) return;
    if (n < first) first = n;
    if (n > last) last = n;
  };
  for (const t of tasks) {
    take(dayNumber(t.computedStart));
    take(dayNumber(t.computedEnd));
  }
  take(todayN);
  const from = first - m.lead;
  return { startISO: isoFromDay(from), totalDays: Math.max(m.minimum, last - from + m.tail) };
}

/** Calendar days from the start to the finish of a task of `days` working days. */
export function finishSpan(start: string, days: number, isWorkday: (date: string) => boolean): number {
  if (days <= 1) return 0;
  let left = days - 1;
  let n = dayNumber(start);
  let steps = 0;
  while (left > 0 && steps < FINISH_SPAN_LIMIT) {
    n++;
    steps++;
    if (isWorkday(isoFromDay(n))) left--;
  }
  return steps;
}

export type Point = readonly [number, number];

function num(n: number): string {
  // Plain decimal form, never an exponent, and no "-0".
  const r = Math.round(n * 1000) / 1000;
  return Object.is(r, -0) ? "0" : String(r);
}

const pt = (p: Point) => `${num(p[0])},${num(p[1])}`;

/** A polyline whose inner corners are rounded by quadratic curves. */
export function curvedCornerPath(points: readonly Point[], radius: number = CORNER_RADIUS): string {
  const ps: Point[] = [];
  for (const p of points) {
    const prev = ps[ps.length - 1];
    if (!prev || prev[0] !== p[0] || prev[1] !== p[1]) ps.push(p);
  }
  if (ps.length === 0) return "";
  if (ps.length < 3) return `M${pt(ps[0])} L${pt(ps[ps.length - 1])}`;
  let d = `M${pt(ps[0])}`;
  for (let i = 1; i < ps.length - 1; i++) {
    const [a, p, b] = [ps[i - 1], ps[i], ps[i + 1]];
    const pa = Math.hypot(a[0] - p[0], a[1] - p[1]);
    const pb = Math.hypot(b[0] - p[0], b[1] - p[1]);
    const k = Math.min(radius, pa / 2, pb / 2);
    const p1: Point = [p[0] + ((a[0] - p[0]) / pa) * k, p[1] + ((a[1] - p[1]) / pa) * k];
    const p2: Point = [p[0] + ((b[0] - p[0]) / pb) * k, p[1] + ((b[1] - p[1]) / pb) * k];
    d += ` L${pt(p1)} Q${pt(p)} ${pt(p2)}`;
  }
  return `${d} L${pt(ps[ps.length - 1])}`;
}

export type Side = "left" | "right";

/** Which sides a dependency of this type leaves and enters. */
export function dependencySides(type: TaskDependency["type"]): { from: Side; to: Side } {
  return {
    from: type === "FS" || type === "FF" ? "right" : "left",
    to: type === "FS" || type === "SS" ? "left" : "right",
  };
}

/** The points of an arrow from (r, l) on the predecessor to (c, h) on the successor. */
export function dependencyPoints(from: Point, to: Point, _fromSide: Side, toSide: Side): Point[] {
  const [r, l] = from;
  const [c, h] = to;
  const m = h > l ? h - ROW_HEIGHT / 2 : h + ROW_HEIGHT / 2;
  if ((toSide === "left" && c >= r) || (toSide === "right" && c <= r)) return [from, [r, h], to];
  const e = toSide === "left" ? ELBOW : -ELBOW;
  return [from, [r + e, l], [r + e, m], [c - e, m], [c - e, h], to];
}

export function dependencyPath(from: Point, to: Point, fromSide: Side, toSide: Side): string {
  return curvedCornerPath(dependencyPoints(from, to, fromSide, toSide));
}

/** x of a date on an axis that starts at `startISO`. */
export function dateX(startISO: string, date: string, dayWidth: number): number {
  return daysBetween(startISO, date) * dayWidth;
}

/** Left and right anchors of a row, for the arrows. */
export function rowAnchors(task: ScheduledTask, startISO: string, dayWidth: number): { left: number; right: number } {
  if (task.isMilestone) {
    const cx = dateX(startISO, task.computedStart, dayWidth) + dayWidth / 2;
    return { left: cx - 7, right: cx + 7 };
  }
  return { left: dateX(startISO, task.computedStart, dayWidth), right: dateX(startISO, task.computedEnd, dayWidth) + dayWidth };
}

/** Bar extent of an ordinary task drawn from `start` for `days` working days. */
export function barExtent(start: string, days: number, startISO: string, dayWidth: number, isWorkday: (d: string) => boolean): { x: number; w: number } {
  const span = finishSpan(start, days, isWorkday);
  return { x: dateX(startISO, start, dayWidth), w: Math.max(dayWidth, (span + 1) * dayWidth) };
}

// ---------------------------------------------------------------------------
// Dragging.

export type DragMode = "move" | "l" | "r";

export interface GanttDrag {
  id: number;
  mode: DragMode;
  startX: number;
  origStart: string;
  origEnd: string;
  origDays: number;
  deltaDays: number;
}

/** Whole days moved; an exact half rounds towards later dates. */
export function dragDeltaDays(pointerX: number, startX: number, dayWidth: number): number {
  const d = Math.floor((pointerX - startX) / dayWidth + 0.5);
  return d === 0 ? 0 : d;
}

/** Start and days the dragged bar is drawn with. */
export function dragPreview(drag: GanttDrag, test: WorkdayTest): { start: string; days: number } {
  if (drag.mode === "move") return { start: addDays(drag.origStart, drag.deltaDays), days: drag.origDays };
  if (drag.mode === "r") {
    const finish = addDays(drag.origEnd, drag.deltaDays);
    return { start: drag.origStart, days: Math.max(1, countWorkdays(drag.origStart, finish, test)) };
  }
  const start = addDays(drag.origStart, drag.deltaDays);
  return { start, days: Math.max(1, countWorkdays(start, drag.origEnd, test)) };
}

/** The edit a finished drag makes; null when it ended where it began. */
export function dragPatch(drag: GanttDrag, test: WorkdayTest): { start?: string; days?: number } | null {
  if (drag.deltaDays === 0) return null;
  const p = dragPreview(drag, test);
  if (drag.mode === "move") return { start: p.start };
  if (drag.mode === "r") return { days: p.days };
  return { start: p.start, days: p.days };
}

// ---------------------------------------------------------------------------
// Header.

export interface MonthBand {
  x: number;
  width: number;
  label: string;
}

export interface HeaderModel {
  bands: MonthBand[];
  /** Day ticks: x of the column and the day of the month. */
  ticks: { x: number; label: string }[];
  /** Shaded columns. */
  shades: { x: number; kind: "weekend" | "holiday" }[];
  labelY: number;
  /** x of today when it lies on the axis. */
  todayX: number | null;
}

export function headerModel(
  startISO: string,
  totalDays: number,
  zoom: PlanZoom,
  dayWidth: number,
  workdays: readonly number[],
  holidays: readonly string[],
  today: string,
): HeaderModel {
  const bands: MonthBand[] = [];
  const ticks: HeaderModel["ticks"] = [];
  const shades: HeaderModel["shades"] = [];
  const holidaySet = new Set(holidays);
  const work = new Set(workdays);
  const first = dayNumber(startISO);
  const width = totalDays * dayWidth;
  let month = "";
  for (let i = 0; i < totalDays; i++) {
    const iso = isoFromDay(first + i);
    const x = i * dayWidth;
    const ym = iso.slice(0, 7);
    if (ym !== month) {
      month = ym;
      if (bands.length) bands[bands.length - 1].width = x - bands[bands.length - 1].x;
      bands.push({ x, width: width - x, label: `${MONTH_NAMES[Number(iso.slice(5, 7)) - 1]} ${iso.slice(0, 4).replace(/^0+(?=\d)/, "")}` });
    }
    const wd = weekdayOf(iso);
    if (zoom === "day" || (zoom === "week" && (i === 0 || wd === 1))) ticks.push({ x, label: String(Number(iso.slice(8, 10))) });
    if (zoom !== "month") {
      if (holidaySet.has(iso)) shades.push({ x, kind: "holiday" });
      else if (!work.has(wd)) shades.push({ x, kind: "weekend" });
    }
  }
  if (bands.length) bands[bands.length - 1].width = width - bands[bands.length - 1].x;
  const tx = dateX(startISO, today, dayWidth);
  return { bands, ticks, shades, labelY: zoom === "month" ? 28 : 15, todayX: tx >= 0 && tx <= width ? tx : null };
}
