import { afterEach, describe, expect, it, vi } from "vitest";
import {
  allHolidaySets,
  applyHolidaySet,
  BUILTIN_HOLIDAY_SETS,
  defaultHolidaySet,
  defaultHolidaySetId,
  deleteHolidaySet,
  findHolidaySet,
  HOLIDAY_RANGE_MAX_DAYS,
  holidayText,
  loadUserHolidaySets,
  matchingHolidaySet,
  newHolidaySetId,
  parseHolidayText,
  saveHolidaySet,
  setDefaultHolidaySetId,
  type HolidaySet,
} from "./holidaySets";
import { newPlanNoteText } from "./newPlan";
import { newPlanTemplate, parsePlanNote, writePlanNote } from "./planNote";
import { defaultPlanConfig } from "./planTypes";

const PROFILES = "velmor.plan.holidayProfiles";
const DEFAULT = "velmor.plan.defaultProfileId";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

const userSet = (id: string, name = id, more: Partial<HolidaySet> = {}): HolidaySet => ({
  id,
  name,
  builtin: false,
  workdays: [1, 2, 3, 4, 5],
  holidays: [{ date: "2026-05-01", name: "Labour" }],
  ...more,
});

const stored = () => JSON.parse(localStorage.getItem(PROFILES) ?? "null");

describe("parseHolidayText", () => {
  it.each<[string, string, { date: string; name: string }[], number[], number[]]>([
    ["a named range", "2026-04-13..2026-04-15, Songkran", [
      { date: "2026-04-13", name: "Songkran" },
      { date: "2026-04-14", name: "Songkran" },
      { date: "2026-04-15", name: "Songkran" },
    ], [], []],
    ["short month and day, name after a space", "2026-1-5 Founders", [{ date: "2026-01-05", name: "Founders" }], [], []],
    ["a bare date", "2026-01-05", [{ date: "2026-01-05", name: "Holiday" }], [], []],
    ["a comma and no name", "2026-01-05,", [{ date: "2026-01-05", name: "Holiday" }], [], []],
    ["a spaced range without a name", "2026-02-28 .. 2026-03-01", [
      { date: "2026-02-28", name: "Holiday" },
      { date: "2026-03-01", name: "Holiday" },
    ], [], []],
    ["an end before the start", "2026-01-05..2026-01-04, X", [], [1], []],
    ["a date that does not exist", "2026-02-30", [], [1], []],
    ["a range ending on a date that does not exist", "2026-02-01..2026-02-30", [], [1], []],
    ["a day and month word", "5 Jan", [], [1], []],
    ["text glued to the date", "2026-01-05x", [], [1], []],
    ["line numbers count blank lines", "\n2026-01-01\n\n  \nnope\n2026-01-01..2027-01-02", [{ date: "2026-01-01", name: "Holiday" }], [5], [6]],
  ])("%s", (_name, text, items, badLines, tooLong) => {
    expect(parseHolidayText(text)).toEqual({ items, badLines, tooLong });
  });

  it("takes a range of exactly a year and a day, both ends counted", () => {
    const { items, tooLong } = parseHolidayText("2026-01-01..2027-01-01");
    expect(HOLIDAY_RANGE_MAX_DAYS).toBe(366);
    expect(items).toHaveLength(366);
    expect(items[365].date).toBe("2027-01-01");
    expect(tooLong).toEqual([]);
  });

  it("holidayText writes one line per holiday that reads back the same", () => {
    const holidays = BUILTIN_HOLIDAY_SETS[0].holidays;
    const text = holidayText(holidays);
    expect(text.split("\n")[0]).toBe("2026-01-01, วันขึ้นปีใหม่");
    expect(parseHolidayText(text).items).toEqual(holidays);
  });
});

describe("the holiday store", () => {
  it("comes with three sets, always first", () => {
    saveHolidaySet(userSet("custom-1"));
    expect(allHolidaySets().map((s) => [s.id, s.name, s.builtin, s.holidays.length])).toEqual([
      ["th-bot-2569", "Thailand (Bank of Thailand 2026)", true, 19],
      ["weekends-only", "Weekends off", true, 0],
      ["none-7day", "No holidays (7-day week)", true, 0],
      ["custom-1", "custom-1", false, 1],
    ]);
    expect(BUILTIN_HOLIDAY_SETS[2].workdays).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it.each([
    ["missing", null],
    ["not JSON", "{oops"],
    ["not a list", '{"id":"custom-1"}'],
  ])("a %s stored value means no user sets", (_name, value) => {
    if (value !== null) localStorage.setItem(PROFILES, value);
    expect(loadUserHolidaySets()).toEqual([]);
  });

  it("reads broken entries safely: no lists reads as Monday to Friday, still listed", () => {
    localStorage.setItem(
      PROFILES,
      JSON.stringify([
        "text",
        null,
        { name: "no id" },
        { id: 7 },
        { id: "custom-broken", name: "Restored" },
        { id: "custom-odd", workdays: ["mon", 9], holidays: "2026-01-01" },
        { id: "custom-none", name: "Nothing works", workdays: [], holidays: [] },
        {
          id: "custom-dates",
          name: "Dates",
          workdays: [6, 0, 6, 2.5],
          holidays: [{ date: "2026-01-01" }, { date: "2026-01-02\n```\nnot a date" }, { date: "2026-01-03, 2026-01-04" }, { name: "x" }, "2026-01-05", { date: "2026-01-06", name: 4 }],
        },
        { id: "weekends-only", name: "Shadow of a built-in" },
        { id: "custom-broken", name: "Repeat" },
      ]),
    );
    expect(loadUserHolidaySets()).toEqual([
      { id: "custom-broken", name: "Restored", builtin: false, workdays: [1, 2, 3, 4, 5], holidays: [] },
      { id: "custom-odd", name: "custom-odd", builtin: false, workdays: [1, 2, 3, 4, 5], holidays: [] },
      { id: "custom-none", name: "Nothing works", builtin: false, workdays: [], holidays: [] },
      {
        id: "custom-dates",
        name: "Dates",
        builtin: false,
        workdays: [6, 0],
        holidays: [
          { date: "2026-01-01", name: "Holiday" },
          { date: "2026-01-06", name: "Holiday" },
        ],
      },
    ]);
    // A broken entry can be deleted, and the others stay as stored.
    deleteHolidaySet("custom-broken");
    expect(stored().map((e: { id: string }) => e.id)).toEqual(["custom-odd", "custom-none", "custom-dates"]);
    expect(stored()[0]).toEqual({ id: "custom-odd", workdays: ["mon", 9], holidays: "2026-01-01" });
  });

  it("saving replaces a set and moves it to the end with the same id", () => {
    saveHolidaySet(userSet("custom-1", "One"));
    saveHolidaySet(userSet("custom-2", "Two"));
    saveHolidaySet({ ...userSet("custom-1", "One, edited"), builtin: true });
    expect(loadUserHolidaySets().map((s) => [s.id, s.name, s.builtin])).toEqual([
      ["custom-2", "Two", false],
      ["custom-1", "One, edited", false],
    ]);
    expect(stored()[1]).toEqual({ id: "custom-1", name: "One, edited", builtin: false, workdays: [1, 2, 3, 4, 5], holidays: [{ date: "2026-05-01", name: "Labour" }] });
  });

  it("a built-in set is never stored", () => {
    saveHolidaySet({ ...BUILTIN_HOLIDAY_SETS[1], name: "Mine now" });
    expect(localStorage.getItem(PROFILES)).toBeNull();
    expect(findHolidaySet("weekends-only")?.name).toBe("Weekends off");
  });

  it("the default: set, read, cleared, and forgotten with its set", () => {
    expect(defaultHolidaySetId()).toBeNull();
    expect(defaultHolidaySet()).toBeNull();
    saveHolidaySet(userSet("custom-1"));
    setDefaultHolidaySetId("custom-1");
    expect(localStorage.getItem(DEFAULT)).toBe("custom-1");
    expect(defaultHolidaySet()?.id).toBe("custom-1");
    deleteHolidaySet("custom-1");
    expect(defaultHolidaySetId()).toBeNull();

    setDefaultHolidaySetId("th-bot-2569");
    deleteHolidaySet("custom-unrelated");
    expect(defaultHolidaySet()?.id).toBe("th-bot-2569");
    setDefaultHolidaySetId(null);
    expect(defaultHolidaySetId()).toBeNull();

    localStorage.setItem(DEFAULT, "custom-gone");
    expect(defaultHolidaySet()).toBeNull();
    expect(findHolidaySet("")).toBeNull();
  });

  it("storage that refuses writes loses the write and nothing else", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => saveHolidaySet(userSet("custom-1"))).not.toThrow();
    expect(() => setDefaultHolidaySetId("custom-1")).not.toThrow();
    expect(loadUserHolidaySets()).toEqual([]);
  });

  it("a new id moves on when the millisecond is taken", () => {
    expect(newHolidaySetId(1000)).toBe("custom-1000");
    saveHolidaySet(userSet("custom-1000"));
    saveHolidaySet(userSet("custom-1001"));
    expect(newHolidaySetId(1000)).toBe("custom-1002");
  });
});

describe("sets and plans", () => {
  it("a plan matches the first set with the same days and dates, in any order", () => {
    const plan = { ...defaultPlanConfig(), workdays: [6, 0, 1, 2, 3, 4, 5], holidays: [] };
    expect(matchingHolidaySet(plan)).toBe("none-7day");
    const applied = applyHolidaySet(plan, findHolidaySet("weekends-only")!);
    expect(applied.workdays).toEqual([1, 2, 3, 4, 5]);
    expect(matchingHolidaySet(applied)).toBe("weekends-only");
    expect(plan.workdays).toEqual([6, 0, 1, 2, 3, 4, 5]);

    const thai = applyHolidaySet(plan, findHolidaySet("th-bot-2569")!);
    expect(thai.holidays).toHaveLength(19);
    expect(matchingHolidaySet({ workdays: [5, 4, 3, 2, 1], holidays: [...thai.holidays].reverse() })).toBe("th-bot-2569");
    // Edited by hand, or a date given twice: no set.
    expect(matchingHolidaySet({ workdays: [1, 2, 3, 4, 5], holidays: thai.holidays.slice(1) })).toBeNull();
    expect(matchingHolidaySet({ workdays: [1, 2, 3, 4, 5], holidays: [...thai.holidays, "2026-01-01"] })).toBeNull();
  });

  it("a set's dates written into a plan read back as the same set", () => {
    const note = newPlanTemplate("2026-01-05", []);
    const p = parsePlanNote(note, "2026-01-05");
    if (!p.ok) throw new Error(p.error);
    const written = writePlanNote(note, p, p.tasks, applyHolidaySet(p.config, findHolidaySet("th-bot-2569")!));
    const again = parsePlanNote(written, "2026-01-05");
    if (!again.ok) throw new Error(again.error);
    expect(matchingHolidaySet(again.config)).toBe("th-bot-2569");
  });

  it("a new plan carries the default set's dates, and none without a default", () => {
    expect(newPlanNoteText("2026-01-05")).toBe(newPlanTemplate("2026-01-05", []));
    saveHolidaySet(userSet("custom-1", "Office", { workdays: [0, 6], holidays: [{ date: "2026-02-02", name: "A" }, { date: "2026-01-01", name: "B" }] }));
    setDefaultHolidaySetId("custom-1");
    const text = newPlanNoteText("2026-01-05");
    expect(text).toBe(newPlanTemplate("2026-01-05", ["2026-02-02", "2026-01-01"]));
    // Working days stay Monday to Friday whatever the set's are.
    expect(text).toContain("\nworkdays: [mon, tue, wed, thu, fri]\n");
    deleteHolidaySet("custom-1");
    expect(newPlanNoteText("2026-01-05")).toBe(newPlanTemplate("2026-01-05", []));
  });
});
