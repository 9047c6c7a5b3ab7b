// A worker that answers one message at a time: the page sends a step and
// waits for its answer ({ok, value} or {ok: false, message}). Shared by the
// exports that build off the page thread.

export interface StepWorker {
  ask<T>(message: unknown): Promise<T>;
  close(): void;
}

/** The worker `create` makes, or null where the page cannot start one (tests, an old engine). */
export function stepWorker(create: () => Worker, failure: string): StepWorker | null {
  if (typeof Worker === "undefined") return null;
  let worker: Worker;
  try {
    worker = create();
  } catch {
    return null;
  }
  return {
    ask: <T>(message: unknown) =>
      new Promise<T>((resolve, reject) => {
        worker.onmessage = (e: MessageEvent<{ ok: true; value: T } | { ok: false; message: string }>) =>
          e.data.ok ? resolve(e.data.value) : reject(new Error(e.data.message));
        worker.onerror = (e) => reject(new Error(e.message || failure));
        worker.postMessage(message);
      }),
    close: () => worker.terminate(),
  };
}

/** The worker's side: runs each step and posts its answer or its error's message. */
export function answerSteps<M>(run: (message: M) => unknown): void {
  const post = (message: unknown) => (self as unknown as Worker).postMessage(message);
  self.onmessage = async (e: MessageEvent<M>) => {
    try {
      post({ ok: true, value: await run(e.data) });
    } catch (err) {
      post({ ok: false, message: err instanceof Error ? err.message : String(err) });
    }
  };
}

/**
 * One worker kept for the page's life and used by one build at a time: a
 * worker that has built once has its libraries loaded and compiled, which a
 * fresh one pays for again on every build. A build that fails lets its
 * builder go, since a worker that failed midway is not trusted with the next.
 */
export class KeptBuilder<B extends { close(): void }> {
  private kept: B | null = null;
  private building: Promise<unknown> = Promise.resolve();

  constructor(private readonly make: () => B | null) {}

  /** Whether a worker is kept already. */
  get started(): boolean {
    return this.kept !== null;
  }

  /** The kept worker's builder, made on first use; null where no worker starts. */
  worker(): B | null {
    this.kept ??= this.make();
    return this.kept;
  }

  /** Runs `work` once the builds before it are done, with the builder `pick` gives then. */
  run<T>(pick: () => B, work: (builder: B) => Promise<T>): Promise<T> {
    const run = this.building.then(async () => {
      const builder = pick();
      try {
        return await work(builder);
      } catch (e) {
        if (builder === this.kept) this.kept = null;
        builder.close();
        throw e;
      }
    });
    this.building = run.catch(() => undefined);
    return run;
  }
}
