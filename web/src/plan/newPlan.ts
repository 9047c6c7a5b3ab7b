// The text a "New plan" action writes: the template with today's local date
// and the default holiday set's dates. This is the outer edge where the
// clock and the stored settings come in.

import { defaultHolidaySet } from "./holidaySets";
import { todayIso } from "./planDates";
import { newPlanTemplate } from "./planNote";

export function newPlanNoteText(today: string = todayIso()): string {
  return newPlanTemplate(today, defaultHolidaySet()?.holidays.map((h) => h.date) ?? []);
}
