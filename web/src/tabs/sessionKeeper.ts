// Keeps the session file in step with the workspace: 1.5 s after the last
// change of what it holds, at once when asked (a preview about to take new
// text, the page unloading), never while a backup restore has blocked it,
// and never twice for the same state. Every road that writes the session
// (the timer, the page unloading on a reload, the window closing, the
// program being ended) comes through `writeNow`, so a restore's hold stops
// them all.

import { sameSession, type SessionParts, type WorkspaceStore } from "./workspaceStore";
import type { SessionDocument } from "./session";

export const SESSION_SAVE_DELAY_MS = 1500;

export interface SessionKeeperDeps {
  save(doc: SessionDocument): Promise<void>;
  /** Stores the tabs held while the rest of the stored session is still on its way. */
  saveStarted?(doc: SessionDocument): Promise<void>;
  /** Gets the first save ready in idle moments, from the document as it is then; returns what stops it. */
  prepare?(current: () => SessionDocument): () => void;
  delayMs?: number;
}

export class SessionKeeper {
  private stored: SessionParts | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stop: (() => void) | null = null;
  private stopPreparing: (() => void) | null = null;
  private held = false;
  private inFlight: Promise<void> | null = null;
  /** Only part of the stored session is in the window yet. */
  private partial = false;

  constructor(
    private readonly store: WorkspaceStore,
    private readonly deps: SessionKeeperDeps,
  ) {}

  /** Whether the session has been loaded into the store: nothing is written before. */
  get started(): boolean {
    return this.stop !== null;
  }

  /**
   * From now on, changes are written. The state as it is now counts as
   * stored, unless `unwritten` says it already differs from the file: then
   * it is written as after any change.
   */
  start(unwritten = false): void {
    if (this.stop && !this.partial) return;
    this.partial = false;
    this.stored = unwritten ? null : this.store.sessionParts();
    this.stop ??= this.store.subscribe(() => this.changed());
    this.stopPreparing ??= this.deps.prepare?.(() => ({ version: 2, ...this.store.sessionParts() })) ?? null;
    if (unwritten) this.changed();
  }

  /**
   * The window shows the tab it started from while the rest of the stored
   * session is on its way: what is typed meanwhile is kept through
   * `saveStarted`, which joins it with the stored tabs, until `start`.
   */
  startPartial(): void {
    if (this.stop || !this.deps.saveStarted) return;
    this.partial = true;
    this.stored = this.store.sessionParts();
    this.stop = this.store.subscribe(() => this.changed());
  }

  private changed(): void {
    if (sameSession(this.stored, this.store.sessionParts())) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.writeNow();
    }, this.deps.delayMs ?? SESSION_SAVE_DELAY_MS);
  }

  /** Writes the session now unless nothing changed since the last write (or writing is not allowed yet). */
  writeNow(): Promise<void> {
    if (!this.started || this.held) return Promise.resolve();
    const parts = this.store.sessionParts();
    if (sameSession(this.stored, parts)) return Promise.resolve();
    this.stored = parts;
    const save = this.partial && this.deps.saveStarted ? this.deps.saveStarted : this.deps.save;
    const saving = save({ version: 2, ...parts }).catch(() => undefined);
    this.inFlight = saving;
    void saving.then(() => {
      if (this.inFlight === saving) this.inFlight = null;
    });
    return saving;
  }

  /**
   * A restore is about to write its own session file: from now on this page
   * writes none, and the returned promise settles once a write already on
   * its way has landed, so the restored file is the last one written.
   */
  async hold(): Promise<void> {
    this.held = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    while (this.inFlight) await this.inFlight;
  }

  /** The restored session could not be written: the page's own is kept again. */
  release(): void {
    this.held = false;
  }

  get isHeld(): boolean {
    return this.held;
  }

  dispose(): void {
    this.stop?.();
    this.stop = null;
    this.stopPreparing?.();
    this.stopPreparing = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
