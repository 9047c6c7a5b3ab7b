// The files of one entry (the entry and its conflict copies), what a conflict
// tag says, and the line diff the versions dialog shows.

import type { KbItem } from "../platform/commands";
import { folderOf } from "../base/paths";

export interface VersionGroup {
  main: KbItem;
  others: KbItem[];
}

/**
 * The files of each entry, in the order their first file comes: one item for
 * an entry alone, its files for an entry with copies. Almost every entry is
 * one file and is kept as it came, so a long list costs one map look-up an
 * item. Files with an id share it; files without one share their folder and
 * the file name they are (or are a copy of).
 */
export function entryFiles(items: readonly KbItem[]): (KbItem | KbItem[])[] {
  const byId = new Map<string, number>();
  const byName = new Map<string, number>();
  const slots: (KbItem | KbItem[])[] = [];
  for (const item of items) {
    const map = item.id ? byId : byName;
    const key = item.id || `${folderOf(item.path)}/${item.conflictOf ?? item.filename}`;
    const at = map.get(key);
    if (at === undefined) {
      map.set(key, slots.length);
      slots.push(item);
      continue;
    }
    const seen = slots[at];
    if (Array.isArray(seen)) seen.push(item);
    else slots[at] = [seen, item];
  }
  return slots;
}

/** Of one entry's files, the one that stands for it: the file no copy, else the newest copy. */
export function groupOfFiles(files: KbItem[]): VersionGroup {
  let main = files.find((i) => !i.conflictOf);
  if (!main) main = files.reduce((best, i) => (i.updatedMs > best.updatedMs ? i : best), files[0]);
  return { main, others: files.filter((i) => i !== main) };
}

export function groupConflictCopies(items: readonly KbItem[]): VersionGroup[] {
  return entryFiles(items).map((files) => (Array.isArray(files) ? groupOfFiles(files) : { main: files, others: [] }));
}

export interface ConflictTag {
  device: string;
  when: Date | null;
}

export function parseConflictTag(tag?: string | null): ConflictTag {
  const text = tag ?? "";
  const m = /^([\s\S]*\S)\s+(\d{9,})$/.exec(text);
  if (!m) return { device: text, when: null };
  return { device: m[1], when: new Date(Number(m[2]) * 1000) };
}

export type DiffKind = "same" | "this" | "other";
export interface DiffLine {
  kind: DiffKind;
  text: string;
}

export const DIFF_CELL_LIMIT = 2_000_000;

function linesOf(text: string): string[] {
  return text.replace(/\r\n?/g, "\n").split("\n");
}

/** Lines of two texts, common ones once; null when the table would pass `limit` cells. */
export function diffLines(first: string, second: string, limit = DIFF_CELL_LIMIT): DiffLine[] | null {
  const a = linesOf(first);
  const b = linesOf(second);
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (suffix < a.length - prefix && suffix < b.length - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
  const m = a.length - prefix - suffix;
  const n = b.length - prefix - suffix;
  if ((m + 1) * (n + 1) > limit) return null;
  // Lines as numbers, one per distinct text: the table's million comparisons
  // are then of integers, not of strings.
  const ids = new Map<string, number>();
  const idOf = (line: string) => {
    let id = ids.get(line);
    if (id === undefined) ids.set(line, (id = ids.size));
    return id;
  };
  const ai = Int32Array.from(a.slice(prefix, prefix + m), idOf);
  const bi = Int32Array.from(b.slice(prefix, prefix + n), idOf);
  const width = n + 1;
  const table = new Uint32Array((m + 1) * (n + 1));
  for (let i = m - 1; i >= 0; i--) {
    const row = i * width;
    const next = row + width;
    const x = ai[i];
    for (let j = n - 1; j >= 0; j--) {
      table[row + j] = x === bi[j] ? table[next + j + 1] + 1 : Math.max(table[next + j], table[row + j + 1]);
    }
  }
  const out: DiffLine[] = a.slice(0, prefix).map((text) => ({ kind: "same", text }));
  let i = 0;
  let j = 0;
  while (i < m || j < n) {
    if (i < m && j < n && ai[i] === bi[j]) {
      out.push({ kind: "same", text: a[prefix + i] });
      i++;
      j++;
    } else if (j < n && (i >= m || table[i * width + j + 1] >= table[(i + 1) * width + j])) {
      out.push({ kind: "other", text: b[prefix + j] });
      j++;
    } else {
      out.push({ kind: "this", text: a[prefix + i] });
      i++;
    }
  }
  for (const text of a.slice(a.length - suffix)) out.push({ kind: "same", text });
  return out;
}
