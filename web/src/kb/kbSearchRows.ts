// A search's hits held off the page. The answer to a search holds every hit
// with its snippet (megabytes for a large knowledge base); parsing it, or
// even receiving it parsed, would cost the page a long task on every
// keystroke. The worker keeps the hits and hands the page the count, each
// row's height and the rows in view, so the page's work follows what it
// shows, not what was found.

import type { KbItem } from "../platform/commands";
import { kbGroupsView, kbRowHeight, kbShownRows, type KbGroupsView } from "./kbSidebarModel";
import type { VersionGroup } from "./kbVersions";

/** A row as the page draws it: the file that stands for the entry, and its other versions when it has any. */
export interface KbRow {
  item: KbItem;
  group?: VersionGroup;
}

/**
 * The rows of a search. `answer` names the answer wanted: a number not seen
 * before searches again, the number of the answer held filters it anew.
 * `top` and `height` are the list's scroll offset and height in pixels: the
 * rows there (and `overscan` either side) come with the reply.
 */
export interface KbViewAsk {
  type: "view";
  seq: number;
  answer: number;
  url: string;
  root: string;
  query: string;
  types: string[];
  draftsOnly: boolean;
  top: number;
  height: number;
  overscan: number;
}

/** Rows `from` up to `to` of the view `seq`. */
export interface KbRowsAsk {
  type: "rows";
  seq: number;
  from: number;
  to: number;
}

/** The page shows something else: the answer held, or coming, is let go. */
export interface KbDropAsk {
  type: "drop";
  seq: number;
}

export type KbSearchAsk = KbViewAsk | KbRowsAsk | KbDropAsk;

export interface KbViewReply {
  type: "view";
  seq: number;
  count: number;
  draftCount: number;
  /** Each row's height in pixels, in order. */
  heights: Uint16Array;
  from: number;
  rows: KbRow[];
}

export interface KbRowsReply {
  type: "rows";
  seq: number;
  from: number;
  rows: KbRow[];
}

/** The command could not be reached from here; the page asks through its own bridge instead. */
export interface KbUnreachableReply {
  type: "unreachable";
  seq: number;
  reason: string;
}

export type KbSearchReply = KbViewReply | KbRowsReply | KbUnreachableReply;

class Unreachable extends Error {}

/** The first and past-the-last row that a list of these heights shows from `top` over `height` pixels, `overscan` more either side. */
export function rowRange(heights: ArrayLike<number>, top: number, height: number, overscan: number): [number, number] {
  let at = 0;
  let first = heights.length;
  let end = heights.length;
  for (let i = 0; i < heights.length; i++) {
    const bottom = at + heights[i];
    if (first === heights.length && bottom > top) first = i;
    if (at >= top + Math.max(height, 1)) {
      end = i;
      break;
    }
    at = bottom;
  }
  if (first === heights.length) first = Math.max(0, heights.length - 1);
  return [Math.max(0, first - overscan), Math.min(heights.length, end + overscan)];
}

/**
 * The worker's side: answers the page's asks through `post`, fetching the
 * command's answer with `fetchFn`. Only the newest ask is answered; an answer
 * that comes after a newer ask is dropped, and a search a newer one replaces
 * is cancelled.
 */
export function kbSearchService(post: (reply: KbSearchReply, transfer?: Transferable[]) => void, fetchFn: typeof fetch): (ask: KbSearchAsk) => void {
  let latest = 0;
  let held: { answer: number; items: Promise<KbItem[]>; cancel: AbortController; groups: KbGroupsView | null } | null = null;
  let view: { seq: number; groups: KbGroupsView; shown: KbItem[] } | null = null;

  async function search(url: string, root: string, query: string, signal: AbortSignal): Promise<KbItem[]> {
    let r: Response;
    try {
      r = await fetchFn(url, {
        method: "POST",
        cache: "no-store",
        body: JSON.stringify({ root, query }),
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
        signal,
      });
    } catch (e) {
      throw new Unreachable(e instanceof Error ? e.message : String(e));
    }
    // The core's own refusal (a folder gone, say): an empty list, as the page shows it through the bridge.
    if (r.status === 400) return [];
    if (!r.ok) throw new Unreachable(`the core answered ${r.status}`);
    try {
      return (await r.json()) as KbItem[];
    } catch (e) {
      if (signal.aborted) throw e;
      return [];
    }
  }

  function rowsOf(v: NonNullable<typeof view>, from: number, to: number): KbRow[] {
    const rows: KbRow[] = [];
    for (let i = Math.max(0, from); i < Math.min(to, v.shown.length); i++) {
      const item = v.shown[i];
      const group = v.groups.groupOf.get(item);
      rows.push(group ? { item, group } : { item });
    }
    return rows;
  }

  async function show(ask: KbViewAsk) {
    if (!held || held.answer !== ask.answer) {
      held?.cancel.abort();
      const cancel = new AbortController();
      // The view shown meanwhile keeps its rows: the page may scroll it until the new one comes.
      held = { answer: ask.answer, items: search(ask.url, ask.root, ask.query, cancel.signal), cancel, groups: null };
    }
    const mine = held;
    let items: KbItem[];
    try {
      items = await mine.items;
    } catch (e) {
      if (ask.seq === latest && e instanceof Unreachable) post({ type: "unreachable", seq: ask.seq, reason: e.message });
      return;
    }
    if (ask.seq !== latest || held !== mine) return;
    mine.groups ??= kbGroupsView(items);
    const shown = kbShownRows(mine.groups, new Set(ask.types), ask.draftsOnly, "created", true);
    view = { seq: ask.seq, groups: mine.groups, shown };
    const heights = Uint16Array.from(shown, kbRowHeight);
    const [from, to] = rowRange(heights, ask.top, ask.height, ask.overscan);
    post({ type: "view", seq: ask.seq, count: shown.length, draftCount: mine.groups.draftCount, heights, from, rows: rowsOf(view, from, to) }, [heights.buffer]);
  }

  return (ask) => {
    if (ask.type === "rows") {
      if (view && view.seq === ask.seq) post({ type: "rows", seq: ask.seq, from: Math.max(0, ask.from), rows: rowsOf(view, ask.from, ask.to) });
      return;
    }
    latest = Math.max(latest, ask.seq);
    if (ask.type === "drop") {
      held?.cancel.abort();
      held = null;
      view = null;
      return;
    }
    void show(ask);
  };
}
