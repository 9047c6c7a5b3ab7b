// The road a document travels between its file and its tab, as one object:
// opening (reusing the tab that shows the file), Save and Save As with the
// picture step, closing with the unsaved-changes question, reloading, and
// the health of open files (changed or deleted by another program, or on a
// share that stopped answering). It keeps the state of those questions and
// tells its listeners when it changes; the tabs themselves live in the
// workspace store.

import { createContext, useContext, useSyncExternalStore } from "react";
import { isDiagramFile, isEmailFile } from "../base/fileKinds";
import type { EditorHandles } from "../editor/editorHandles";
import { writeText } from "../platform/clipboard";
import { call } from "../platform/commands";
import { announceFilesChanged, fireWindowEvent } from "../platform/events";
import { isDirty, type Tab } from "../tabs/tab";
import { closeTabs, dirtyAmong } from "../tabs/tabList";
import type { WorkspaceStore } from "../tabs/workspaceStore";
import { confirmAsk } from "../prompts/promptHost";
import { EMAIL_READ_ONLY, createFileChecker, openDocument, openDocumentByPath, readFileTextNormalized, saveDocumentAs, type DocumentRecord, type FileChecker } from "./documents";
import { checkExternalChanges, nextUnreachable } from "./externalChanges";
import { queueNotice, showDocument, tabAfterSave, tabReloaded, type ChangeNotice, type DocumentsState, type Shown } from "./fileState";
import { RenamingSet } from "./renaming";
import { movePicturesOnSave } from "./savePictures";
import { messageOf, saveTabToFile } from "./saving";

/** How a save of one tab ended, for the callers that go on afterwards (closing tabs). */
export type SaveEnd = "saved" | "stopped" | "cancelled";

export interface DocumentHealth {
  /** At most one per tab, shown one at a time. */
  notices: readonly ChangeNotice[];
  /** Tabs whose file could not be reached. */
  unreachable: ReadonlySet<string>;
  /** The tabs a close waits on the unsaved-changes question for, and the tab to keep active. */
  closing: { ids: string[]; keep: string | null } | null;
}

export interface DocumentRoadDeps {
  store: WorkspaceStore;
  editors: EditorHandles;
  setStatus(text: string): void;
  /** The web pictures a tab's first save fetches, taken by that save. */
  pendingWebFor?(tabId: string, firstSave: boolean): ReadonlySet<string>;
  checker?: FileChecker;
  /** Writes a diagram tab's unsaved drawing to its file, as the diagram editor would. */
  writeDiagram?(path: string, xml: string): Promise<void>;
}

export class DocumentRoad {
  readonly checker: FileChecker;
  /** Paths the program is renaming right now; the outside-change check leaves them alone. */
  readonly renaming = new RenamingSet();
  private health: DocumentHealth = { notices: [], unreachable: new Set(), closing: null };
  private readonly listeners = new Set<() => void>();
  private readonly saving = new Set<string>();
  // "Keep my version" reads the disk's text before the tab's next save may count on it.
  private readonly keeping = new Map<string, Promise<void>>();
  private checkRunning = false;

  constructor(private readonly deps: DocumentRoadDeps) {
    this.checker = deps.checker ?? createFileChecker();
  }

  getHealth = (): DocumentHealth => this.health;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private setHealth(patch: Partial<DocumentHealth>): void {
    const next = { ...this.health, ...patch };
    if (next.notices === this.health.notices && next.unreachable === this.health.unreachable && next.closing === this.health.closing) return;
    this.health = next;
    for (const listener of [...this.listeners]) listener();
  }

  private get store(): WorkspaceStore {
    return this.deps.store;
  }

  private status(text: string): void {
    this.deps.setStatus(text);
  }

  private markUnreachable(id: string, on: boolean): void {
    const set = this.health.unreachable;
    if (set.has(id) === on) return;
    const next = new Set(set);
    if (on) next.add(id);
    else next.delete(id);
    this.setHealth({ unreachable: next });
  }

  private documentsState(): DocumentsState {
    const { tabs, activeTabId, recentFiles, vaults } = this.store.getState();
    return { tabs, activeTabId, recentFiles, vaults, changeNotices: [...this.health.notices] };
  }

  // ---------------------------------------------------------------------------
  // Opening.

  /** Puts a read document into a tab (the one showing its file, else a new one) and makes it active in live mode. */
  show(record: DocumentRecord): Shown {
    const shown = showDocument(this.documentsState(), record);
    const { tabs, activeTabId, recentFiles, changeNotices } = shown.state;
    this.store.update({ tabs, recentFiles, activeTabId, mode: "live" });
    // A new tab's editor starts on line 1 by itself; a tab shown again is taken back there.
    if (shown.reused) this.store.requestLine(shown.tab.id, 1);
    if (changeNotices.length !== this.health.notices.length) this.setHealth({ notices: changeNotices });
    this.status(shown.reused ? (shown.status ?? `Opened ${record.name}`) : `Opened ${record.name}`);
    return shown;
  }

  /** Opens a file in a tab with the status texts; never rejects. */
  openPath = async (path: string): Promise<void> => {
    try {
      this.show(await openDocumentByPath(path, this.checker));
    } catch (e) {
      this.status(messageOf(e, "Could not open file"));
    }
  };

  /** Opens a file in a tab; rejects with the reason it could not. */
  showPath = async (path: string): Promise<void> => {
    this.show(await openDocumentByPath(path, this.checker));
  };

  /** The open dialog. */
  open = async (): Promise<void> => {
    try {
      const record = await openDocument(this.checker);
      if (record) this.show(record);
    } catch (e) {
      this.status(messageOf(e, "Could not open file"));
    }
  };

  // ---------------------------------------------------------------------------
  // Saving.

  private activeVaultFolder(): string | null {
    const { vaults, activeVaultId } = this.store.getState();
    return vaults.find((v) => v.id === activeVaultId)?.path ?? null;
  }

  /** The tab after a save that wrote `sent`: typing since stays, and counts as unsaved. */
  private landSave(id: string, sent: string, record: DocumentRecord, note: string): void {
    this.deps.editors.flush(id);
    this.store.updateTab(id, (t) => tabAfterSave(t, sent, record, this.store.getState().vaults));
    this.markUnreachable(id, false);
    this.status(`Saved ${record.name}${note}`);
    if (record.path) announceFilesChanged([record.path]);
  }

  /** Save As of the tab: asks where, writes, and the tab takes the new file. */
  saveTabAs = async (id: string, oldPath: string | null): Promise<SaveEnd> => {
    const tab = this.store.tab(id);
    if (!tab) return "stopped";
    const sent = tab.content;
    this.saving.add(id);
    try {
      const target = await saveDocumentAs({ name: tab.name, path: tab.path, content: sent }, this.activeVaultFolder(), this.checker);
      if (!target) return "cancelled";
      const pending = this.deps.pendingWebFor?.(id, oldPath === null) ?? new Set<string>();
      const { record, note } = await movePicturesOnSave(oldPath, target, pending);
      this.landSave(id, sent, record, note);
      return "saved";
    } catch (e) {
      this.status(messageOf(e, "Could not save file"));
      return "stopped";
    } finally {
      this.saving.delete(id);
    }
  };

  /**
   * The one guarded save of a tab: Save and the unsaved-changes question
   * both come here. It writes nothing over a file changed by another program
   * (the notice is raised instead) and nothing to a file it cannot reach.
   */
  saveTab = async (id: string): Promise<SaveEnd> => {
    await this.keeping.get(id);
    const tab = this.store.tab(id);
    if (!tab) return "stopped";
    if (!tab.path) return this.saveTabAs(id, null);
    if (isDiagramFile(tab.path)) return this.saveDiagramDraft(tab);
    this.saving.add(id);
    let result;
    try {
      result = await saveTabToFile({ ...tab, path: tab.path }, this.checker);
    } finally {
      this.saving.delete(id);
    }
    switch (result.kind) {
      case "unreachable":
        this.markUnreachable(id, true);
        this.status(`Can't reach ${tab.name}. Your text is kept: use Save a copy to save it elsewhere`);
        return "stopped";
      case "changed-on-disk":
        this.setHealth({ notices: queueNotice(this.health.notices, { tabId: id, kind: "modified", mtime: result.stat.mtime, size: result.stat.size }) });
        return "stopped";
      case "failed":
        this.status(result.message);
        return "stopped";
      case "saved":
        this.landSave(id, result.sent, result.record, "");
        return "saved";
    }
  };

  /** A diagram tab's text is the editor's drawing not yet written; the diagram writer writes it. */
  private async saveDiagramDraft(tab: Tab): Promise<SaveEnd> {
    try {
      if (!this.deps.writeDiagram) throw "Diagrams cannot be saved here";
      await this.deps.writeDiagram(tab.path!, tab.content);
    } catch (e) {
      this.status(`Could not save ${tab.name}: ${messageOf(e, "Could not save file")}`);
      return "stopped";
    }
    this.store.updateTab(tab.id, (t) => ({ ...t, content: t.savedContent }));
    return "saved";
  }

  /** The active tab, unless it is a file the program only shows. */
  private savableActive(): Tab | null {
    const tab = this.store.activeTab();
    if (!tab) return null;
    if (isEmailFile(tab.path)) {
      this.status(EMAIL_READ_ONLY);
      return null;
    }
    return tab;
  }

  save = async (): Promise<void> => {
    this.deps.editors.flushAll();
    const tab = this.savableActive();
    if (!tab) return;
    if (isDiagramFile(tab.path)) {
      fireWindowEvent("velmor-diagram-save", { path: tab.path! });
      return;
    }
    await this.saveTab(tab.id);
  };

  saveAs = async (): Promise<void> => {
    this.deps.editors.flushAll();
    const tab = this.savableActive();
    if (!tab) return;
    if (isDiagramFile(tab.path)) {
      this.status("Save As does not work on diagrams yet. Copy the file instead");
      return;
    }
    await this.saveTabAs(tab.id, tab.path);
  };

  // ---------------------------------------------------------------------------
  // New buffers and closing.

  newBuffer = (kind = "md", text = "", baseName?: string): void => {
    const tab = this.store.addBuffer(kind, text, baseName);
    this.status(`Created ${tab.name}`);
  };

  /** Closes tabs at once, without the unsaved-changes question. */
  closeNow = (ids: readonly string[], keepActive: string | null = null): void => {
    const { tabs, activeTabId } = this.store.getState();
    const after = closeTabs(tabs, activeTabId, ids, keepActive);
    const closed = new Set(ids);
    this.store.update({ tabs: after.tabs });
    if (after.activeChanged) {
      this.store.update({ activeTabId: after.activeTabId });
      this.store.requestLine(after.activeTabId, after.activeTabId === keepActive ? this.store.rememberedLine(keepActive) : 1);
    }
    this.store.forget(ids);
    this.deps.editors.forget(ids);
    const notices = this.health.notices.some((n) => closed.has(n.tabId)) ? this.health.notices.filter((n) => !closed.has(n.tabId)) : this.health.notices;
    const unreachable = [...this.health.unreachable].some((id) => closed.has(id)) ? new Set([...this.health.unreachable].filter((id) => !closed.has(id))) : this.health.unreachable;
    this.setHealth({ notices, unreachable });
  };

  /** Closes a set of tabs, asking first when any of them holds unsaved text. */
  requestClose = (ids: string[], keepActive: string | null = null): void => {
    if (!ids.length) return;
    if (dirtyAmong(this.store.tabs, ids).length) this.setHealth({ closing: { ids, keep: keepActive } });
    else this.closeNow(ids, keepActive);
  };

  closeActive = (): void => {
    const tab = this.store.activeTab();
    if (tab) this.requestClose([tab.id]);
  };

  /** The question's "Save": every dirty tab of the set is saved, then the set closes; a save that stops keeps them all open. */
  saveAndClose = async (): Promise<void> => {
    const closing = this.health.closing;
    if (!closing) return;
    const { ids, keep } = closing;
    this.setHealth({ closing: null });
    const dirty = dirtyAmong(this.store.tabs, ids);
    for (const tab of dirty) {
      const end = await this.saveTab(tab.id);
      if (end === "cancelled") this.status("Close cancelled");
      if (end !== "saved") return;
    }
    this.closeNow(ids, keep);
    this.status(`Saved and closed ${dirty.length === 1 ? dirty[0].name : `${dirty.length} files`}`);
  };

  discardAndClose = (): void => {
    const closing = this.health.closing;
    if (!closing) return;
    this.setHealth({ closing: null });
    this.closeNow(closing.ids, closing.keep);
  };

  cancelClose = (): void => {
    this.setHealth({ closing: null });
    this.status("Close cancelled");
  };

  // ---------------------------------------------------------------------------
  // Tab actions.

  private async readAgain(tab: Tab): Promise<void> {
    if (!tab.path) return;
    try {
      const record = await openDocumentByPath(tab.path, this.checker);
      const stat = record.diskMtime === null ? null : { mtime: record.diskMtime, size: record.diskSize ?? 0 };
      this.store.updateTab(tab.id, (t) => tabReloaded(t, record.content, stat));
      this.status(`Reloaded ${tab.name}`);
    } catch (e) {
      this.status(messageOf(e, "Could not reload file"));
    }
  }

  reload = async (id: string): Promise<void> => {
    const tab = this.store.tab(id);
    if (!tab?.path) return;
    if (isDirty(tab)) {
      const discard = await confirmAsk({
        title: `${tab.name} has unsaved changes`,
        detail: "Reload from disk and discard them?",
        confirmLabel: "Discard and reload",
        danger: true,
      });
      if (!discard) return;
    }
    await this.readAgain(tab);
  };

  copyPath = async (id: string): Promise<void> => {
    const tab = this.store.tab(id);
    if (!tab?.path) return;
    try {
      await writeText(tab.path);
      this.status(`Copied path: ${tab.name}`);
    } catch {
      this.status("Could not copy path to clipboard");
    }
  };

  reveal = async (id: string): Promise<void> => {
    const tab = this.store.tab(id);
    if (!tab?.path) return;
    try {
      await call("reveal_in_explorer", { path: tab.path });
    } catch (e) {
      this.status(messageOf(e, "Could not reveal in Explorer"));
    }
  };

  // ---------------------------------------------------------------------------
  // File health.

  /** Looks at every open file for changes made by other programs; a check already running makes this a no-op. */
  checkFiles = async (): Promise<void> => {
    if (this.checkRunning) return;
    this.checkRunning = true;
    try {
      const result = await checkExternalChanges({
        tabs: () => this.store.tabs,
        noticed: () => new Set(this.health.notices.map((n) => n.tabId)),
        renaming: () => this.renaming,
        saving: () => this.saving,
        checker: this.checker,
      });
      if (result.adopted.length) {
        this.store.setTabs((list) =>
          list.map((t) => {
            const a = result.adopted.find((x) => x.tabId === t.id);
            // Only what the check saw: a tab saved or reloaded since keeps its own facts.
            if (!a || t.diskMtime !== a.seen.mtime || t.diskSize !== a.seen.size) return t;
            return { ...t, diskMtime: a.stat.mtime, diskSize: a.stat.size };
          }),
        );
      }
      const notices = result.notices.length ? result.notices.reduce(queueNotice, [...this.health.notices]) : this.health.notices;
      const open = new Set(this.store.tabs.map((t) => t.id));
      this.setHealth({ notices, unreachable: nextUnreachable(this.health.unreachable, open, result) });
    } finally {
      this.checkRunning = false;
    }
  };

  tabById(id: string): Tab | null {
    return this.store.tab(id);
  }

  /** The notice shown now: the first whose tab is still open. */
  shownNotice(): { notice: ChangeNotice; tab: Tab } | null {
    for (const notice of this.health.notices) {
      const tab = this.store.tab(notice.tabId);
      if (tab) return { notice, tab };
    }
    return null;
  }

  private answer(notice: ChangeNotice): Tab | null {
    this.setHealth({ notices: this.health.notices.filter((n) => n.tabId !== notice.tabId) });
    return this.store.tab(notice.tabId);
  }

  reloadFromNotice = (notice: ChangeNotice): void => {
    const tab = this.answer(notice);
    if (tab) void this.readAgain(tab);
  };

  /**
   * Keeps the tab's text over what another program wrote: the disk's text
   * becomes the one the tab's next save expects to find there, so that save
   * writes; the same change is not reported again.
   */
  keepMine = (notice: ChangeNotice): Promise<void> => {
    const tab = this.answer(notice);
    if (!tab?.path) return Promise.resolve();
    const path = tab.path;
    const kept = (async () => {
      const disk = notice.kind === "modified" ? await readFileTextNormalized(path) : null;
      this.store.updateTab(tab.id, (t) => ({ ...t, diskMtime: notice.mtime, diskSize: notice.size, ...(disk === null ? {} : { savedContent: disk }) }));
    })();
    this.keeping.set(tab.id, kept);
    return kept.finally(() => {
      if (this.keeping.get(tab.id) === kept) this.keeping.delete(tab.id);
    });
  };

  /** Keeps a deleted file's tab: nothing is reported again, and a save writes the file anew. */
  keepInEditor = (notice: ChangeNotice): void => {
    const tab = this.answer(notice);
    if (tab) this.store.updateTab(tab.id, (t) => ({ ...t, diskMtime: null, diskSize: null }));
  };

  closeFromNotice = (notice: ChangeNotice): void => {
    const tab = this.answer(notice);
    if (tab) this.requestClose([tab.id]);
  };

  retryUnreachable = async (tab: Tab): Promise<void> => {
    if (!tab.path) return;
    this.status(`Checking ${tab.name}…`);
    const check = await this.checker.checkFile(tab.path);
    if (check.state === "unreachable") {
      this.status(`Still can't reach ${tab.name}`);
      return;
    }
    this.markUnreachable(tab.id, false);
    await this.checkFiles();
    this.status(`${tab.name} can be reached again`);
  };
}

export const DocumentsContext = createContext<DocumentRoad | null>(null);

export function useDocuments(): DocumentRoad {
  const road = useContext(DocumentsContext);
  if (!road) throw new Error("No document road above this component");
  return road;
}

/** The health of the open files, re-rendering when it changes. */
export function useDocumentHealth(): DocumentHealth {
  const road = useDocuments();
  return useSyncExternalStore(road.subscribe, road.getHealth);
}
