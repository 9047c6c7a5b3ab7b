// The rows the outline shows for a heading list, its depth and the
// headings whose children are folded away; and which row is being read.

import type { OutlineHeading } from "./outlineHeadings";

export interface OutlineRow {
  index: number;
  level: number;
  text: string;
  indent: number;
  hasChildren: boolean;
  collapsed: boolean;
  parent: number;
}

export interface OutlineRows {
  rows: OutlineRow[];
  foldedAway: number;
  tooDeep: number;
}

/**
 * One key per heading that stays with it while other headings come and go:
 * level, occurrence and text, with separators so that "A" for the 11th time
 * and "A1" for the first can never meet.
 */
export function outlineRowKeys(headings: readonly OutlineHeading[]): string[] {
  const seen = new Map<string, number>();
  return headings.map((h) => {
    const base = `${h.level}\u0000${h.text}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return `${h.level}:${n}:${h.text}`;
  });
}

export function outlineRows(headings: readonly OutlineHeading[], depth: number, folded: ReadonlySet<string>, keys = outlineRowKeys(headings)): OutlineRows {
  const listed: number[] = [];
  let tooDeep = 0;
  headings.forEach((h, i) => (h.level > depth ? tooDeep++ : listed.push(i)));
  const minLevel = listed.reduce((m, i) => Math.min(m, headings[i].level), 7);
  const rows: OutlineRow[] = [];
  const stack: number[] = [];
  let foldedAway = 0;
  listed.forEach((i, k) => {
    const h = headings[i];
    while (stack.length && headings[stack[stack.length - 1]].level >= h.level) stack.pop();
    // Everything on the stack is an ancestor, so it has children: its key alone says whether it is folded.
    const hidden = stack.some((a) => folded.has(keys[a]));
    if (hidden) foldedAway++;
    else {
      const next = listed[k + 1];
      const hasChildren = next !== undefined && headings[next].level > h.level;
      rows.push({
        index: i,
        level: h.level,
        text: h.text,
        indent: h.level - minLevel,
        hasChildren,
        collapsed: hasChildren && folded.has(keys[i]),
        parent: stack.length ? stack[stack.length - 1] : -1,
      });
    }
    stack.push(i);
  });
  return { rows, foldedAway, tooDeep };
}

function sameRow(a: OutlineRow, b: OutlineRow): boolean {
  return (
    a.index === b.index &&
    a.level === b.level &&
    a.text === b.text &&
    a.indent === b.indent &&
    a.hasChildren === b.hasChildren &&
    a.collapsed === b.collapsed &&
    a.parent === b.parent
  );
}

/**
 * The rows with each unchanged row kept as the very object shown before, so a
 * memoised row is not drawn again: typing in one heading of thousands changes
 * one row, yet every update builds the list anew.
 */
export function keepUnchangedRows(previous: ReadonlyMap<string, OutlineRow>, rows: readonly OutlineRow[], keys: readonly string[]): { rows: OutlineRow[]; byKey: Map<string, OutlineRow> } {
  const byKey = new Map<string, OutlineRow>();
  const kept = rows.map((row) => {
    const key = keys[row.index];
    const before = previous.get(key);
    const chosen = before && sameRow(before, row) ? before : row;
    byKey.set(key, chosen);
    return chosen;
  });
  return { rows: kept, byKey };
}

/** The row of the heading being read, or of the collapsed ancestor hiding it; -1 for none. */
export function currentRow(rows: readonly OutlineRow[], headings: readonly OutlineHeading[], reading: number): number {
  if (reading < 0 || reading >= headings.length) return -1;
  const visible = new Set(rows.map((r) => r.index));
  let level = headings[reading].level + 1;
  for (let i = reading; i >= 0; i--) {
    if (headings[i].level >= level) continue;
    level = headings[i].level;
    if (visible.has(i)) return i;
  }
  return -1;
}

/** The last heading at or before a document position; -1 when the position is above them all. */
export function readingIndex(headings: readonly OutlineHeading[], pos: number): number {
  let lo = 0;
  let hi = headings.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if ((headings[mid].from ?? 0) <= pos) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** The foot's count: all headings, and how many of them the depth or folding hides. */
export function outlineFoot(total: number, result: Pick<OutlineRows, "foldedAway" | "tooDeep">): string {
  const hidden = result.foldedAway + result.tooDeep;
  return `${total} headings${hidden ? ` · ${hidden} hidden` : ""}`;
}
