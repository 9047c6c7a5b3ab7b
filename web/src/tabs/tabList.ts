// The operations behind the tab strip, as plain functions over the root's
// state: each takes the current values and gives the next ones.

import { samePath } from "../base/paths";
import { isDirty, makeTab, type Tab } from "./tab";

export const RECENT_FILES_MAX = 10;

/** The active tab: the one named, else the first; none for an empty list. */
export function activeTabOf(tabs: readonly Tab[], activeTabId: string | null): Tab | null {
  return tabs.find((t) => t.id === activeTabId) ?? tabs[0] ?? null;
}

/** Pinned tabs first, each group in list order: the order the strip draws. */
export function drawnOrder<T extends Pick<Tab, "pinned">>(tabs: readonly T[]): T[] {
  return [...tabs.filter((t) => t.pinned), ...tabs.filter((t) => !t.pinned)];
}

/** The path first, without any other entry naming the same file, at most ten. */
export function pushRecent(recent: readonly string[], path: string): string[] {
  return [path, ...recent.filter((p) => !samePath(p, path))].slice(0, RECENT_FILES_MAX);
}

export interface NewBuffer {
  tab: Tab;
  untitledCounter: number;
}

/** A new buffer named by the base name (default "new-" and the counter) and the kind; the counter moves on. */
export function newBuffer(untitledCounter: number, kind = "md", text = "", baseName?: string): NewBuffer {
  const name = `${baseName ?? `new-${untitledCounter}`}.${kind}`;
  return { tab: makeTab(text, name, null), untitledCounter: untitledCounter + 1 };
}

/** The other tabs; the ids "Close Others" closes. */
export function othersOf(tabs: readonly Pick<Tab, "id">[], id: string): string[] {
  return tabs.filter((t) => t.id !== id).map((t) => t.id);
}

/** The tabs after `id` in list order (not in drawn order). */
export function toTheRightOf(tabs: readonly Pick<Tab, "id">[], id: string): string[] {
  const i = tabs.findIndex((t) => t.id === id);
  return i < 0 ? [] : tabs.slice(i + 1).map((t) => t.id);
}

/** The dirty tabs among `ids`, in list order. */
export function dirtyAmong(tabs: readonly Tab[], ids: readonly string[]): Tab[] {
  const set = new Set(ids);
  return tabs.filter((t) => set.has(t.id) && isDirty(t));
}

export interface AfterClose {
  tabs: Tab[];
  activeTabId: string;
  /** True when the active tab changed, so its caret goes to line 1. */
  activeChanged: boolean;
}

/**
 * The list without the tabs `ids`. The list never ends empty: a fresh
 * "Untitled.md" takes the place of the last one closed. An active tab that
 * was closed gives way to `keepActive` when that stays open, else to the tab
 * now standing where the first closed one stood (the last one past the end).
 */
export function closeTabs(tabs: readonly Tab[], activeTabId: string | null, ids: readonly string[], keepActive?: string | null): AfterClose {
  const closing = new Set(ids);
  const left = tabs.filter((t) => !closing.has(t.id));
  if (left.length === 0) {
    const fresh = makeTab();
    return { tabs: [fresh], activeTabId: fresh.id, activeChanged: true };
  }
  const active = activeTabOf(tabs, activeTabId);
  if (active && !closing.has(active.id)) return { tabs: left, activeTabId: active.id, activeChanged: active.id !== activeTabId };
  if (keepActive && left.some((t) => t.id === keepActive)) return { tabs: left, activeTabId: keepActive, activeChanged: true };
  const firstClosed = tabs.findIndex((t) => closing.has(t.id));
  const next = left[Math.min(firstClosed, left.length - 1)];
  return { tabs: left, activeTabId: next.id, activeChanged: true };
}

/**
 * The dragged tab taken out and put at the index the target had before:
 * dragged rightwards it lands after the target, leftwards before it. Equal
 * or unknown ids change nothing (the same list comes back).
 */
export function reorderTabs(tabs: readonly Tab[], draggedId: string, targetId: string): readonly Tab[] {
  if (draggedId === targetId) return tabs;
  const from = tabs.findIndex((t) => t.id === draggedId);
  const to = tabs.findIndex((t) => t.id === targetId);
  if (from < 0 || to < 0) return tabs;
  const next = tabs.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function togglePin(tabs: readonly Tab[], id: string): Tab[] {
  return tabs.map((t) => (t.id === id ? { ...t, pinned: !t.pinned, ephemeral: false } : t));
}

/** The tab after (or before) the active one in list order, wrapping; none with fewer than two tabs. */
export function neighbourTab(tabs: readonly Tab[], activeTabId: string | null, step: 1 | -1): string | null {
  if (tabs.length < 2) return null;
  const active = activeTabOf(tabs, activeTabId);
  const i = active ? tabs.indexOf(active) : 0;
  return tabs[(i + step + tabs.length) % tabs.length].id;
}

/** Replaces the tab `id` by `update(tab)`; the same list when it is gone. */
export function updateTab(tabs: readonly Tab[], id: string, update: (tab: Tab) => Tab): Tab[] {
  return tabs.map((t) => (t.id === id ? update(t) : t));
}
