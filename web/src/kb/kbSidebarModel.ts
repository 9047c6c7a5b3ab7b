// What the knowledge-base list panel derives from its entries.

import type { KbItem } from "../platform/commands";
import { entryFiles, groupOfFiles, type VersionGroup } from "./kbVersions";

export const KB_SIDEBAR_MIN_WIDTH = 180;
export const KB_SIDEBAR_MAX_WIDTH = 480;
export const KB_SEARCH_DEBOUNCE_MS = 200;
export const KB_PENDING_POLL_MS = 20_000;
export const KB_CLOCK_TICK_MS = 30_000;

export type KbSort = "created" | "updated";

// A row's lines, each one line high (kb.css holds the same figures): the
// title, then a snippet and a line of tags when there are any.
export const KB_ROW_PADDING = 12;
export const KB_ROW_TITLE = 20;
export const KB_ROW_LINE = 18;

export function kbRowHeight(item: Pick<KbItem, "snippet" | "tags">): number {
  return KB_ROW_PADDING + KB_ROW_TITLE + (item.snippet ? KB_ROW_LINE : 0) + (item.tags.length > 0 ? KB_ROW_LINE : 0);
}

export interface KbGroupsView {
  /** The file that stands for each entry, in the order of the entries. */
  mains: KbItem[];
  /** The entries that have other versions, by the file that stands for them; an entry alone has none. */
  groupOf: Map<KbItem, VersionGroup>;
  draftCount: number;
}

export interface KbListView extends KbGroupsView {
  shown: KbItem[];
}

/**
 * What depends on the entries alone: worked out once per listing, not on
 * every keystroke or filter. An answer may hold a hundred thousand entries,
 * so an entry alone costs no group of its own.
 */
export function kbGroupsView(items: readonly KbItem[]): KbGroupsView {
  const files = entryFiles(items);
  const mains = new Array<KbItem>(files.length);
  const groupOf = new Map<KbItem, VersionGroup>();
  let draftCount = 0;
  for (let i = 0; i < files.length; i++) {
    const f = files[i];
    let main: KbItem;
    if (Array.isArray(f)) {
      const group = groupOfFiles(f);
      main = group.main;
      groupOf.set(main, group);
    } else {
      main = f;
    }
    mains[i] = main;
    if (main.status === "inbox") draftCount++;
  }
  return { mains, groupOf, draftCount };
}

/** The rows in order: search hits keep the search's order, the whole list follows the sort. */
export function kbShownRows(view: KbGroupsView, types: ReadonlySet<string>, draftsOnly: boolean, sort: KbSort, searching: boolean): KbItem[] {
  const shown: KbItem[] = [];
  for (const m of view.mains) {
    if ((types.size === 0 || types.has(m.type)) && (!draftsOnly || m.status === "inbox")) shown.push(m);
  }
  if (searching) return shown;
  const key = sort === "created" ? "createdMs" : "updatedMs";
  // The core lists newest change first, so by that order the rows are usually
  // in place already: looking costs a pass, sorting a hundred thousand rows far more.
  let inOrder = true;
  for (let i = 1; i < shown.length && inOrder; i++) inOrder = shown[i - 1][key] >= shown[i][key];
  if (inOrder) return shown;
  const keys = Float64Array.from(shown, (m) => m[key]);
  // Array sort is stable: equal times keep their order.
  const order = Array.from(shown, (_, i) => i).sort((a, b) => keys[b] - keys[a]);
  return order.map((i) => shown[i]);
}

export function kbListView(items: readonly KbItem[], types: ReadonlySet<string>, draftsOnly: boolean, sort: KbSort, query: string): KbListView {
  const view = kbGroupsView(items);
  return { ...view, shown: kbShownRows(view, types, draftsOnly, sort, query.trim() !== "") };
}

/** Every tag of the entries, once each, in code-point order. */
export function tagsOf(items: readonly KbItem[]): string[] {
  const all = new Set<string>();
  for (const item of items) for (const t of item.tags) all.add(t);
  return [...all].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function syncedAgo(lastMs: number, nowMs: number): string {
  const minutes = Math.max(0, Math.floor((nowMs - lastMs) / 60_000));
  if (minutes < 1) return "Synced just now";
  if (minutes < 60) return `Synced ${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `Synced ${hours} h ago`;
  return `Synced ${new Date(lastMs).toLocaleDateString(undefined, { day: "numeric", month: "short" })}`;
}

export function clampKbWidth(width: number): number {
  return Math.min(KB_SIDEBAR_MAX_WIDTH, Math.max(KB_SIDEBAR_MIN_WIDTH, Math.round(width)));
}

export function formatVersionTime(date: Date | null | undefined): string {
  return date ? date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }) : "";
}

export function readStoredSort(): KbSort {
  try {
    return window.localStorage.getItem("velmor.kb.sort") === "updated" ? "updated" : "created";
  } catch {
    return "created";
  }
}

export function storeSort(sort: KbSort): void {
  try {
    window.localStorage.setItem("velmor.kb.sort", sort);
  } catch {
    // the choice lasts for this session
  }
}
