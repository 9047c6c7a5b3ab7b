// A stand-in for the shell's IPC object in unit tests of the page-side
// services: it records calls, answers them from a table, and delivers events
// the way the host does. The real bridge is exercised by the e2e flows.

import type { CoreEvent } from "../core";

type Answerer = (args: Record<string, unknown>) => unknown;

export interface FakeIpc {
  calls: [string, Record<string, unknown>][];
  callsTo(cmd: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  listening(event: string): boolean;
  remove(): void;
}

export function installFakeIpc(answers: Record<string, Answerer> = {}): FakeIpc {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, Map<number, (e: CoreEvent<unknown>) => void>>();
  let nextId = 1;
  window.__VELMOR_IPC__ = {
    invoke(cmd: string, args?: unknown) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      const answer = answers[cmd];
      if (!answer) return Promise.resolve(null);
      try {
        return Promise.resolve(answer(a));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    convertFileSrc: (path) => `velmor-asset://localhost/${encodeURIComponent(path)}`,
  };
  return {
    calls,
    callsTo: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a),
    emit(event, payload) {
      for (const [id, h] of listeners.get(event) ?? []) h({ event, id, payload });
    },
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
    remove() {
      delete window.__VELMOR_IPC__;
    },
  };
}

/** Lets queued promise callbacks run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
