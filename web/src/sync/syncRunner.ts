// When the knowledge base is synchronised, with what, and what the user sees
// of it. Everything the runner needs of the window comes through `SyncRoot`,
// so it runs (and is tested) without one.

import {
  driveSync,
  listenSyncEvents,
  rootRelativePath,
  setSyncHold,
  syncFolders,
  type DeleteGuard,
  type SyncEvent,
  type SyncRunOptions,
} from "./syncClient";
import { describeSyncReport } from "./syncReportLine";
import { loadSyncSettings, saveSyncSettings, syncJobs, type SyncJob, type SyncSettings } from "./syncSettings";

export interface SyncStatus {
  running: string[];
  message: string;
  isError: boolean;
}

export interface GuardPrompt {
  module: string;
  guard: DeleteGuard;
}

export interface SyncRoot {
  /** The knowledge-base folder, or "" without one. */
  kbFolder(): string;
  /** The entry open in the knowledge-base panel when it has unsaved changes, else null. */
  dirtyKbEntryPath(): string | null;
  /** Starts the open entry's pending autosave; not waited for. */
  flushKbEntry(): void;
  /** The run may have changed files in the knowledge-base folder: the tree and the list follow. */
  filesChanged(): void;
  showStatusLine(text: string): void;
  chooseFolder(): Promise<string | null>;
  defaultDeviceName(): Promise<string>;
  now(): number;
}

export interface SyncCommands {
  syncFolders: typeof syncFolders;
  driveSync: typeof driveSync;
  setSyncHold: typeof setSyncHold;
  listenSyncEvents: typeof listenSyncEvents;
}

const REAL_COMMANDS: SyncCommands = { syncFolders, driveSync, setSyncHold, listenSyncEvents };

export const KB_PATH_SETTLE_MS = 1200;
export const SYNC_TICK_MS = 15_000;
export const SYNC_WAIT_LIMIT_MS = 300_000;
export const NOT_SET_UP = "Sync is not set up (choose a hub + enable a module in Settings ▸ Sync)";

export class SyncRunner {
  settings: SyncSettings;
  status: SyncStatus = { running: [], message: "", isError: false };
  guardPrompt: GuardPrompt | null = null;
  private readonly inFlight = new Set<string>();
  private readonly lastRun = new Map<string, number>();
  private readonly guardPaused = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private readonly eventWaiters = new Set<(e: SyncEvent) => void>();
  private stopEvents: (() => void) | null = null;
  private kbTimer: ReturnType<typeof setTimeout> | null = null;
  private deviceSetMeanwhile = false;
  private held = false;
  private readonly ownGuards = new Set<(g: DeleteGuard) => boolean>();
  private lastHold: string | null = null;

  constructor(
    private readonly root: SyncRoot,
    private readonly commands: SyncCommands = REAL_COMMANDS,
  ) {
    this.settings = loadSyncSettings();
  }

  /** Registers the event listener, stores the settings once and starts the start-up triggers. */
  start(): void {
    if (this.stopEvents) return;
    this.stopEvents = this.commands.listenSyncEvents((e) => this.onEvent(e));
    // The first write marks the pace as chosen, so an old 60 read as 600 stays 600.
    saveSyncSettings(this.settings);
    if (!this.settings.device) {
      void this.root.defaultDeviceName().then(
        (name) => {
          if (name && !this.deviceSetMeanwhile && !this.settings.device) this.setSettings({ ...this.settings, device: name }, false);
        },
        () => undefined,
      );
    }
    this.kbEntryPathChanged();
    this.updateHold();
  }

  stop(): void {
    this.stopEvents?.();
    this.stopEvents = null;
    if (this.kbTimer) clearTimeout(this.kbTimer);
    this.kbTimer = null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  setSettings(next: SyncSettings, byUser = true): void {
    if (byUser && next.device !== this.settings.device) this.deviceSetMeanwhile = true;
    this.settings = next;
    saveSyncSettings(next);
    this.changed();
    this.updateHold();
  }

  jobs(): SyncJob[] {
    return syncJobs(this.settings, this.root.kbFolder());
  }

  kbJob(): SyncJob | null {
    return this.jobs().find((j) => j.module === "kb") ?? null;
  }

  private setStatus(next: Partial<SyncStatus>): void {
    this.status = { ...this.status, ...next };
    this.changed();
  }

  private holdFor(job: SyncJob): string[] {
    if (job.module !== "kb") return [];
    const dirty = this.root.dirtyKbEntryPath();
    const rel = dirty ? rootRelativePath(job.localRoot, dirty) : null;
    return rel ? [rel] : [];
  }

  async runSyncJob(job: SyncJob, options?: SyncRunOptions | null): Promise<void> {
    if (this.inFlight.has(job.module)) return;
    this.inFlight.add(job.module);
    this.root.flushKbEntry();
    const run = job.provider === "drive" ? this.commands.driveSync : this.commands.syncFolders;
    try {
      await run(job.module, job.localRoot, job.remote, this.settings.device, this.holdFor(job), this.settings.parallel, options);
    } catch (e) {
      this.inFlight.delete(job.module);
      this.setStatus({ running: this.status.running.filter((m) => m !== job.module), message: String(e), isError: true });
      throw e;
    }
  }

  /** While held (a conversion between two syncs), no run starts except the holder's own. */
  holdSyncs(on: boolean): void {
    this.held = on;
  }

  async runSyncJobs(auto: boolean): Promise<void> {
    if (this.held) return;
    const jobs = this.jobs();
    if (!jobs.length) {
      if (!auto) this.root.showStatusLine(NOT_SET_UP);
      return;
    }
    for (const job of jobs) {
      if (auto) {
        if (this.guardPaused.has(job.module)) continue;
        const last = this.lastRun.get(job.module);
        if (last !== undefined && this.root.now() - last < this.settings.autoSyncSecs * 1000) continue;
      }
      this.lastRun.set(job.module, this.root.now());
      await this.runSyncJob(job).catch(() => undefined);
    }
  }

  /** An automatic trigger: ready, focus, the visible tick. */
  autoTrigger(): void {
    if (this.settings.autoSync) void this.runSyncJobs(true);
  }

  /** The open entry's path changed (opened, closed, first saved): run "kb" once it has settled. */
  kbEntryPathChanged(): void {
    if (this.kbTimer) clearTimeout(this.kbTimer);
    this.kbTimer = setTimeout(() => {
      this.kbTimer = null;
      if (this.held || !this.settings.autoSync || this.guardPaused.has("kb")) return;
      const job = this.kbJob();
      if (job) void this.runSyncJob(job).catch(() => undefined);
    }, KB_PATH_SETTLE_MS);
  }

  /** Tells the core which file to leave alone: the open entry with unsaved changes. */
  updateHold(): void {
    const folder = this.root.kbFolder();
    const dirty = this.root.dirtyKbEntryPath();
    const rel = dirty && folder ? rootRelativePath(folder, dirty) : null;
    const key = rel ?? "";
    if (key === this.lastHold) return;
    this.lastHold = key;
    void this.commands.setSyncHold("kb", rel ? [rel] : []);
  }

  answerSyncGuard(answer: SyncRunOptions | null): void {
    const prompt = this.guardPrompt;
    this.guardPrompt = null;
    this.changed();
    if (!prompt || answer === null) return;
    this.guardPaused.delete(prompt.module);
    const job = this.jobs().find((j) => j.module === prompt.module);
    if (job) void this.runSyncJob(job, answer).catch(() => undefined);
  }

  async chooseSyncFolder(): Promise<string | null> {
    try {
      return await this.root.chooseFolder();
    } catch (e) {
      this.root.showStatusLine(e ? String(e) : "Could not choose folder");
      return null;
    }
  }

  /** Runs the "kb" job and waits for its end; true when it finished. */
  syncKbAndWait(): Promise<boolean> {
    return this.syncKbAndWaitFor().then((r) => r.ok);
  }

  /**
   * Runs the "kb" job (with `options`) and waits for its end. A guard stop
   * that `ownGuard` accepts belongs to the caller: it is answered with the
   * guard instead of a question to the user.
   */
  syncKbAndWaitFor(options?: SyncRunOptions, ownGuard?: (g: DeleteGuard) => boolean): Promise<{ ok: boolean; guard?: DeleteGuard }> {
    const job = this.kbJob();
    if (!job) return Promise.resolve({ ok: true });
    return new Promise((resolve) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      const settle = (ok: boolean, guard?: DeleteGuard) => {
        if (timer === null) return;
        clearTimeout(timer);
        timer = null;
        this.eventWaiters.delete(waiter);
        if (ownGuard) this.ownGuards.delete(ownGuard);
        resolve(guard ? { ok, guard } : { ok });
      };
      const waiter = (e: SyncEvent) => {
        if (e.module !== "kb" || e.kind === "started") return;
        settle(e.kind === "done", e.kind === "error" ? e.guard : undefined);
      };
      this.eventWaiters.add(waiter);
      if (ownGuard) this.ownGuards.add(ownGuard);
      timer = setTimeout(() => settle(false), SYNC_WAIT_LIMIT_MS);
      this.runSyncJob(job, options).catch(() => settle(false));
    });
  }

  private onEvent(e: SyncEvent): void {
    if (e.kind === "started") {
      const running = this.status.running.includes(e.module) ? this.status.running : [...this.status.running, e.module];
      this.setStatus({ running, message: "Syncing…", isError: false });
    } else if (e.kind === "done") {
      this.inFlight.delete(e.module);
      this.setSettings({ ...this.settings, kbLastSyncMs: this.root.now() }, false);
      this.root.filesChanged();
      this.setStatus({ running: this.status.running.filter((m) => m !== e.module), message: describeSyncReport(e.report), isError: false });
    } else {
      this.inFlight.delete(e.module);
      this.setStatus({ running: this.status.running.filter((m) => m !== e.module), message: e.message, isError: true });
      if (e.guard && [...this.ownGuards].some((own) => own(e.guard!))) {
        // The waiting caller answers this one itself.
      } else if (e.guard) {
        this.guardPaused.add(e.module);
        this.guardPrompt = { module: e.module, guard: e.guard };
        this.changed();
      } else {
        this.root.showStatusLine(`Sync failed: ${e.message}`);
      }
    }
    for (const w of [...this.eventWaiters]) w(e);
  }
}
