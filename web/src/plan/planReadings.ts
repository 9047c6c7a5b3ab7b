// The last few notes read as plans, with their schedules. Reading and
// scheduling a large plan is most of the work of opening its view, and the
// view opens again on the very same text whenever the user comes back from
// the source view or to the plan's tab. Both steps depend only on the text and
// the day, so a kept result is the one they would produce again.

import { parsePlanNote } from "./planNote";
import { schedulePlan, type Schedule } from "./planSchedule";
import type { PlanNote, PlanNoteOk } from "./planTypes";

/** A few plans open in tabs side by side; each entry holds one note's text and its rows. */
const KEPT = 4;

interface Reading {
  content: string;
  today: string;
  parsed: PlanNote;
  schedule: Schedule | null;
}

const readings: Reading[] = [];

function find(content: string, today: string): Reading | undefined {
  const at = readings.findIndex((r) => r.today === today && r.content === content);
  if (at < 0) return undefined;
  const [r] = readings.splice(at, 1);
  readings.unshift(r);
  return r;
}

/** The note read as a plan, the same object for the same text and day while it is kept. */
export function readPlanNote(content: string, today: string): PlanNote {
  const known = find(content, today);
  if (known) return known.parsed;
  const parsed = parsePlanNote(content, today);
  readings.unshift({ content, today, parsed, schedule: null });
  readings.length = Math.min(readings.length, KEPT);
  return parsed;
}

/** The schedule of a plan `readPlanNote` returned, worked out once while the plan is kept. */
export function planSchedule(parsed: PlanNoteOk, today: string): Schedule {
  const r = readings.find((x) => x.parsed === parsed && x.today === today);
  if (r?.schedule) return r.schedule;
  const schedule = schedulePlan(parsed.tasks, parsed.config, today);
  if (r) r.schedule = schedule;
  return schedule;
}

/**
 * Keeps a reading the view made itself for a text it wrote, so the view's
 * next read of that text finds it instead of reading the note again.
 */
export function keepReading(content: string, today: string, parsed: PlanNoteOk): void {
  if (find(content, today)) return;
  readings.unshift({ content, today, parsed, schedule: null });
  readings.length = Math.min(readings.length, KEPT);
}
