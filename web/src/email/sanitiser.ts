// The page's side of the sanitising worker: one worker, started when the
// reader opens so it is ready by the time a body arrives, and kept for the
// next message. A body that takes past its time ends the worker; without
// workers, or when the worker cannot start, the body is cleaned on the page.

import { BODY_PIECE_CHARS, safeBody, type SafeBody } from "./safeBody";
import type { SanitiseAsk } from "./sanitiseWorker";

/** Bodies up to this long are cleaned on the page. */
export const PAGE_SANITISE_CHARS = 32 * 1024;

/** How long one body may take to clean before it is given up. */
export const SANITISE_LIMIT_MS = 20_000;

type Answer = { id: number; first: SafeBody & { taken: number } } | { id: number; ok: true; safe: SafeBody } | { id: number; ok: false; message: string };
type Waiting = {
  resolve: (s: SafeBody) => void;
  reject: (e: Error) => void;
  onFirst?: (first: SafeBody) => void;
  /** The body's top-level nodes already given to onFirst. */
  taken: number;
  timer: ReturnType<typeof setTimeout>;
  ask: SanitiseAsk;
};

let worker: Worker | null = null;
let broken = false;
let nextId = 0;
const waiting = new Map<number, Waiting>();

function stop(): Waiting[] {
  worker?.terminate();
  worker = null;
  const left = [...waiting.values()];
  for (const w of left) clearTimeout(w.timer);
  waiting.clear();
  return left;
}

function start(): Worker | null {
  if (worker || broken || typeof Worker === "undefined") return worker;
  try {
    worker = new Worker(new URL("./sanitiseWorker.ts", import.meta.url), { type: "module" });
  } catch {
    broken = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<Answer>) => {
    const answer = e.data;
    const w = waiting.get(answer.id);
    if (!w) return;
    if ("first" in answer) {
      w.taken = answer.first.taken;
      w.onFirst?.(answer.first);
      return;
    }
    waiting.delete(answer.id);
    clearTimeout(w.timer);
    if (answer.ok) w.resolve(answer.safe);
    else w.reject(new Error(answer.message));
  };
  // A worker that cannot load is not tried again: what it was asked is done here.
  worker.onerror = () => {
    broken = true;
    for (const w of stop()) {
      try {
        w.resolve(safeBody(w.ask.source, w.ask.allowWebImages, BODY_PIECE_CHARS, w.taken));
      } catch (e) {
        w.reject(e instanceof Error ? e : new Error(String(e)));
      }
    }
  };
  return worker;
}

/** Starts the worker ahead of the first body. */
export function warmSanitiser(): void {
  start();
}

/**
 * `source` made safe to show (see safeBody), cleaned off the page thread
 * where it can be. A long body's first nodes may be given to `onFirst`
 * before the rest: the answer then holds only the nodes after them.
 */
export function sanitiseOffPage(
  source: string,
  allowWebImages: boolean,
  onFirst?: (first: SafeBody) => void,
  limitMs = SANITISE_LIMIT_MS,
): Promise<SafeBody> {
  // A short body is cleaned here in a moment: the trip to the worker would take longer.
  const w = source.length <= PAGE_SANITISE_CHARS ? null : start();
  if (!w) return Promise.resolve().then(() => safeBody(source, allowWebImages));
  return new Promise<SafeBody>((resolve, reject) => {
    const ask: SanitiseAsk = { id: nextId++, source, allowWebImages };
    const timer = setTimeout(() => {
      // The worker is busy with this body for good: it goes, and every body waiting on it fails with it.
      for (const other of stop()) other.reject(new Error("Making this email safe to show took too long"));
    }, limitMs);
    waiting.set(ask.id, { resolve, reject, onFirst, taken: 0, timer, ask });
    w.postMessage(ask);
  });
}
