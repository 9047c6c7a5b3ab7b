// The note behind a plan view: read as a plan, scheduled, and written again
// through `onChange` whenever the view changes it. The view never holds the
// text; it reads it again on every change, whoever made it.

import { useMemo, useRef, useState } from "react";
import { writtenNote } from "./planEdits";
import type { PlanReadings } from "./planReadings";
import { scheduleAgain, schedulePlan, type Schedule } from "./planSchedule";
import type { PlanConfig, PlanNote, PlanTask, TaskDetails } from "./planTypes";

export interface PlanNoteView {
  parsed: PlanNote;
  schedule: Schedule;
  /**
   * Counts the schedules worked out afresh. A reused one has every row, date
   * and shape where it was, so what is drawn from those alone (the axis, the
   * arrows) is kept while this stays the same.
   */
  layoutVersion: number;
  /** Counts the texts that came from elsewhere (the source view, an undo, a reload) rather than from this view. */
  outsideVersion: number;
  /** Writes the plan with these tasks, and the settings and details when they changed. */
  write(tasks: readonly PlanTask[], config?: PlanConfig, details?: Record<number, TaskDetails>): void;
  /** Works the schedule out again from the note. */
  refresh(): void;
}

export function usePlanNote(content: string, today: string, readings: PlanReadings, onChange: (text: string) => void): PlanNoteView {
  const [refresh, setRefresh] = useState(0);
  const parsed = useMemo(() => readings.read(content, today), [readings, content, today]);
  // Typing a name, a resource or a note keeps the dates: the last schedule is
  // reused while the plan block (every setting the dates depend on) is the same.
  const lastSchedule = useRef<{ tasks: readonly PlanTask[]; block: string; refresh: number; schedule: Schedule } | null>(null);
  const layoutVersion = useRef(0);
  const schedule = useMemo(() => {
    if (!parsed.ok) return { tasks: [], warnings: [] };
    const block = content.slice(parsed.blockRange[0], parsed.blockRange[1]);
    const prev = lastSchedule.current;
    const same = prev !== null && prev.block === block && prev.refresh === refresh;
    const run = () => {
      layoutVersion.current++;
      return refresh === 0 ? readings.schedule(parsed, today) : schedulePlan(parsed.tasks, parsed.config, today);
    };
    const result = scheduleAgain(same ? prev : null, parsed.tasks, run);
    lastSchedule.current = { tasks: parsed.tasks, block, refresh, schedule: result };
    return result;
    // The refresh counter works the schedule out again on request; the text is read through `parsed`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [parsed, refresh]);

  // Texts this view handed over; any other content came from elsewhere.
  const emitted = useRef<string | null>(null);
  const outsideVersion = useRef(0);
  const lastContent = useRef(content);
  if (lastContent.current !== content) {
    lastContent.current = content;
    if (content !== emitted.current) outsideVersion.current++;
  }

  return {
    parsed,
    schedule,
    layoutVersion: layoutVersion.current,
    outsideVersion: outsideVersion.current,
    write(tasks, config, details) {
      if (!parsed.ok) return;
      const { text, reading } = writtenNote(content, parsed, today, tasks, config, details);
      if (reading) readings.keepOwn(text, today, reading);
      emitted.current = text;
      onChange(text);
    },
    refresh: () => setRefresh((n) => n + 1),
  };
}
