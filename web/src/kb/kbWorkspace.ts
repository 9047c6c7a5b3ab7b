// How the window runs the knowledge base: the entry open in the panel and its
// autosave, opening, creating, adding and deleting entries, the check for
// changes on disk, and the conversion of older entries between two syncs.
// Everything it needs of the window comes through `KbRoot`.

import type { DeleteGuard, SyncRunOptions } from "../sync/syncClient";
import type { KbItem } from "../platform/commands";
import type { KbCreateFields } from "./kbCapture";
import { convertKbEntries, type KbConvertResult } from "./kbConvert";
import { parseKbEntry } from "./kbEntries";
import { listKbEntries, newKbEntryText, readKbEntry, saveKbEntryGuarded, saveTextAsKbEntry, titleFromText, writeKbEntry } from "./kbStore";

export const KB_AUTOSAVE_MS = 600;

export interface PanelEntry {
  path: string | null;
  content: string;
  savedContent: string;
  diskMtime: number | null;
  diskSize: number | null;
  reload: number;
  session: string;
}

export interface SyncWaitResult {
  ok: boolean;
  guard?: DeleteGuard;
}

export interface KbRoot {
  kbFolder(): string;
  device(): string;
  showStatus(text: string): void;
  /** Switches the sidebar to the knowledge base and opens it. */
  showKbPanel(): void;
  setCursorLine(line: number): void;
  bumpRefresh(): void;
  addRecent(path: string): void;
  statFile(path: string): Promise<{ mtime: number; size: number } | null>;
  /** The file's text with LF line ends, and its time and size. */
  openDocument(path: string): Promise<{ content: string; diskMtime: number | null; diskSize: number | null }>;
  /** Moves a file to the system trash. */
  deleteFile(path: string): Promise<void>;
  createKbEntry(root: string, fields: KbCreateFields): Promise<string>;
  copyAssetsToKb(text: string, notePath: string | null, root: string): Promise<string>;
  /**
   * Runs the "kb" job and waits for its end. `acceptGuard` may take a guard
   * stop as this caller's own (no question to the user).
   */
  syncKbAndWait(options?: SyncRunOptions, acceptGuard?: (g: DeleteGuard) => boolean): Promise<SyncWaitResult>;
  /** While set, no sync starts by itself. */
  holdSyncs(on: boolean): void;
}

function lf(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

function message(e: unknown, fallback: string): string {
  const text = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return text || fallback;
}

export class KbWorkspace {
  entry: PanelEntry | null = null;
  private lastDisk: { path: string; text: string } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private saving: Promise<void> | null = null;
  private saveAgain = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly root: KbRoot) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  private setEntry(next: PanelEntry | null): void {
    this.entry = next;
    this.changed();
  }

  get dirty(): boolean {
    return !!this.entry && this.entry.content !== this.entry.savedContent;
  }

  /** The open entry's path when it has unsaved changes: the sync leaves it alone. */
  dirtyPath(): string | null {
    return this.dirty ? (this.entry?.path ?? null) : null;
  }

  private requireKbRoot(): string | null {
    const folder = this.root.kbFolder();
    if (folder) return folder;
    this.root.showKbPanel();
    this.root.showStatus("Choose a Knowledge Base folder first, in Settings");
    return null;
  }

  // -------------------------------------------------------------------------
  // Autosave: one save at a time; text typed during a save is saved right after it.

  onKbEntryChange(text: string): void {
    if (!this.entry) return;
    this.setEntry({ ...this.entry, content: text });
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, KB_AUTOSAVE_MS);
  }

  /** Saves at once when a save is pending; resolves once every save started has landed. */
  flushKbEntry(): Promise<void> {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
      return this.save();
    }
    return this.saving ?? Promise.resolve();
  }

  private save(): Promise<void> {
    if (this.saving) {
      this.saveAgain = true;
      return this.saving;
    }
    this.saving = (async () => {
      let ok = true;
      do {
        this.saveAgain = false;
        ok = await this.saveOnce();
      } while (ok && this.saveAgain && this.dirty);
    })().finally(() => {
      this.saving = null;
    });
    return this.saving;
  }

  private async saveOnce(): Promise<boolean> {
    const entry = this.entry;
    if (!entry || entry.content === entry.savedContent) return true;
    return entry.path === null ? this.createOnce(entry) : this.writeOnce(entry.path, entry.content);
  }

  private async createOnce(entry: PanelEntry): Promise<boolean> {
    const folder = this.root.kbFolder();
    if (!folder) return true;
    const parsed = parseKbEntry(entry.content, "", new Date());
    if (!parsed.meta.title.trim() && !parsed.body.trim()) return true;
    const text = entry.content;
    try {
      const path = await saveTextAsKbEntry(folder, text);
      const stat = await this.root.statFile(path).catch(() => null);
      const back = await readKbEntry(path).catch(() => text);
      this.lastDisk = { path, text: back };
      if (this.entry && this.entry.session === entry.session && this.entry.path === null) {
        this.setEntry({ ...this.entry, path, savedContent: text, diskMtime: stat?.mtime ?? null, diskSize: stat?.size ?? null });
        // Keys typed while the file was being made are saved next, over what was just written.
        if (this.entry.content !== text) this.saveAgain = true;
      }
      this.root.bumpRefresh();
      return true;
    } catch (e) {
      this.root.showStatus(message(e, "KB auto-save failed"));
      return false;
    }
  }

  private async writeOnce(path: string, content: string): Promise<boolean> {
    const text = lf(content);
    const expect = this.lastDisk && this.lastDisk.path === path ? this.lastDisk.text : (this.entry?.savedContent ?? "");
    try {
      const copy = await saveKbEntryGuarded(path, text, expect, this.root.device());
      this.lastDisk = { path, text };
      const stat = await this.root.statFile(path).catch(() => null);
      if (this.entry && this.entry.path === path) {
        this.setEntry({ ...this.entry, savedContent: content, diskMtime: stat?.mtime ?? null, diskSize: stat?.size ?? null });
        if (this.entry.content !== content) this.saveAgain = true;
      }
      this.root.bumpRefresh();
      if (copy) this.root.showStatus("This entry was also changed on another device. Both versions were kept.");
      return true;
    } catch (e) {
      this.root.showStatus(message(e, "KB auto-save failed"));
      return false;
    }
  }

  // -------------------------------------------------------------------------
  // Actions

  async newKbEntry(): Promise<void> {
    if (!this.requireKbRoot()) return;
    await this.flushKbEntry();
    const now = Date.now();
    this.setEntry({ path: null, content: newKbEntryText("personal"), savedContent: "", diskMtime: null, diskSize: null, reload: 0, session: `new-${now}` });
    this.root.showKbPanel();
    this.root.setCursorLine(1);
    this.root.showStatus("New KB entry");
  }

  async openKbEntry(path: string): Promise<void> {
    if (this.entry?.path === path) {
      this.root.showKbPanel();
      return;
    }
    await this.flushKbEntry();
    try {
      const doc = await this.root.openDocument(path);
      this.lastDisk = { path, text: doc.content };
      this.setEntry({ path, content: doc.content, savedContent: doc.content, diskMtime: doc.diskMtime, diskSize: doc.diskSize, reload: 0, session: path });
      this.root.showKbPanel();
      this.root.setCursorLine(1);
      this.root.addRecent(path);
    } catch (e) {
      this.root.showStatus(message(e, "Could not open entry"));
    }
  }

  async addNoteToKb(text: string, fallbackTitle: string, notePath: string | null): Promise<void> {
    const folder = this.root.kbFolder();
    if (!folder) {
      this.root.showStatus("Set up a Knowledge Base folder first (Settings ▸ Plugins ▸ Knowledge Base).");
      return;
    }
    try {
      const parsed = parseKbEntry(text, fallbackTitle, new Date());
      const title = parsed.meta.title.trim() ? parsed.meta.title : titleFromText(parsed.body);
      const body = await this.root.copyAssetsToKb(parsed.body, notePath, folder);
      const path = await this.root.createKbEntry(folder, { title, content: body, type: "personal" });
      this.root.bumpRefresh();
      this.root.showKbPanel();
      await this.openKbEntry(path);
      this.root.showStatus(`Added to Knowledge Base: ${title}`);
    } catch (e) {
      this.root.showStatus(message(e, "Could not create KB entry"));
    }
  }

  /**
   * A file of the vault as a new entry, as it is on disk: an open tab of it
   * may hold changes its user has not saved. A file that cannot be read
   * shows why and creates nothing.
   */
  async addFileToKb(path: string): Promise<void> {
    let text: string;
    try {
      text = (await this.root.openDocument(path)).content;
    } catch (e) {
      this.root.showStatus(message(e, "Could not open file"));
      return;
    }
    const name = path.slice(path.lastIndexOf("/") + 1);
    await this.addNoteToKb(text, name.replace(/\.[^.]*$/, "") || name, path);
  }

  async deleteKbEntry(path: string): Promise<void> {
    try {
      await this.root.deleteFile(path);
      if (this.entry?.path === path) {
        if (this.timer) clearTimeout(this.timer);
        this.timer = null;
        this.setEntry(null);
      }
      this.root.bumpRefresh();
      this.root.showStatus("Moved the Knowledge Base entry to the trash");
    } catch (e) {
      this.root.showStatus(message(e, "Could not delete entry"));
    }
  }

  closeEntry(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.setEntry(null);
  }

  /** After a refresh: an unchanged open entry takes what another device (through sync) wrote. */
  async checkDisk(): Promise<void> {
    const entry = this.entry;
    if (!entry?.path || this.dirty) return;
    const path = entry.path;
    try {
      const stat = await this.root.statFile(path);
      if (!stat || (stat.mtime === entry.diskMtime && stat.size === entry.diskSize)) return;
      const doc = await this.root.openDocument(path);
      const now = this.entry;
      if (!now || now.path !== path || now.content !== now.savedContent) return;
      this.lastDisk = { path, text: doc.content };
      if (doc.content === now.content) this.setEntry({ ...now, diskMtime: doc.diskMtime, diskSize: doc.diskSize });
      else this.setEntry({ ...now, content: doc.content, savedContent: doc.content, diskMtime: doc.diskMtime, diskSize: doc.diskSize, reload: now.reload + 1 });
    } catch {
      // the next refresh looks again
    }
  }

  async countOldKbEntries(): Promise<number> {
    const folder = this.root.kbFolder();
    if (!folder) return 0;
    return (await listKbEntries(folder)).filter((i: KbItem) => i.needsConversion && !i.conflictOf).length;
  }

  /** Sync, convert, sync; answers the summary. */
  async convertKb(): Promise<string> {
    const folder = this.root.kbFolder();
    if (!folder) return "Choose a Knowledge Base folder first.";
    await this.flushKbEntry();
    this.closeEntry();
    this.root.holdSyncs(true);
    try {
      if (!(await this.root.syncKbAndWait()).ok) return "Sync did not finish, so nothing was converted. Check Settings ▸ Sync and try again.";
      const result: KbConvertResult = await convertKbEntries(folder, {
        list: () => listKbEntries(folder),
        read: readKbEntry,
        write: writeKbEntry,
        remove: (p) => this.root.deleteFile(p),
        exists: async (p) => (await this.root.statFile(p)) !== null,
      });
      this.root.bumpRefresh();
      // The moved entries' old names leave the hub in this sync; that is the
      // conversion's own doing, not a folder gone missing, so it is not asked about.
      const moved = result.converted;
      const isOwn = (g: DeleteGuard) => moved > 0 && g.deleteLocal === 0 && g.deleteRemote === moved;
      let after = await this.root.syncKbAndWait(undefined, isOwn);
      if (!after.ok && after.guard && isOwn(after.guard)) after = await this.root.syncKbAndWait({ allowMassDelete: true });
      const n = result.converted + result.healed;
      const parts = [`Converted ${n} ${n === 1 ? "entry" : "entries"}.`];
      const copies = result.skippedConflicts;
      if (copies > 0) {
        // A copy keeps its old name while its entry moves to the new one, so
        // the list no longer pairs them: say what the user will see there.
        parts.push(
          copies === 1
            ? "1 conflict copy was left as it is. It is no longer paired with its entry, so it shows in the list as an entry of its own: open it to take over what you need."
            : `${copies} conflict copies were left as they are. They are no longer paired with their entries, so they show in the list as entries of their own: open them to take over what you need.`,
        );
      }
      if (result.failed.length) parts.push(`Could not convert: ${result.failed.join("; ")}.`);
      if (!after.ok) parts.push("The sync afterwards did not finish; it will run again later.");
      return parts.join(" ");
    } finally {
      this.root.holdSyncs(false);
    }
  }
}
