// The page's side of the search worker (kbSearchRows.ts). Where no worker
// can start, or it cannot reach the core, the asks reject with
// KbSearchUnavailable and from then on `available()` is false: the panel
// searches through the bridge as it did before, for the rest of its life.

import { isDesktopRuntime, isMobileMock } from "../platform/core";
import type { KbRowsReply, KbSearchAsk, KbSearchReply, KbViewAsk, KbViewReply } from "./kbSearchRows";
import { spawnKbSearchWorker } from "./kbSearchSpawn";

// Where the bridge sends its calls. A worker has no bridge, so it calls the
// command here itself; the answer then comes in the response body, to the
// worker, and never crosses the page's thread.
export const KB_SEARCH_URL = "velmor-ipc://localhost/kb_search";

export class KbSearchUnavailable extends Error {}

export type KbSearchWorkerLike = Pick<Worker, "postMessage" | "terminate" | "addEventListener">;

export type KbViewOptions = Omit<KbViewAsk, "type" | "seq" | "url">;

export interface KbSearchClient {
  /** Whether asks may go to the worker; the first call starts it. */
  available(): boolean;
  /**
   * The search's rows as the worker holds them. Resolves null when a newer
   * ask or a drop came first; rejects with KbSearchUnavailable when the
   * worker cannot answer.
   */
  view(options: KbViewOptions): Promise<KbViewReply | null>;
  rows(seq: number, from: number, to: number): void;
  onRows(listener: (reply: KbRowsReply) => void): () => void;
  /** The page shows something else: the worker lets its answer go. */
  drop(): void;
  close(): void;
}

function defaultSpawn(): KbSearchWorkerLike | null {
  return isDesktopRuntime() && !isMobileMock() ? spawnKbSearchWorker() : null;
}

export function createKbSearchClient(spawn: () => KbSearchWorkerLike | null = defaultSpawn): KbSearchClient {
  let worker: KbSearchWorkerLike | null | undefined;
  let broken = false;
  let seq = 0;
  let waiting: { seq: number; resolve(reply: KbViewReply | null): void; reject(e: unknown): void } | null = null;
  const rowListeners = new Set<(reply: KbRowsReply) => void>();

  function fail(reason: string) {
    broken = true;
    worker?.terminate();
    worker = null;
    const w = waiting;
    waiting = null;
    w?.reject(new KbSearchUnavailable(reason));
  }

  function receive(reply: KbSearchReply) {
    if (reply.type === "rows") {
      for (const l of rowListeners) l(reply);
      return;
    }
    if (!waiting || waiting.seq !== reply.seq) return;
    if (reply.type === "unreachable") {
      fail(reply.reason);
      return;
    }
    const w = waiting;
    waiting = null;
    w.resolve(reply);
  }

  function start(): KbSearchWorkerLike | null {
    if (broken) return null;
    if (worker === undefined) {
      let w: KbSearchWorkerLike | null = null;
      try {
        w = spawn();
      } catch {
        w = null;
      }
      worker = w;
      if (!w) {
        broken = true;
        return null;
      }
      w.addEventListener("message", (e) => receive((e as MessageEvent<KbSearchReply>).data));
      w.addEventListener("error", (e) => fail((e as ErrorEvent).message || "The search worker stopped"));
      w.addEventListener("messageerror", () => fail("The search worker's answer could not be read"));
    }
    return worker;
  }

  function send(ask: KbSearchAsk) {
    worker?.postMessage(ask);
  }

  return {
    available: () => start() !== null,
    view(options) {
      const w = start();
      if (!w) return Promise.reject(new KbSearchUnavailable("No search worker"));
      const mine = ++seq;
      waiting?.resolve(null);
      return new Promise((resolve, reject) => {
        waiting = { seq: mine, resolve, reject };
        send({ ...options, type: "view", seq: mine, url: KB_SEARCH_URL });
      });
    },
    rows(view, from, to) {
      send({ type: "rows", seq: view, from, to });
    },
    onRows(listener) {
      rowListeners.add(listener);
      return () => rowListeners.delete(listener);
    },
    drop() {
      if (!worker) return;
      waiting?.resolve(null);
      waiting = null;
      send({ type: "drop", seq: ++seq });
    },
    close() {
      waiting?.resolve(null);
      waiting = null;
      worker?.terminate();
      worker = null;
      broken = true;
      rowListeners.clear();
    },
  };
}
