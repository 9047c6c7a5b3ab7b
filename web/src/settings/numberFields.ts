// What a number typed into a setting page stores. A field mid-edit can hold
// anything; only these rules decide what reaches the record.

import { TAB_MAX_ROWS_RANGE, type NumberRange } from "../prefs/settingKeys";

/**
 * Tab rows: rounded and kept within the range. An empty field converts to 0
 * (and so stores the smallest); text that is no number is ignored (null).
 */
export function tabRowsFromInput(text: string, range: NumberRange = TAB_MAX_ROWS_RANGE): number | null {
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(range.max, Math.max(range.min, Math.round(n)));
}

/** Largest HTML picture in MB: any number above 0; anything else is ignored (null). */
export function imageMaxFromInput(text: string): number | null {
  if (!text.trim()) return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}
