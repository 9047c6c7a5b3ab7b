// Keeps the session file in step with the workspace: 1.5 s after the last
// change of what it holds, at once when asked (a preview about to take new
// text, the page unloading), never while a backup restore has blocked it,
// and never twice for the same state.

import { sameSession, type SessionParts, type WorkspaceStore } from "./workspaceStore";
import type { SessionDocument } from "./session";

export const SESSION_SAVE_DELAY_MS = 1500;

export interface SessionKeeperDeps {
  save(doc: SessionDocument): Promise<void>;
  /** A restore in progress owns the session file. */
  blocked(): boolean;
  delayMs?: number;
}

export class SessionKeeper {
  private stored: SessionParts | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stop: (() => void) | null = null;

  constructor(
    private readonly store: WorkspaceStore,
    private readonly deps: SessionKeeperDeps,
  ) {}

  /** Whether the session has been loaded into the store: nothing is written before. */
  get started(): boolean {
    return this.stop !== null;
  }

  /** From now on, changes are written; the state as it is now counts as stored. */
  start(): void {
    if (this.stop) return;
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
    if (!this.started || this.deps.blocked()) return Promise.resolve();
    const parts = this.store.sessionParts();
    if (sameSession(this.stored, parts)) return Promise.resolve();
    this.stored = parts;
    return this.deps.save({ version: 2, ...parts });
  }

  dispose(): void {
    this.stop?.();
    this.stop = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
