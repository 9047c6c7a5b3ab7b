// The workspace as one store: the open tabs, the vaults, the recent files and
// the untitled counter (what the session keeps), and the few view facts
// several areas act on (the editing mode, the line an editor is asked to
// show, the sidebar). Areas read it through context and re-render only for
// the part they select, so typing in a note, which changes one tab's text,
// re-renders nothing that does not show that text.

import { createContext, useContext, useRef, useSyncExternalStore } from "react";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import type { SessionDocument } from "./session";
import { makeTab, type Tab } from "./tab";
import { activeTabOf, newBuffer, pushRecent, updateTab } from "./tabList";

/** How Markdown notes are shown; one mode for every tab. */
export type EditingMode = "live" | "source" | "reading";

export type SidebarMode = "vault" | "kb";

export interface Sidebar {
  open: boolean;
  mode: SidebarMode;
  width: number;
}

/** What the session keeps: the tabs, the vaults, the recent files and the untitled counter. */
export type SessionParts = Omit<SessionDocument, "version">;

export interface WorkspaceState extends SessionParts {
  mode: EditingMode;
  /** The line the tab's editor is asked to show: set when a tab is activated or a file opened. */
  cursorRequest: { tabId: string; line: number } | null;
  sidebar: Sidebar;
  /** Long lines of text files wrap (notes always do). */
  wordWrap: boolean;
}

type Patch = Partial<WorkspaceState>;

export function initialWorkspace(parts: Partial<SessionParts> = {}): WorkspaceState {
  const tabs = parts.tabs ?? [makeTab()];
  return {
    tabs,
    activeTabId: parts.activeTabId ?? tabs[0]?.id ?? null,
    vaults: parts.vaults ?? [],
    activeVaultId: parts.activeVaultId ?? null,
    recentFiles: parts.recentFiles ?? [],
    untitledCounter: parts.untitledCounter ?? 1,
    mode: "live",
    cursorRequest: tabs[0] ? { tabId: parts.activeTabId ?? tabs[0].id, line: 1 } : null,
    sidebar: { open: readSetting("sidebarOpen"), mode: "vault", width: readSetting("sidebarWidth") },
    wordWrap: readSetting("wordWrap"),
  };
}

export class WorkspaceStore {
  private state: WorkspaceState;
  private readonly listeners = new Set<() => void>();
  // Where each tab's caret was: where it comes back to when the tab is shown again. Not state: nothing draws it.
  private readonly cursorLines = new Map<string, number>();

  constructor(initial: WorkspaceState) {
    this.state = initial;
  }

  getState = (): WorkspaceState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Applies a patch (or a patch made from the newest state); listeners hear of it only when something changed. */
  update(patch: Patch | ((state: WorkspaceState) => Patch)): void {
    const p = typeof patch === "function" ? patch(this.state) : patch;
    let changed = false;
    for (const key of Object.keys(p) as (keyof WorkspaceState)[]) {
      if (!Object.is(this.state[key], p[key])) changed = true;
    }
    if (!changed) return;
    this.state = { ...this.state, ...p };
    // A list with no tab named active makes its first tab active.
    if (this.state.tabs[0] && !this.state.tabs.some((t) => t.id === this.state.activeTabId)) {
      this.state = { ...this.state, activeTabId: this.state.tabs[0].id };
    }
    for (const listener of [...this.listeners]) listener();
  }

  // -------------------------------------------------------------------------
  // Tabs.

  get tabs(): Tab[] {
    return this.state.tabs;
  }

  activeTab(): Tab | null {
    return activeTabOf(this.state.tabs, this.state.activeTabId);
  }

  tab(id: string): Tab | null {
    return this.state.tabs.find((t) => t.id === id) ?? null;
  }

  setTabs(next: (tabs: Tab[]) => Tab[]): void {
    this.update((s) => ({ tabs: next(s.tabs) }));
  }

  updateTab(id: string, change: (tab: Tab) => Tab): void {
    this.update((s) => ({ tabs: updateTab(s.tabs, id, change) }));
  }

  /** What an editor reports as typed: the tab's text, nothing else. */
  setText(id: string, text: string): void {
    this.updateTab(id, (t) => (t.content === text ? t : { ...t, content: text }));
  }

  /** Makes a tab active, its editor asked back to the line its caret was on. */
  activate(id: string | null): void {
    this.update({ activeTabId: id, ...(id ? { cursorRequest: { tabId: id, line: this.cursorLines.get(id) ?? 1 } } : {}) });
  }

  /** Asks a tab's editor to show `line` (a new tab starts on line 1). */
  requestLine(tabId: string, line: number): void {
    this.update({ cursorRequest: { tabId, line } });
  }

  rememberCursor(tabId: string, line: number): void {
    this.cursorLines.set(tabId, line);
  }

  rememberedLine(tabId: string): number {
    return this.cursorLines.get(tabId) ?? 1;
  }

  /** Forgets what was kept for tabs that closed. */
  forget(ids: readonly string[]): void {
    for (const id of ids) this.cursorLines.delete(id);
  }

  /** A new unsaved buffer, active, in live mode; its name. */
  addBuffer(kind = "md", text = "", baseName?: string): Tab {
    const { tab, untitledCounter } = newBuffer(this.state.untitledCounter, kind, text, baseName);
    this.update((s) => ({ tabs: [...s.tabs, tab], untitledCounter, mode: "live" }));
    this.activate(tab.id);
    return tab;
  }

  /** The next untitled number, taken. */
  takeUntitledNumber(): number {
    const n = this.state.untitledCounter;
    this.update({ untitledCounter: n + 1 });
    return n;
  }

  addRecent(path: string): void {
    this.update((s) => ({ recentFiles: pushRecent(s.recentFiles, path) }));
  }

  // -------------------------------------------------------------------------
  // View.

  setMode(mode: EditingMode): void {
    this.update({ mode });
  }

  /** Shows, hides or resizes the sidebar; shown and width are kept in the settings. */
  setSidebar(patch: Partial<Sidebar>): void {
    const next = { ...this.state.sidebar, ...patch };
    if (patch.open !== undefined && patch.open !== this.state.sidebar.open) writeSetting("sidebarOpen", next.open);
    if (patch.width !== undefined && patch.width !== this.state.sidebar.width) writeSetting("sidebarWidth", next.width);
    if (next.open === this.state.sidebar.open && next.mode === this.state.sidebar.mode && next.width === this.state.sidebar.width) return;
    this.update({ sidebar: next });
  }

  setWordWrap(on: boolean): void {
    if (on === this.state.wordWrap) return;
    writeSetting("wordWrap", on);
    this.update({ wordWrap: on });
  }

  /** Whether the knowledge-base panel is what the sidebar shows now. */
  kbShown(): boolean {
    return this.state.sidebar.open && this.state.sidebar.mode === "kb";
  }

  // -------------------------------------------------------------------------
  // The session.

  sessionParts(): SessionParts {
    const { tabs, activeTabId, vaults, activeVaultId, recentFiles, untitledCounter } = this.state;
    return { tabs, activeTabId, vaults, activeVaultId, recentFiles, untitledCounter };
  }

  sessionDocument(): SessionDocument {
    return { version: 2, ...this.sessionParts() };
  }
}

/** Whether two session states hold the same values (each part compared by identity: the store replaces what changes). */
export function sameSession(a: SessionParts | null, b: SessionParts): boolean {
  return (
    !!a &&
    a.tabs === b.tabs &&
    a.activeTabId === b.activeTabId &&
    a.vaults === b.vaults &&
    a.activeVaultId === b.activeVaultId &&
    a.recentFiles === b.recentFiles &&
    a.untitledCounter === b.untitledCounter
  );
}

export const WorkspaceContext = createContext<WorkspaceStore | null>(null);

export function useWorkspaceStore(): WorkspaceStore {
  const store = useContext(WorkspaceContext);
  if (!store) throw new Error("No workspace above this component");
  return store;
}

/**
 * The part of the workspace `select` picks; the component re-renders only
 * when that part changes (by `equal`, identity by default).
 */
export function useWorkspace<T>(select: (state: WorkspaceState) => T, equal: (a: T, b: T) => boolean = Object.is): T {
  const store = useWorkspaceStore();
  const cache = useRef<{ state: WorkspaceState; select: typeof select; value: T } | null>(null);
  const snapshot = () => {
    const state = store.getState();
    const c = cache.current;
    if (c && c.state === state && c.select === select) return c.value;
    const value = select(state);
    const kept = c && equal(c.value, value) ? c.value : value;
    cache.current = { state, select, value: kept };
    return kept;
  };
  return useSyncExternalStore(store.subscribe, snapshot);
}

/** Equal arrays of equal items, or equal plain objects key by key: for selections made anew each time. */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => Object.is(x, b[i]));
  if (!a || !b || typeof a !== "object" || typeof b !== "object") return false;
  const ka = Object.keys(a) as (keyof T)[];
  const kb = Object.keys(b) as (keyof T)[];
  return ka.length === kb.length && ka.every((k) => Object.is(a[k], b[k]));
}
