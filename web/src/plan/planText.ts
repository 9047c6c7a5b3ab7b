// Texts the user types into a plan: dates in the Start column and
// predecessor lists. Both readers are lenient and never throw; what they
// cannot read gives none (dates) or is dropped (predecessor items).

import type { DateFormat, DependencyType, TaskDependency } from "./planTypes";

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const MONTH_LABELS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const pad2 = (s: string) => s.padStart(2, "0");

function monthOfWord(word: string): number | null {
  const i = MONTHS.indexOf(word.slice(0, 3).toLowerCase());
  return i < 0 ? null : i + 1;
}

/**
 * A typed date as an ISO text, or null. Forms without a year take the plan
 * start's year, else the year of `today` (the caller's local date). Month
 * and day are not range-checked: day numbers carry them over.
 */
export function parseDateInput(text: string, planStart: string, today: string): string | null {
  const t = text.trim();
  if (!t) return null;
  const defaultYear = (/^(\d{4})-/.exec(planStart) ?? /^(\d{4})-/.exec(today))?.[1] ?? "1970";
  let m = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(t);
  if (m) return `${m[1]}-${pad2(m[2])}-${pad2(m[3])}`;
  m = /^(\d{1,2})\/(\d{1,2})$/.exec(t);
  if (m) return `${defaultYear}-${pad2(m[2])}-${pad2(m[1])}`;
  let day: string;
  let word: string;
  let year: string | undefined;
  m = /^(\d{1,2})\s*([A-Za-z]{3,})(?:\s*(\d{4}))?$/.exec(t);
  if (m) [, day, word, year] = m;
  else {
    m = /^([A-Za-z]{3,})\s*(\d{1,2})(?:\s+(\d{4}))?$/.exec(t);
    if (!m) return null;
    [, word, day, year] = m;
  }
  const month = monthOfWord(word);
  if (month === null) return null;
  return `${year ?? defaultYear}-${pad2(String(month))}-${pad2(day)}`;
}

export function formatPlanDate(iso: string, format: DateFormat): string {
  if (format !== "dmy") return iso;
  const m = /^(-?\d+)-(\d+)-(\d+)$/.exec(iso);
  if (!m) return iso;
  const month = Number(m[2]);
  const name = month >= 1 && month <= 12 ? MONTH_LABELS[month - 1] : String(month);
  return `${Number(m[3])} ${name} ${m[1]}`;
}

const PREDECESSOR = /^(\d+)\s*(FS|SS|FF|SF)?\s*(?:([+-])\s*(\d+))?$/i;

export function parsePredecessors(text: string): TaskDependency[] {
  const out: TaskDependency[] = [];
  for (const item of text.split(",")) {
    const m = PREDECESSOR.exec(item.trim());
    if (!m) continue;
    const lag = m[4] === undefined ? 0 : Number(m[4]) * (m[3] === "-" ? -1 : 1);
    out.push({ on: Number(m[1]), type: (m[2]?.toUpperCase() ?? "FS") as DependencyType, lag: lag === 0 ? 0 : lag });
  }
  return out;
}

export function formatPredecessors(deps: readonly TaskDependency[]): string {
  return deps
    .map((d) => {
      let s = String(d.on);
      if (d.type !== "FS" || d.lag !== 0) s += d.type;
      if (d.lag !== 0) s += d.lag > 0 ? `+${d.lag}` : `-${Math.abs(d.lag)}`;
      return s;
    })
    .join(", ");
}
