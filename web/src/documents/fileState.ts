// What the root keeps about the health of open files, and how a document
// read or written lands in the tab list. Plain functions over the root's
// state, so every rule here is tested without a window.

import { attachVault, isDirty, makeTab, type Tab, type Vault } from "../tabs/tab";
import { pushRecent } from "../tabs/tabList";
import { normalizeLineEnds, type DiskStat, type DocumentRecord } from "./documents";
import { samePath } from "../base/paths";

export interface ChangeNotice {
  tabId: string;
  kind: "modified" | "deleted";
  mtime: number | null;
  size: number | null;
}

export interface DocumentsState {
  tabs: Tab[];
  activeTabId: string | null;
  recentFiles: string[];
  vaults: Vault[];
  changeNotices: ChangeNotice[];
}

export interface Shown {
  state: DocumentsState;
  tab: Tab;
  reused: boolean;
  /** The status line's text, when showing the document has something to say. */
  status: string | null;
}

/** Adds a notice unless the tab already has one: at most one per tab. */
export function queueNotice(notices: readonly ChangeNotice[], notice: ChangeNotice): ChangeNotice[] {
  return notices.some((n) => n.tabId === notice.tabId) ? notices.slice() : [...notices, notice];
}

/**
 * Puts a document just read into the tab list: the tab already showing its
 * file is reused (and refreshed, or warned about, when the file changed);
 * otherwise a new tab is appended. Either becomes active and its path goes
 * to the front of the recent files.
 */
export function showDocument(state: DocumentsState, record: DocumentRecord): Shown {
  const existing = record.path ? state.tabs.find((t) => samePath(t.path, record.path)) : undefined;
  const recentFiles = record.path ? pushRecent(state.recentFiles, record.path) : state.recentFiles;
  if (!existing) {
    const tab = attachVault(
      { ...makeTab(record.content, record.name, record.path), savedContent: record.savedContent, diskMtime: record.diskMtime, diskSize: record.diskSize },
      state.vaults,
    );
    return { state: { ...state, tabs: [...state.tabs, tab], activeTabId: tab.id, recentFiles }, tab, reused: false, status: null };
  }
  const base = { ...state, activeTabId: existing.id, recentFiles };
  const dirty = isDirty(existing);
  if (normalizeLineEnds(record.savedContent) !== normalizeLineEnds(existing.savedContent)) {
    if (dirty) {
      const changeNotices = queueNotice(state.changeNotices, { tabId: existing.id, kind: "modified", mtime: record.diskMtime, size: record.diskSize });
      return { state: { ...base, changeNotices }, tab: existing, reused: true, status: `${existing.name} was changed both on disk and in the editor` };
    }
    const tab: Tab = {
      ...existing,
      content: record.content,
      savedContent: record.savedContent,
      diskMtime: record.diskMtime,
      diskSize: record.diskSize,
      extReload: (existing.extReload ?? 0) + 1,
    };
    return { state: { ...base, tabs: replace(state.tabs, tab) }, tab, reused: true, status: `Reloaded ${existing.name} from disk` };
  }
  const status = `${existing.name} is already open${dirty ? " (with unsaved changes)" : ""}`;
  if (record.diskMtime === existing.diskMtime && record.diskSize === existing.diskSize) {
    return { state: base, tab: existing, reused: true, status };
  }
  const tab = { ...existing, diskMtime: record.diskMtime, diskSize: record.diskSize };
  return { state: { ...base, tabs: replace(state.tabs, tab) }, tab, reused: true, status };
}

function replace(tabs: readonly Tab[], tab: Tab): Tab[] {
  return tabs.map((t) => (t.id === tab.id ? tab : t));
}

/**
 * The tab after a save wrote `written` for it. It takes the saved file's
 * name, path, text on disk and stat, but keeps whatever text it holds now:
 * a save spans several waits, and typing in between must neither be lost
 * nor counted as saved. A tab whose text is still what was saved (line ends
 * aside) takes the written text and is clean.
 */
export function tabAfterSave(tab: Tab, sent: string, record: DocumentRecord, vaults: readonly Vault[]): Tab {
  const unchanged = normalizeLineEnds(tab.content) === normalizeLineEnds(sent);
  return attachVault(
    {
      ...tab,
      name: record.name,
      path: record.path,
      content: unchanged ? record.savedContent : tab.content,
      savedContent: record.savedContent,
      diskMtime: record.diskMtime,
      diskSize: record.diskSize,
    },
    vaults,
  );
}

/** A tab that took the file's text again (reload, or a notice answered by reloading). */
export function tabReloaded(tab: Tab, text: string, stat: DiskStat | null): Tab {
  return {
    ...tab,
    content: text,
    savedContent: text,
    diskMtime: stat?.mtime ?? null,
    diskSize: stat?.size ?? null,
    extReload: (tab.extReload ?? 0) + 1,
  };
}
