import { describe, expect, it } from "vitest";
import { parsePlanNote } from "./planNote";
import { PlanReadings } from "./planReadings";
import { schedulePlan } from "./planSchedule";
import type { PlanNoteOk } from "./planTypes";

const note = (name: string) =>
  [
    "| # | Task | Start | Days | % |",
    "|---|---|---|---|---|",
    `| 1 | ${name} | 2026-03-02 | 3 | 0 |`,
    "| 2 | Build | | 2 | 0 |",
    "",
    "```velmor-plan",
    '{"start":"2026-03-02","deps":{"2":[{"on":1,"type":"FS"}]}}',
    "```",
    "",
  ].join("\n");

function ok(p: ReturnType<PlanReadings["read"]>): PlanNoteOk {
  if (!p.ok) throw new Error(p.error);
  return p;
}

describe("kept plan readings", () => {
  it("gives back the reading and schedule of the same text on the same day, and reads anew otherwise", () => {
    const kept = new PlanReadings();
    const text = note("Design");
    const first = ok(kept.read(text, "2026-03-02"));
    // The same text built afresh, as a reloaded note would arrive.
    expect(kept.read(note("Design"), "2026-03-02")).toBe(first);
    expect(kept.schedule(first, "2026-03-02")).toBe(kept.schedule(first, "2026-03-02"));

    for (const [content, today] of [
      [note("Design!"), "2026-03-02"],
      [text, "2026-03-03"],
    ] as const) {
      const other = ok(kept.read(content, today));
      expect(other).not.toBe(first);
      expect(other).toEqual(parsePlanNote(content, today));
      expect(kept.schedule(other, today)).toEqual(schedulePlan(other.tasks, other.config, today));
    }
  });

  it("gives back a reading the view made itself for a text it wrote, and keeps the one it read first", () => {
    const kept = new PlanReadings();
    const own = ok(parsePlanNote(note("Own"), "2026-03-02"));
    kept.keepOwn(note("Own"), "2026-03-02", own);
    expect(kept.read(note("Own"), "2026-03-02")).toBe(own);
    kept.keepOwn(note("Own"), "2026-03-02", ok(parsePlanNote(note("Own"), "2026-03-02")));
    expect(kept.read(note("Own"), "2026-03-02")).toBe(own);
  });

  it("works out the schedule of a reading it no longer keeps", () => {
    const kept = new PlanReadings();
    const first = ok(kept.read(note("Old"), "2026-03-02"));
    for (let i = 0; i < 10; i++) kept.read(note(`Task ${i}`), "2026-03-02");
    expect(kept.read(note("Old"), "2026-03-02")).not.toBe(first);
    expect(kept.schedule(first, "2026-03-02")).toEqual(schedulePlan(first.tasks, first.config, "2026-03-02"));
  });
});
