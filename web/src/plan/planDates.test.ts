import { describe, expect, it } from "vitest";
import {
  ADD_WORKDAYS_LIMIT,
  addDays,
  addWorkdays,
  countWorkdays,
  dayNumber,
  daysBetween,
  finishFromStart,
  isoFromDay,
  isRealDate,
  NEXT_WORKDAY_LIMIT,
  nextWorkday,
  todayIso,
  weekdayOf,
  workdayTest,
  type WorkdayTest,
} from "./planDates";
import { SeededRandom } from "./testing/seededRandom";

describe("day numbers", () => {
  it.each([
    ["1970-01-01", 0],
    ["2026-01-05", 20458],
    ["1969-12-31", -1],
    ["2024-02-29", 19782],
    // Out-of-range months and days carry over, as the calendar would.
    ["2026-13-01", dayNumber("2027-01-01")],
    ["2026-02-30", dayNumber("2026-03-02")],
    ["2026-03-00", dayNumber("2026-02-28")],
    ["2026-1-5", dayNumber("2026-01-05")],
    // Years below 100 are years, not 19xx.
    ["0026-01-01", -710_031],
  ])("dayNumber(%s) = %d", (date, n) => {
    expect(dayNumber(date)).toBe(n);
  });

  it.each(["", "2026-01", "tomorrow", "2026/01/05", "2026-01-05T00:00", " 2026-01-05"])("%j is not a date", (text) => {
    expect(dayNumber(text)).toBeNaN();
  });

  it("isoFromDay inverts dayNumber across centuries, leap days and far years", () => {
    for (const date of ["1600-02-29", "1900-03-01", "2000-02-29", "2026-12-31", "9999-12-31", "0001-01-01", "12026-06-15"]) {
      expect(isoFromDay(dayNumber(date))).toBe(date);
    }
    const r = new SeededRandom(7);
    for (let i = 0; i < 2000; i++) {
      const n = r.int(-800_000, 100_000_000);
      expect(dayNumber(isoFromDay(n))).toBe(n);
    }
  });

  it("weekdays, differences and day steps", () => {
    expect(weekdayOf("1970-01-01")).toBe(4);
    expect(weekdayOf("2026-01-05")).toBe(1);
    expect(weekdayOf("1969-12-28")).toBe(0);
    expect(daysBetween("2026-01-05", "2026-03-01")).toBe(55);
    expect(addDays("2026-02-28", 1)).toBe("2026-03-01");
    expect(addDays("2024-02-28", 1)).toBe("2024-02-29");
    expect(addDays("2026-01-01", -1)).toBe("2025-12-31");
  });

  it.each([
    [2026, 2, 29, false],
    [2024, 2, 29, true],
    [2026, 4, 31, false],
    [2026, 13, 1, false],
    [2026, 12, 31, true],
    [2026, 1, 0, false],
  ])("isRealDate(%d, %d, %d) = %s", (y, m, d, real) => {
    expect(isRealDate(y, m, d)).toBe(real);
  });

  it("todayIso is the local calendar date, not the UTC one", () => {
    // Late evening local time is already the next day in UTC east of here, and
    // early morning is still the day before west of here; the local date wins.
    const evening = new Date(2026, 0, 5, 23, 30);
    const morning = new Date(2026, 0, 5, 0, 15);
    expect(todayIso(evening)).toBe("2026-01-05");
    expect(todayIso(morning)).toBe("2026-01-05");
    expect(todayIso(new Date(2026, 11, 31, 23, 59, 59))).toBe("2026-12-31");
  });
});

/** The calendar searches as plain day-by-day walks, to check the arithmetic against. */
const reference = {
  next(date: string, test: (d: string) => boolean): string {
    if (test(date)) return date;
    for (let i = 1; i <= NEXT_WORKDAY_LIMIT; i++) if (test(addDays(date, i))) return addDays(date, i);
    return addDays(date, NEXT_WORKDAY_LIMIT);
  },
  add(date: string, n: number, test: (d: string) => boolean): string {
    if (n === 0) return date;
    const dir = n > 0 ? 1 : -1;
    let counted = 0;
    let at = date;
    for (let steps = 0; counted < Math.abs(n) && steps < ADD_WORKDAYS_LIMIT; steps++) {
      at = addDays(at, dir);
      if (test(at)) counted++;
    }
    return at;
  },
  count(a: string, b: string, test: (d: string) => boolean): number {
    let n = 0;
    for (let at = a; dayNumber(at) <= dayNumber(b); at = addDays(at, 1)) if (test(at)) n++;
    return n;
  },
};

describe("working-day calendar", () => {
  const weekdays = workdayTest({ workdays: [1, 2, 3, 4, 5], holidays: [] });
  const withHolidays = workdayTest({ workdays: [5, 1, 2, 3, 4], holidays: ["2026-01-06", "2026-01-09", "2026-1-7", "not a date"] });

  it.each<[string, WorkdayTest, string, number, string]>([
    ["a working day stays", weekdays, "2026-01-05", 0, "2026-01-05"],
    ["Saturday moves to Monday", weekdays, "2026-01-10", 0, "2026-01-12"],
    ["one day on from Friday is Monday", weekdays, "2026-01-09", 1, "2026-01-12"],
    ["back one from Monday is Friday", weekdays, "2026-01-12", -1, "2026-01-09"],
    ["a weekend start never counts itself", weekdays, "2026-01-10", 1, "2026-01-12"],
    ["holidays are skipped", withHolidays, "2026-01-05", 2, "2026-01-08"],
    // Holidays are compared as written: "2026-1-7" is not 2026-01-07.
    ["a holiday in another spelling does not match", withHolidays, "2026-01-06", 1, "2026-01-07"],
    ["holidays backwards", withHolidays, "2026-01-12", -2, "2026-01-07"],
  ])("%s", (_name, test, date, n, expected) => {
    expect(n === 0 ? nextWorkday(date, test) : addWorkdays(date, n, test)).toBe(expected);
  });

  it("the test compares holiday texts as written", () => {
    expect(withHolidays("2026-01-06")).toBe(false);
    expect(withHolidays("2026-01-07")).toBe(true);
    expect(withHolidays("2026-01-10")).toBe(false);
  });

  it("counts and finishes", () => {
    expect(countWorkdays("2026-01-05", "2026-01-16", weekdays)).toBe(10);
    expect(countWorkdays("2026-01-10", "2026-01-11", weekdays)).toBe(0);
    expect(countWorkdays("2026-01-16", "2026-01-05", weekdays)).toBe(0);
    expect(countWorkdays("2026-01-05", "2026-01-09", withHolidays)).toBe(3);
    expect(finishFromStart("2026-01-05", 3, weekdays)).toBe("2026-01-07");
    expect(finishFromStart("2026-01-10", 2, weekdays)).toBe("2026-01-12");
    expect(finishFromStart("2026-01-05", 0, weekdays)).toBe("2026-01-05");
  });

  it("with no working weekday the searches end at their limits", () => {
    const none = workdayTest({ workdays: [], holidays: [] });
    expect(nextWorkday("2026-01-05", none)).toBe(addDays("2026-01-05", NEXT_WORKDAY_LIMIT));
    expect(addWorkdays("2026-01-05", 5, none)).toBe(addDays("2026-01-05", ADD_WORKDAYS_LIMIT));
    expect(addWorkdays("2026-01-05", -1, none)).toBe(addDays("2026-01-05", -ADD_WORKDAYS_LIMIT));
    expect(countWorkdays("2026-01-05", "2126-01-05", none)).toBe(0);
  });

  it("stops at the step limits when holidays cover every working weekday", () => {
    // Only Mondays work, and every Monday of the next 110 years is a holiday.
    const mondays: string[] = [];
    for (let d = dayNumber("2026-01-12"); d < dayNumber("2136-01-01"); d += 7) mondays.push(isoFromDay(d));
    const test = workdayTest({ workdays: [1], holidays: mondays });
    expect(nextWorkday("2026-01-06", test)).toBe(reference.next("2026-01-06", test));
    expect(nextWorkday("2026-01-06", test)).toBe(addDays("2026-01-06", NEXT_WORKDAY_LIMIT));
    expect(addWorkdays("2026-01-06", 1, test)).toBe(addDays("2026-01-06", ADD_WORKDAYS_LIMIT));
    expect(addWorkdays("2026-01-06", 1, test)).toBe(reference.add("2026-01-06", 1, test));
  });

  it("agrees with a day-by-day walk on generated calendars", () => {
    const r = new SeededRandom(20260105);
    for (let round = 0; round < 300; round++) {
      const workdays = r.shuffle([0, 1, 2, 3, 4, 5, 6]).slice(0, r.int(1, 7));
      const holidays = Array.from({ length: r.int(0, 40) }, () => addDays("2026-01-01", r.int(-30, 200)));
      const test = workdayTest({ workdays, holidays });
      const date = addDays("2026-01-01", r.int(0, 150));
      const n = r.int(-60, 60);
      const other = addDays(date, r.int(-5, 120));
      const where = `seed 20260105 round ${round}`;
      expect(nextWorkday(date, test), where).toBe(reference.next(date, test));
      expect(addWorkdays(date, n, test), where).toBe(reference.add(date, n, test));
      expect(countWorkdays(date, other, test), where).toBe(reference.count(date, other, test));
    }
  });
});
