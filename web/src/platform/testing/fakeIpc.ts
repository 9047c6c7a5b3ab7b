// A stand-in for the shell's IPC object in unit tests of the page-side
// services: it records calls, answers them from a table, and delivers events
// the way the host does. The real bridge is exercised by the e2e flows.
//
// Tests wait on what they expect to happen (the next call to a command, a
// listener going away, the handlers of an event finishing), never on a
// number of turns of the event loop.

import type { CoreEvent } from "../core";

type Answerer = (args: Record<string, unknown>) => unknown;

export interface FakeIpc {
  calls: [string, Record<string, unknown>][];
  callsTo(cmd: string): Record<string, unknown>[];
  /**
   * Delivers an event to its listeners. Resolves once every listener is done,
   * including the work a listener hands back as a promise.
   */
  emit(event: string, payload: unknown): Promise<void>;
  listening(event: string): boolean;
  /** Resolves with the arguments of the next call to `cmd`, after its answerer has run. */
  nextCall(cmd: string): Promise<Record<string, unknown>>;
  /** Resolves when the page next stops listening to `event`. */
  nextUnlisten(event: string): Promise<void>;
  remove(): void;
}

/** The text of a call whose arguments travelled as the raw body; refuses bytes that are not UTF-8, as the core does. */
export function bodyText(args: unknown): string {
  if (!ArrayBuffer.isView(args)) throw new Error(`expected the call's body as bytes, got ${JSON.stringify(args)}`);
  return new TextDecoder("utf-8", { fatal: true }).decode(args);
}

/**
 * The core's side of `save_session_pieces`: each call is joined from the
 * pieces it sends and those it names from the call before, as the core joins
 * them, and refused the same way when it names one not held. `documents`
 * holds the texts written, oldest first.
 */
export function sessionPiecesCore() {
  let series = "";
  let held = new Map<number, Uint8Array>();
  const documents: string[] = [];
  const answer = (args: unknown): null => {
    if (!ArrayBuffer.isView(args)) throw "Expected the session's bytes";
    const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    const end = bytes.indexOf(10);
    const head = JSON.parse(new TextDecoder().decode(bytes.subarray(0, end))) as { series: string; stage?: boolean; pieces: (number | [number, number])[] };
    if (head.series !== series) held = new Map();
    series = head.series;
    const now = new Map<number, Uint8Array>();
    const doc: Uint8Array[] = [];
    let at = end + 1;
    for (const entry of head.pieces) {
      if (typeof entry === "number") {
        if (head.stage) throw "The session's pieces are not readable";
        const piece = now.get(entry) ?? held.get(entry);
        if (!piece) {
          held = new Map();
          throw "The session's earlier pieces are not known";
        }
        now.set(entry, piece);
        doc.push(piece);
        continue;
      }
      const piece = bytes.slice(at, at + entry[1]);
      at += entry[1];
      if (entry[0] !== 0) now.set(entry[0], piece);
      doc.push(piece);
    }
    if (at !== bytes.length) throw "The session's pieces are not readable";
    if (head.stage) {
      for (const [n, piece] of now) held.set(n, piece);
      return null;
    }
    held = now;
    const whole = new Uint8Array(doc.reduce((n, p) => n + p.length, 0));
    let i = 0;
    for (const p of doc) {
      whole.set(p, i);
      i += p.length;
    }
    documents.push(new TextDecoder("utf-8", { fatal: true }).decode(whole));
    return null;
  };
  return { answer, documents };
}

export function installFakeIpc(answers: Record<string, Answerer> = {}): FakeIpc {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, Map<number, (e: CoreEvent<unknown>) => unknown>>();
  const callWaiters: { cmd: string; resolve: (args: Record<string, unknown>) => void }[] = [];
  const unlistenWaiters: { event: string; resolve: () => void }[] = [];
  let nextId = 1;

  // Resolves and drops the waiters `match` picks.
  function wake<W extends { resolve: (value: never) => void }>(waiters: W[], match: (w: W) => boolean, value: unknown) {
    const woken = waiters.filter(match);
    waiters.splice(0, waiters.length, ...waiters.filter((w) => !match(w)));
    for (const w of woken) w.resolve(value as never);
  }

  window.__VELMOR_IPC__ = {
    invoke(cmd: string, args?: unknown) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      const answer = answers[cmd];
      let result: Promise<unknown>;
      if (!answer) {
        result = Promise.resolve(null);
      } else {
        try {
          result = Promise.resolve(answer(a));
        } catch (e) {
          result = Promise.reject(e);
        }
      }
      wake(callWaiters, (w) => w.cmd === cmd, a);
      return result;
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten(event, id) {
      if (listeners.get(event)?.delete(id)) wake(unlistenWaiters, (w) => w.event === event, undefined);
    },
    convertFileSrc: (path) => `velmor-asset://localhost/${encodeURIComponent(path)}`,
  };
  return {
    calls,
    callsTo: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a),
    async emit(event, payload) {
      const done = Array.from(listeners.get(event) ?? [], ([id, h]) => h({ event, id, payload }));
      await Promise.all(done);
    },
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
    nextCall: (cmd) => new Promise((resolve) => callWaiters.push({ cmd, resolve })),
    nextUnlisten: (event) => new Promise((resolve) => unlistenWaiters.push({ event, resolve })),
    remove() {
      delete window.__VELMOR_IPC__;
    },
  };
}
