// Calendar arithmetic of plans. Dates are ISO texts; every computation runs
// on day numbers (whole days since 1970-01-01, proleptic Gregorian, no time
// zone), worked out with integer formulas rather than Date, so that neither
// the local zone, daylight saving, two-digit years nor Date's range limits
// can shift a day. The only clock the format and scheduling code reads is
// `todayIso`'s default argument.

import type { PlanConfig } from "./planTypes";

/** Steps `nextWorkday` may take before it gives up. */
export const NEXT_WORKDAY_LIMIT = 3_660;
/** Steps `addWorkdays` may take before it gives up. */
export const ADD_WORKDAYS_LIMIT = 36_600;

function daysFromCivil(year: number, month: number, day: number): number {
  // Month and day may be out of range; they carry over as a calendar would.
  const m0 = month - 1;
  let y = year + Math.floor(m0 / 12);
  const m = m0 - 12 * Math.floor(m0 / 12) + 1;
  if (m <= 2) y -= 1;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5);
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146_097 + doe - 719_468 + (day - 1);
}

function civilFromDays(n: number): [number, number, number] {
  const z = n + 719_468;
  const era = Math.floor(z / 146_097);
  const doe = z - era * 146_097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36_524) - Math.floor(doe / 146_096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  return [yoe + era * 400 + (month <= 2 ? 1 : 0), month, day];
}

const pad2 = (n: number) => String(n).padStart(2, "0");

function padYear(year: number): string {
  return year < 0 ? "-" + String(-year).padStart(4, "0") : String(year).padStart(4, "0");
}

/** Day number of an ISO date; NaN when the text is not three "-"-separated integers. */
export function dayNumber(date: string): number {
  const m = /^(-?\d+)-(\d+)-(\d+)$/.exec(date);
  if (!m) return NaN;
  return daysFromCivil(Number(m[1]), Number(m[2]), Number(m[3]));
}

export function isoFromDay(n: number): string {
  const [y, m, d] = civilFromDays(n);
  return `${padYear(y)}-${pad2(m)}-${pad2(d)}`;
}

/** True when the text names a day (month and day may carry over). */
export function isDate(text: string): boolean {
  return !Number.isNaN(dayNumber(text));
}

/** True when year, month and day name a real calendar day, with no carrying over. */
export function isRealDate(year: number, month: number, day: number): boolean {
  if (month < 1 || month > 12 || day < 1) return false;
  return isoFromDay(daysFromCivil(year, month, day)) === `${padYear(year)}-${pad2(month)}-${pad2(day)}`;
}

const weekdayOfNumber = (n: number) => (((n + 4) % 7) + 7) % 7;

/** 0 = Sunday .. 6 = Saturday. */
export function weekdayOf(date: string): number {
  return weekdayOfNumber(dayNumber(date));
}

/** Today's date in the local time zone. The one place plan code reads the clock. */
export function todayIso(now: Date = new Date()): string {
  return `${padYear(now.getFullYear())}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

export function daysBetween(a: string, b: string): number {
  return dayNumber(b) - dayNumber(a);
}

export function addDays(date: string, n: number): string {
  return isoFromDay(dayNumber(date) + n);
}

/**
 * A plan's working-day calendar. Holidays are kept as a set; those that fall
 * on working weekdays are also kept sorted, so that counting working days in
 * a stretch is a sum over whole weeks minus a binary search, never a walk.
 */
export class WorkCalendar {
  /** Index 0..6: whether that weekday is a working day. */
  readonly weekdays: readonly boolean[];
  /** Working weekdays per week. */
  readonly perWeek: number;
  /** Holiday texts, compared as written. */
  readonly holidays: ReadonlySet<string>;
  private readonly holidayDays: ReadonlySet<number>;
  private readonly workingHolidays: readonly number[];

  constructor(workdays: readonly number[], holidays: readonly string[]) {
    const weekdays = [false, false, false, false, false, false, false];
    for (const d of workdays) if (Number.isInteger(d) && d >= 0 && d <= 6) weekdays[d] = true;
    this.weekdays = weekdays;
    this.perWeek = weekdays.filter(Boolean).length;
    this.holidays = new Set(holidays);
    // A holiday written in any other form than a computed date never matches one.
    const days = new Set<number>();
    for (const h of this.holidays) {
      const n = dayNumber(h);
      if (!Number.isNaN(n) && isoFromDay(n) === h) days.add(n);
    }
    this.holidayDays = days;
    this.workingHolidays = [...days].filter((n) => weekdays[weekdayOfNumber(n)]).sort((a, b) => a - b);
  }

  isWorkday(day: number): boolean {
    return this.weekdays[weekdayOfNumber(day)] && !this.holidayDays.has(day);
  }

  /** Working days in [a, b], both included; 0 when b < a. */
  count(a: number, b: number): number {
    if (b < a) return 0;
    const total = b - a + 1;
    let n = Math.floor(total / 7) * this.perWeek;
    for (let i = 0, rem = total % 7; i < rem; i++) if (this.weekdays[weekdayOfNumber(a + i)]) n++;
    return n - (this.firstHolidayAfter(b) - this.firstHolidayAfter(a - 1));
  }

  /** Index of the first working holiday later than day. */
  private firstHolidayAfter(day: number): number {
    const list = this.workingHolidays;
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] <= day) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /**
   * The smallest s in 1..limit whose stretch of s days next to `day` (after it
   * for dir 1, before it for dir -1) holds `want` working days; null when even
   * `limit` days do not. Counting is monotone in s, so a binary search finds it.
   */
  private reach(day: number, dir: 1 | -1, want: number, limit: number): number | null {
    if (this.perWeek === 0 || this.counted(day, dir, limit) < want) return null;
    // Whole weeks hold at least perWeek working days less the holidays in them,
    // so the answer lies no earlier than this many days out.
    let lo = Math.max(1, Math.floor((want - 1) / this.perWeek) * 7);
    if (this.counted(day, dir, lo) >= want) lo = 1;
    let hi = limit;
    while (lo < hi) {
      const mid = Math.floor((lo + hi) / 2);
      if (this.counted(day, dir, mid) >= want) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /** Working days among the s days next to `day`, after it for dir 1, before it for dir -1. */
  private counted(day: number, dir: 1 | -1, s: number): number {
    return dir > 0 ? this.count(day + 1, day + s) : this.count(day - s, day - 1);
  }

  next(day: number): number {
    if (this.isWorkday(day)) return day;
    const s = this.reach(day, 1, 1, NEXT_WORKDAY_LIMIT);
    return day + (s ?? NEXT_WORKDAY_LIMIT);
  }

  add(day: number, n: number): number {
    if (n === 0) return day;
    const dir = n > 0 ? 1 : -1;
    const s = this.reach(day, dir, Math.abs(n), ADD_WORKDAYS_LIMIT);
    return day + dir * (s ?? ADD_WORKDAYS_LIMIT);
  }

  /** Finish of a task of d working days that starts on `start`. */
  finish(start: number, d: number): number {
    return d <= 0 ? start : this.add(start, d - 1);
  }
}

/** The working-day test of a plan: a callable predicate that carries its calendar. */
export interface WorkdayTest {
  (date: string): boolean;
  readonly calendar: WorkCalendar;
}

export function calendarTest(calendar: WorkCalendar): WorkdayTest {
  const test = (date: string) => {
    const n = dayNumber(date);
    return !Number.isNaN(n) && calendar.weekdays[weekdayOfNumber(n)] && !calendar.holidays.has(date);
  };
  return Object.assign(test, { calendar });
}

export function workdayTest(config: Pick<PlanConfig, "workdays" | "holidays">): WorkdayTest {
  return calendarTest(new WorkCalendar(config.workdays, config.holidays));
}

function onDays(date: string, work: (n: number) => number): string {
  const n = dayNumber(date);
  return Number.isNaN(n) ? date : isoFromDay(work(n));
}

/** The date itself when it is a working day, else the next one (at most 3,660 days on). */
export function nextWorkday(date: string, test: WorkdayTest): string {
  return onDays(date, (n) => test.calendar.next(n));
}

/** The day n working days away, never counting the starting day (at most 36,600 days away). */
export function addWorkdays(date: string, n: number, test: WorkdayTest): string {
  return onDays(date, (d) => test.calendar.add(d, n));
}

export function countWorkdays(a: string, b: string, test: WorkdayTest): number {
  return test.calendar.count(dayNumber(a), dayNumber(b));
}

export function finishFromStart(start: string, d: number, test: WorkdayTest): string {
  return onDays(start, (n) => test.calendar.finish(n, d));
}
