// Test helper: a note with its plan regions replaced by markers, so tests
// can check that a write changed nothing outside them.

import type { PlanNoteOk, TextRange } from "../planTypes";

export const TABLE = "⟦table⟧";
export const BLOCK = "⟦block⟧";
export const NOTES = "⟦notes⟧";

/** Replaces each range by its text; ranges must not overlap. */
export function replaceRanges(text: string, parts: [TextRange, string][]): string {
  let out = text;
  for (const [[s, e], marker] of [...parts].sort((a, b) => b[0][0] - a[0][0] || b[0][1] - a[0][1])) {
    out = out.slice(0, s) + marker + out.slice(e);
  }
  return out;
}

/** The note as it reads after writing, with the regions as markers. */
export function skeletonAfter(text: string, p: PlanNoteOk): string {
  const parts: [TextRange, string][] = [[p.blockRange, BLOCK]];
  if (p.tableRange) parts.push([p.tableRange, TABLE]);
  if (p.notesRange) parts.push([p.notesRange, NOTES]);
  return replaceRanges(text, parts);
}

/**
 * What `skeletonAfter` must give for the written note, worked out from the
 * note before the write: an inserted table is followed by a blank line, an
 * inserted notes block is preceded by one, and a removed notes block leaves
 * nothing behind.
 */
export function skeletonBefore(text: string, p: PlanNoteOk, notes: "keep" | "write" | "remove"): string {
  const [bs, be] = p.blockRange;
  const parts: [TextRange, string][] = [[p.blockRange, BLOCK]];
  let lineStart = bs;
  while (lineStart > 0 && text[lineStart - 1] === " ") lineStart--;
  parts.push(p.tableRange ? [p.tableRange, TABLE] : [[lineStart, lineStart], TABLE + "\n\n"]);
  if (p.notesRange) parts.push([p.notesRange, notes === "remove" ? "" : NOTES]);
  else if (notes === "write") parts.push([[be, be], "\n\n" + NOTES]);
  return replaceRanges(text, parts);
}
