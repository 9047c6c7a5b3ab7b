// Holiday sets: named working-day calendars a plan can copy its working days
// and holidays from. Three come with the program; the user's own live in
// local storage through the settings table. Stored sets are outside input
// (a settings restore can bring back anything), so each entry is read
// defensively and only ISO dates ever leave this module for a plan block.

import { readSetting, writeSetting, type SettingValue } from "../prefs/settingKeys";
import { dayNumber, isoFromDay, isRealDate } from "./planDates";
import { cloneConfig, DEFAULT_WORKDAYS, type PlanConfig } from "./planTypes";

export interface Holiday {
  date: string;
  name: string;
}

export interface HolidaySet {
  id: string;
  name: string;
  builtin: boolean;
  workdays: number[];
  holidays: Holiday[];
}

export const HOLIDAY_RANGE_MAX_DAYS = 366;
export const DEFAULT_HOLIDAY_NAME = "Holiday";

const th = (date: string, name: string): Holiday => ({ date, name });

export const BUILTIN_HOLIDAY_SETS: readonly HolidaySet[] = Object.freeze([
  {
    id: "th-bot-2569",
    name: "Thailand (Bank of Thailand 2026)",
    builtin: true,
    workdays: [1, 2, 3, 4, 5],
    holidays: [
      th("2026-01-01", "วันขึ้นปีใหม่"),
      th("2026-01-02", "หยุดพิเศษ (มติ ครม.)"),
      th("2026-03-03", "มาฆบูชา"),
      th("2026-04-06", "วันจักรี"),
      th("2026-04-13", "สงกรานต์"),
      th("2026-04-14", "สงกรานต์"),
      th("2026-04-15", "สงกรานต์"),
      th("2026-05-01", "วันแรงงาน"),
      th("2026-05-04", "ฉัตรมงคล"),
      th("2026-06-01", "ชดเชยวิสาขบูชา"),
      th("2026-06-03", "วันเฉลิมฯ สมเด็จพระราชินี"),
      th("2026-07-28", "วันเฉลิมฯ ร.10"),
      th("2026-07-29", "อาสาฬหบูชา"),
      th("2026-08-12", "วันแม่แห่งชาติ"),
      th("2026-10-13", "วันนวมินทรมหาราช"),
      th("2026-10-23", "ปิยมหาราช"),
      th("2026-12-07", "ชดเชยวันพ่อแห่งชาติ"),
      th("2026-12-10", "วันรัฐธรรมนูญ"),
      th("2026-12-31", "วันสิ้นปี"),
    ],
  },
  { id: "weekends-only", name: "Weekends off", builtin: true, workdays: [1, 2, 3, 4, 5], holidays: [] },
  { id: "none-7day", name: "No holidays (7-day week)", builtin: true, workdays: [0, 1, 2, 3, 4, 5, 6], holidays: [] },
]);

const BUILTIN_IDS = new Set(BUILTIN_HOLIDAY_SETS.map((s) => s.id));

type StoredList = SettingValue<"planHolidayProfiles">;
type Stored = StoredList[number];

function isRecord(v: Stored | undefined): v is { [key: string]: Stored } {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const ISO_DATE = /^\d{4}-\d{2}-\d{2}$/;

/**
 * One stored entry as a set. Lists that are missing or hold nothing usable
 * read as Monday to Friday and no holidays, so a damaged set still shows up
 * and can be edited or deleted.
 */
function readStoredSet(entry: { [key: string]: Stored }, id: string): HolidaySet {
  const days = Array.isArray(entry.workdays) ? entry.workdays : null;
  const usable = days?.filter((d): d is number => typeof d === "number" && Number.isInteger(d) && d >= 0 && d <= 6) ?? [];
  const workdays = days && (days.length === 0 || usable.length > 0) ? [...new Set(usable)] : [...DEFAULT_WORKDAYS];
  const holidays: Holiday[] = [];
  if (Array.isArray(entry.holidays)) {
    for (const h of entry.holidays) {
      // Anything but a plain date could break the plan block it is copied into.
      if (isRecord(h) && typeof h.date === "string" && ISO_DATE.test(h.date)) {
        holidays.push({ date: h.date, name: typeof h.name === "string" && h.name.trim() ? h.name : DEFAULT_HOLIDAY_NAME });
      }
    }
  }
  return { id, name: typeof entry.name === "string" ? entry.name : id, builtin: false, workdays, holidays };
}

/** Stored entries that are records with a text id, built-in ids and repeats left out. */
function storedEntries(): { id: string; entry: { [key: string]: Stored } }[] {
  const seen = new Set<string>();
  const out: { id: string; entry: { [key: string]: Stored } }[] = [];
  for (const entry of readSetting("planHolidayProfiles")) {
    if (!isRecord(entry) || typeof entry.id !== "string") continue;
    const id = entry.id;
    if (BUILTIN_IDS.has(id) || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, entry });
  }
  return out;
}

export function loadUserHolidaySets(): HolidaySet[] {
  return storedEntries().map(({ id, entry }) => readStoredSet(entry, id));
}

export function allHolidaySets(): HolidaySet[] {
  return [...BUILTIN_HOLIDAY_SETS, ...loadUserHolidaySets()];
}

export function findHolidaySet(id: string | null): HolidaySet | null {
  if (!id) return null;
  return allHolidaySets().find((s) => s.id === id) ?? null;
}

/** Replaces or adds the set, at the end of the list. Other stored entries are written back as they were. */
export function saveHolidaySet(set: HolidaySet): void {
  if (BUILTIN_IDS.has(set.id)) return;
  const kept: StoredList = storedEntries()
    .filter((e) => e.id !== set.id)
    .map((e) => e.entry);
  kept.push({
    id: set.id,
    name: set.name,
    builtin: false,
    workdays: [...set.workdays],
    holidays: set.holidays.map((h) => ({ date: h.date, name: h.name })),
  });
  writeSetting("planHolidayProfiles", kept);
}

export function deleteHolidaySet(id: string): void {
  writeSetting(
    "planHolidayProfiles",
    storedEntries()
      .filter((e) => e.id !== id)
      .map((e) => e.entry),
  );
  if (defaultHolidaySetId() === id) setDefaultHolidaySetId(null);
}

export function defaultHolidaySetId(): string | null {
  return readSetting("planDefaultProfileId") || null;
}

/** None is stored as an empty value, which reads as no default. */
export function setDefaultHolidaySetId(id: string | null): void {
  writeSetting("planDefaultProfileId", id ?? "");
}

export function defaultHolidaySet(): HolidaySet | null {
  return findHolidaySet(defaultHolidaySetId());
}

/** A fresh id for a user set: "custom-" and the time, moved on a millisecond if it is taken. */
export function newHolidaySetId(nowMs: number): string {
  const taken = new Set(allHolidaySets().map((s) => s.id));
  let ms = Math.floor(nowMs);
  while (taken.has(`custom-${ms}`)) ms++;
  return `custom-${ms}`;
}

function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/** The id of the first set whose working days and holiday dates are the plan's; null when none is. */
export function matchingHolidaySet(config: Pick<PlanConfig, "workdays" | "holidays">): string | null {
  const days = [...config.workdays].sort((a, b) => a - b);
  const dates = [...config.holidays].sort();
  for (const set of allHolidaySets()) {
    if (
      sameList(
        [...set.workdays].sort((a, b) => a - b),
        days,
      ) &&
      sameList(set.holidays.map((h) => h.date).sort(), dates)
    ) {
      return set.id;
    }
  }
  return null;
}

/** The plan with the set's working days and holiday dates; holiday names stay with the set. */
export function applyHolidaySet(config: PlanConfig, set: HolidaySet): PlanConfig {
  return { ...cloneConfig(config), workdays: [...set.workdays], holidays: set.holidays.map((h) => h.date) };
}

export interface HolidayTextResult {
  items: Holiday[];
  /** Line numbers, counted from 1 over all lines. */
  badLines: number[];
  tooLong: number[];
}

const DATE = String.raw`(\d{4})-(\d{1,2})-(\d{1,2})`;
const RANGE_LINE = new RegExp(String.raw`^${DATE}\s*\.\.\s*${DATE}(?:[,\s]\s*(.*))?$`);
const SINGLE_LINE = new RegExp(String.raw`^${DATE}(?:[,\s]\s*(.*))?$`);

function realDay(y: string, m: string, d: string): number | null {
  return isRealDate(Number(y), Number(m), Number(d)) ? dayNumber(`${y}-${m}-${d}`) : null;
}

export function parseHolidayText(text: string): HolidayTextResult {
  const result: HolidayTextResult = { items: [], badLines: [], tooLong: [] };
  text.split(/\r\n|\r|\n/).forEach((raw, index) => {
    const line = raw.trim();
    if (!line) return;
    const number = index + 1;
    const range = RANGE_LINE.exec(line);
    if (range) {
      const first = realDay(range[1], range[2], range[3]);
      const last = realDay(range[4], range[5], range[6]);
      if (first === null || last === null || last < first) result.badLines.push(number);
      else if (last - first + 1 > HOLIDAY_RANGE_MAX_DAYS) result.tooLong.push(number);
      else {
        const name = range[7]?.trim() || DEFAULT_HOLIDAY_NAME;
        for (let d = first; d <= last; d++) result.items.push({ date: isoFromDay(d), name });
      }
      return;
    }
    const single = SINGLE_LINE.exec(line);
    const day = single ? realDay(single[1], single[2], single[3]) : null;
    if (day === null) result.badLines.push(number);
    else result.items.push({ date: isoFromDay(day), name: single![4]?.trim() || DEFAULT_HOLIDAY_NAME });
  });
  return result;
}

export function holidayText(holidays: readonly Holiday[]): string {
  return holidays.map((h) => `${h.date}, ${h.name}`).join("\n");
}
