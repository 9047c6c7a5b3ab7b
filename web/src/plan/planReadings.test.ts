import { describe, expect, it } from "vitest";
import { parsePlanNote } from "./planNote";
import { planSchedule, readPlanNote } from "./planReadings";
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

function ok(p: ReturnType<typeof readPlanNote>): PlanNoteOk {
  if (!p.ok) throw new Error(p.error);
  return p;
}

describe("kept plan readings", () => {
  it("gives back the reading and schedule of the same text on the same day, and reads anew otherwise", () => {
    const text = note("Design");
    const first = ok(readPlanNote(text, "2026-03-02"));
    // The same text built afresh, as a reloaded note would arrive.
    expect(readPlanNote(note("Design"), "2026-03-02")).toBe(first);
    expect(planSchedule(first, "2026-03-02")).toBe(planSchedule(first, "2026-03-02"));

    for (const [content, today] of [
      [note("Design!"), "2026-03-02"],
      [text, "2026-03-03"],
    ] as const) {
      const other = ok(readPlanNote(content, today));
      expect(other).not.toBe(first);
      expect(other).toEqual(parsePlanNote(content, today));
      expect(planSchedule(other, today)).toEqual(schedulePlan(other.tasks, other.config, today));
    }
  });

  it("works out the schedule of a reading it no longer keeps", () => {
    const first = ok(readPlanNote(note("Old"), "2026-03-02"));
    for (let i = 0; i < 10; i++) readPlanNote(note(`Task ${i}`), "2026-03-02");
    expect(readPlanNote(note("Old"), "2026-03-02")).not.toBe(first);
    expect(planSchedule(first, "2026-03-02")).toEqual(schedulePlan(first.tasks, first.config, "2026-03-02"));
  });
});
