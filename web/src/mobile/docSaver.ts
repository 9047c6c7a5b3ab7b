// The open document's autosave. Each edit restarts a short timer; a flush
// saves at once. Writes of one document never overlap: a write that starts
// while another runs waits for it, so an older text can never land last.
// A flush answers with the write's outcome, so whoever wants to leave the
// document (back, another document, export) can stay when the save failed.

export const AUTOSAVE_MS = 600;

export type SaveState = "idle" | "saving" | "saved";

export interface DocSaverHooks {
  /** Writes `text` for the document; rejects with the reason. */
  write(text: string): Promise<void>;
  onState(state: SaveState): void;
  onError(error: unknown): void;
}

export class DocSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pending: string | null = null;
  private running: Promise<void> = Promise.resolve();
  private closed = false;

  constructor(
    private readonly hooks: DocSaverHooks,
    private readonly delayMs = AUTOSAVE_MS,
  ) {}

  /** A new text of the document: saved once edits pause. */
  edit(text: string): void {
    if (this.closed) return;
    this.pending = text;
    this.hooks.onState("saving");
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush().catch(() => undefined);
    }, this.delayMs);
  }

  get dirty(): boolean {
    return this.pending !== null;
  }

  /**
   * Saves the pending text now, after any write already running. Resolves
   * when everything edited so far is on disk; rejects, keeping the text
   * pending for the next try, when the write fails.
   */
  flush(): Promise<void> {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const next = this.running.then(async () => {
      const text = this.pending;
      if (text === null) return;
      this.pending = null;
      try {
        await this.hooks.write(text);
      } catch (e) {
        // A newer edit made meanwhile wins; else this text waits for the next try.
        if (this.pending === null) this.pending = text;
        this.hooks.onError(e);
        throw e;
      }
      if (this.pending === null) this.hooks.onState("saved");
    });
    // The chain goes on after a failure; the caller of this flush sees it.
    this.running = next.catch(() => undefined);
    return next;
  }

  /** No more timers; a write under way finishes. */
  close(): void {
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
