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
