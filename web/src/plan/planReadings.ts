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

/** Readings kept for the plan views of one window; the views that share one find each other's. */
export class PlanReadings {
  private readings: Reading[] = [];

  private find(content: string, today: string): Reading | undefined {
    const at = this.readings.findIndex((r) => r.today === today && r.content === content);
    if (at < 0) return undefined;
    const [r] = this.readings.splice(at, 1);
    this.readings.unshift(r);
    return r;
  }

  private keep(reading: Reading): void {
    this.readings.unshift(reading);
    this.readings.length = Math.min(this.readings.length, KEPT);
  }

  /** The note read as a plan, the same object for the same text and day while it is kept. */
  read(content: string, today: string): PlanNote {
    const known = this.find(content, today);
    if (known) return known.parsed;
    const parsed = parsePlanNote(content, today);
    this.keep({ content, today, parsed, schedule: null });
    return parsed;
  }

  /** The schedule of a plan `read` returned, worked out once while the plan is kept. */
  schedule(parsed: PlanNoteOk, today: string): Schedule {
    const r = this.readings.find((x) => x.parsed === parsed && x.today === today);
    if (r?.schedule) return r.schedule;
    const schedule = schedulePlan(parsed.tasks, parsed.config, today);
    if (r) r.schedule = schedule;
    return schedule;
  }

  /**
   * Keeps a reading the view made itself for a text it wrote, so the view's
   * next read of that text finds it instead of reading the note again.
   */
  keepOwn(content: string, today: string, parsed: PlanNoteOk): void {
    if (!this.find(content, today)) this.keep({ content, today, parsed, schedule: null });
  }
}
