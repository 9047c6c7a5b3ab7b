import { describe, expect, it } from "vitest";
import {
  curvedCornerPath,
  dependencyPath,
  dragDeltaDays,
  dragPatch,
  dragPreview,
  finishSpan,
  headerModel,
  timelineRange,
  type GanttDrag,
  type Point,
  type Side,
} from "./ganttGeometry";
import { workdayTest } from "./planDates";

const WEEKDAYS = [1, 2, 3, 4, 5];
const test = workdayTest({ workdays: WEEKDAYS, holidays: [] });

describe("curvedCornerPath", () => {
  it.each<[string, Point[], string]>([
    ["two points", [[0, 0], [10, 5]], "M0,0 L10,5"],
    ["equal points merged down to two", [[0, 0], [0, 0], [10, 0]], "M0,0 L10,0"],
    ["equal points merged around a corner", [[0, 0], [10, 0], [10, 0], [10, 10]], "M0,0 L5,0 Q10,0 10,5 L10,10"],
    ["a short leg limits the radius to half its length", [[0, 0], [4, 0], [4, 20]], "M0,0 L2,0 Q4,0 4,2 L4,20"],
    ["radius capped at 5 on long legs", [[0, 0], [0, 30], [40, 30]], "M0,0 L0,25 Q0,30 5,30 L40,30"],
  ])("%s", (_name, points, d) => {
    expect(curvedCornerPath(points)).toBe(d);
  });
});

describe("dependencyPath", () => {
  // Successor below: (100,16) -> row 1; above: (100,48) -> row 0.
  const cases: [string, Side, Point, Point, Point[]][] = [
    ["enters left, below, clear in x", "left", [100, 16], [150, 48], [[100, 16], [100, 48], [150, 48]]],
    ["enters left, above, clear in x", "left", [100, 48], [150, 16], [[100, 48], [100, 16], [150, 16]]],
    ["enters left, below, overlapping", "left", [100, 16], [60, 48], [[100, 16], [109, 16], [109, 32], [51, 32], [51, 48], [60, 48]]],
    ["enters left, above, overlapping", "left", [100, 48], [60, 16], [[100, 48], [109, 48], [109, 32], [51, 32], [51, 16], [60, 16]]],
    ["enters right, below, clear in x", "right", [100, 16], [60, 48], [[100, 16], [100, 48], [60, 48]]],
    ["enters right, above, clear in x", "right", [100, 48], [60, 16], [[100, 48], [100, 16], [60, 16]]],
    ["enters right, below, overlapping", "right", [100, 16], [150, 48], [[100, 16], [91, 16], [91, 32], [159, 32], [159, 48], [150, 48]]],
    ["enters right, above, overlapping", "right", [100, 48], [150, 16], [[100, 48], [91, 48], [91, 32], [159, 32], [159, 16], [150, 16]]],
  ];
  for (const fromSide of ["left", "right"] as Side[]) {
    it.each(cases)(`leaves ${fromSide}, %s`, (_name, toSide, from, to, points) => {
      expect(dependencyPath(from, to, fromSide, toSide)).toBe(curvedCornerPath(points));
    });
  }

  it("writes the detour with rounded elbows", () => {
    expect(dependencyPath([100, 16], [60, 48], "right", "left")).toBe(
      "M100,16 L104.5,16 Q109,16 109,20.5 L109,27 Q109,32 104,32 L56,32 Q51,32 51,37 L51,43.5 Q51,48 55.5,48 L60,48",
    );
  });
});

describe("timelineRange", () => {
  const shown = { computedStart: "2026-03-02", computedEnd: "2026-03-06" };
  const hidden = { computedStart: "2026-04-10", computedEnd: "2026-04-20" };
  it.each([
    ["day", [shown], { startISO: "2026-02-27", totalDays: 35 }],
    ["day", [shown, hidden], { startISO: "2026-02-27", totalDays: 62 }],
    ["week", [shown, hidden], { startISO: "2026-02-23", totalDays: 90 }],
    ["month", [shown, hidden], { startISO: "2026-02-16", totalDays: 200 }],
  ] as const)("%s zoom over %j", (zoom, tasks, range) => {
    expect(timelineRange(tasks, "2026-03-02", "2026-03-04", zoom)).toEqual(range);
  });

  it("reaches back to today and to a task before the plan start, and takes today for an empty start", () => {
    expect(timelineRange([{ computedStart: "2026-02-20", computedEnd: "2026-02-20" }], "2026-03-02", "2026-03-10", "day").startISO).toBe("2026-02-17");
    expect(timelineRange([], "", "2026-03-10", "day")).toEqual({ startISO: "2026-03-07", totalDays: 35 });
    expect(timelineRange([], "2026-03-02", "2026-01-01", "day").startISO).toBe("2025-12-29");
  });
});

describe("finishSpan", () => {
  it.each([
    ["2026-03-02", 0, [], 0],
    ["2026-03-02", 1, [], 0],
    ["2026-03-02", 5, [], 4],
    ["2026-03-06", 2, [], 3],
    ["2026-03-02", 2, ["2026-03-03"], 2],
  ])("from %s for %i days with holidays %j", (start, days, holidays, span) => {
    expect(finishSpan(start, days, workdayTest({ workdays: WEEKDAYS, holidays }))).toBe(span);
  });

  it("stops after 3,660 calendar days when no day is a working day", () => {
    expect(finishSpan("2026-03-02", 3, workdayTest({ workdays: [], holidays: [] }))).toBe(3660);
  });
});

describe("drag rounding and preview", () => {
  it.each([
    [8, 1],
    [7.9, 0],
    [-8, 0],
    [-8.16, -1],
    [24, 2],
    [-24.1, -2],
  ])("a pointer %f px from the press on a 16 px day moves %i days", (dx, days) => {
    expect(dragDeltaDays(200 + dx, 200, 16)).toBe(days);
  });

  // A five-day task, Monday 2 March to Friday 6 March 2026.
  const drag = (mode: GanttDrag["mode"], deltaDays: number): GanttDrag => ({
    id: 7,
    mode,
    startX: 0,
    origStart: "2026-03-02",
    origEnd: "2026-03-06",
    origDays: 5,
    deltaDays,
  });

  it.each([
    ["move keeps the working days", drag("move", 3), { start: "2026-03-05", days: 5 }, { start: "2026-03-05" }],
    ["right end shortened", drag("r", -2), { start: "2026-03-02", days: 3 }, { days: 3 }],
    ["right end past the start gives one day", drag("r", -10), { start: "2026-03-02", days: 1 }, { days: 1 }],
    ["left end later", drag("l", 2), { start: "2026-03-04", days: 3 }, { start: "2026-03-04", days: 3 }],
    ["left end earlier over a weekend", drag("l", -3), { start: "2026-02-27", days: 6 }, { start: "2026-02-27", days: 6 }],
    ["left end past the finish gives one day", drag("l", 9), { start: "2026-03-11", days: 1 }, { start: "2026-03-11", days: 1 }],
  ])("%s", (_name, d, preview, patch) => {
    expect(dragPreview(d, test)).toEqual(preview);
    expect(dragPatch(d, test)).toEqual(patch);
  });

  it("a drag released where it began changes nothing", () => {
    for (const mode of ["move", "l", "r"] as const) expect(dragPatch(drag(mode, 0), test)).toBeNull();
  });
});

describe("headerModel", () => {
  it("week zoom from a Wednesday ticks the first day, then Mondays", () => {
    const h = headerModel("2026-03-04", 14, "week", 16, WEEKDAYS, [], "2026-03-05");
    expect(h.ticks).toEqual([
      { x: 0, label: "4" },
      { x: 80, label: "9" },
      { x: 192, label: "16" },
    ]);
    expect(h.labelY).toBe(15);
    expect(h.todayX).toBe(16);
  });

  it("shades a holiday on a Saturday as a holiday and the Sunday as a weekend", () => {
    const h = headerModel("2026-03-04", 7, "day", 30, WEEKDAYS, ["2026-03-07"], "2026-03-04");
    expect(h.shades).toEqual([
      { x: 90, kind: "holiday" },
      { x: 120, kind: "weekend" },
    ]);
  });

  it("month zoom has no ticks and no shading, and labels sit at y 28", () => {
    const h = headerModel("2026-03-20", 60, "month", 5, WEEKDAYS, ["2026-03-25"], "2026-03-20");
    expect(h.ticks).toEqual([]);
    expect(h.shades).toEqual([]);
    expect(h.labelY).toBe(28);
    expect(h.bands).toEqual([
      { x: 0, width: 60, label: "Mar 2026" },
      { x: 60, width: 150, label: "Apr 2026" },
      { x: 210, width: 90, label: "May 2026" },
    ]);
  });

  it.each([
    ["before the axis", "2026-03-03", null],
    ["after the axis", "2026-03-20", null],
    ["on the first day", "2026-03-04", 0],
    ["at the very end", "2026-03-18", 420],
  ])("today %s", (_name, today, x) => {
    expect(headerModel("2026-03-04", 14, "day", 30, WEEKDAYS, [], today).todayX).toBe(x);
  });
});
