// The phone's driver of knowledge-base runs over Google Drive: when a run
// starts, with which arguments, and what its events change. At most one run
// is asked for at a time: `running` is set before the request and cleared by
// the next event or by a refused request.

import type { DeleteGuard, SyncEvent, SyncRunOptions } from "../sync/syncClient";

export const KB_MODULE = "kb";
export const KB_DRIVE_FOLDER = "velmor/kb";
export const TICK_MS = 15_000;

export interface SyncDriverDeps {
  kbRoot(): string | null;
  kbSyncOn(): boolean;
  paceSecs(): number;
  parallel(): number;
  now(): number;
  googleConnected(): Promise<boolean>;
  deviceName(): Promise<string>;
  heldPaths(): string[];
  driveSync(root: string, device: string, hold: string[], parallel: number, options: SyncRunOptions): Promise<void>;
}

export interface SyncDriverState {
  running: boolean;
  syncing: boolean;
  guard: DeleteGuard | null;
  guardOpen: boolean;
  lastSyncedMs: number | null;
}

export interface AttemptOptions extends SyncRunOptions {
  force?: boolean;
}

export class SyncDriver {
  private lastAttempt = 0;
  private stopped = false;
  private listeners = new Set<() => void>();
  state: SyncDriverState;

  constructor(
    private readonly deps: SyncDriverDeps,
    lastSyncedMs: number | null,
  ) {
    this.state = { running: false, syncing: false, guard: null, guardOpen: false, lastSyncedMs };
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<SyncDriverState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  /** Attempts run only between start and stop (a late one after stop does nothing). */
  start(): void {
    this.stopped = false;
  }

  stop(): void {
    this.stopped = true;
  }

  /** An automatic attempt; most are skipped by the pace. Answers whether a run was asked for. */
  async attempt(opts: AttemptOptions = {}): Promise<boolean> {
    if (this.stopped) return false;
    const root = this.deps.kbRoot();
    if (!root || this.state.running) return false;
    if (this.state.guardOpen && !opts.restore && !opts.allowMassDelete) return false;
    const now = this.deps.now();
    if (!opts.force && now - this.lastAttempt < this.deps.paceSecs() * 1000) return false;
    if (!this.deps.kbSyncOn()) return false;
    this.lastAttempt = now;
    this.set({ running: true });
    let connected = false;
    try {
      connected = await this.deps.googleConnected();
    } catch {
      connected = false;
    }
    if (!connected || this.stopped) {
      this.set({ running: false });
      return false;
    }
    try {
      await this.send(root, { allowMassDelete: opts.allowMassDelete === true, restore: opts.restore === true });
    } catch {
      this.set({ running: false });
      return false;
    }
    return true;
  }

  /** The list's "Sync now": the message to show, or "" when a run was asked for. */
  async manual(): Promise<string> {
    const root = this.deps.kbRoot();
    if (!this.deps.kbSyncOn()) return "Turn on Knowledge Base sync in Settings first.";
    if (this.state.running) return "Sync is already running…";
    if (!root) return "";
    this.set({ running: true });
    let connected = false;
    try {
      connected = await this.deps.googleConnected();
    } catch {
      connected = false;
    }
    if (!connected) {
      this.set({ running: false });
      return "Connect Google Drive in Settings first.";
    }
    try {
      await this.send(root, { allowMassDelete: false, restore: false });
      return "";
    } catch (e) {
      this.set({ running: false });
      return `Sync failed: ${e instanceof Error ? e.message : String(e)}`;
    }
  }

  private async send(root: string, options: SyncRunOptions): Promise<void> {
    const device = await this.deps.deviceName();
    await this.deps.driveSync(root, device, this.deps.heldPaths(), this.deps.parallel(), options);
  }

  /** Answers the guard question: "remove" or "restore" run at once; "later" keeps automatic runs stopped. */
  answerGuard(answer: "later" | "remove" | "restore"): Promise<boolean> {
    if (answer === "later") {
      this.set({ guard: null });
      return Promise.resolve(false);
    }
    this.set({ guard: null, guardOpen: false });
    return this.attempt(answer === "remove" ? { force: true, allowMassDelete: true } : { force: true, restore: true });
  }

  /** Answers whether the event was a finished run. */
  onEvent(e: SyncEvent): boolean {
    if (e.kind === "started") {
      this.set({ running: true, syncing: true });
      return false;
    }
    if (e.kind === "done") {
      this.set({ running: false, syncing: false, lastSyncedMs: this.deps.now() });
      return true;
    }
    this.set(e.guard ? { running: false, syncing: false, guard: e.guard, guardOpen: true } : { running: false, syncing: false });
    return false;
  }
}

/**
 * The paths held back from sync, relative to the knowledge base with "/":
 * the entry being edited (not one being read) and an entry created during
 * this editing, each once. Exact letter case: "E.md" and "e.md" are two files.
 */
export function heldPathsFor(
  kbRoot: string,
  doc: { kind: string; path: string | null; read: boolean } | null,
  pendingNewPath: string | null,
  relative: (root: string, path: string) => string | null,
): string[] {
  const out: string[] = [];
  for (const p of [doc && doc.kind === "kb" && !doc.read ? doc.path : null, pendingNewPath]) {
    const rel = p ? relative(kbRoot, p) : null;
    if (rel && !out.includes(rel)) out.push(rel);
  }
  return out;
}
