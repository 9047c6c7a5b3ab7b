// Thin wrappers of the sync commands and the listener of the sync events.

import { call, type PendingReport } from "../platform/commands";
import { isDesktopRuntime, listen } from "../platform/core";
import { trimTrailingSlashes } from "./syncSettings";
import type { SyncReport } from "./syncReportLine";

export interface DeleteGuard {
  deleteLocal: number;
  localTotal: number;
  deleteRemote: number;
  remoteTotal: number;
}

export type SyncEvent =
  | { kind: "started"; module: string }
  | { kind: "done"; module: string; report: SyncReport }
  | { kind: "error"; module: string; message: string; guard?: DeleteGuard };

export interface SyncRunOptions {
  allowMassDelete?: boolean;
  restore?: boolean;
}

/** A hold that cannot be set leaves the file unheld; there is nothing the user could do about it. */
export async function setSyncHold(module: string, paths: string[]): Promise<void> {
  try {
    await call("sync_set_hold", { module, paths });
  } catch {
    // ignored
  }
}

export async function syncFolders(
  module: string,
  localRoot: string,
  remoteRoot: string,
  device: string,
  hold: string[] = [],
  parallel = 3,
  options?: SyncRunOptions | null,
): Promise<void> {
  await call("sync_folders", {
    module,
    localRoot,
    remoteRoot,
    device,
    hold,
    parallel,
    allowMassDelete: options?.allowMassDelete === true,
    restore: options?.restore === true,
  });
}

export async function driveSync(
  module: string,
  localRoot: string,
  driveFolder: string,
  device: string,
  hold: string[] = [],
  parallel = 3,
  options?: SyncRunOptions | null,
): Promise<void> {
  await call("drive_sync", {
    module,
    localRoot,
    driveFolder,
    device,
    hold,
    parallel,
    allowMassDelete: options?.allowMassDelete === true,
    restore: options?.restore === true,
  });
}

/** `path` relative to `root`, or null when it is not inside it. Exact letter case; "/" only. */
export function rootRelativePath(root: string, path: string): string | null {
  if (!path || !root) return null;
  const r = trimTrailingSlashes(root);
  const p = trimTrailingSlashes(path);
  if (p === r) return null;
  const prefix = r === "/" ? "/" : `${r}/`;
  if (!p.startsWith(prefix)) return null;
  return p.slice(prefix.length);
}

function isGuard(v: unknown): v is DeleteGuard {
  if (!v || typeof v !== "object") return false;
  const g = v as Record<string, unknown>;
  return ["deleteLocal", "localTotal", "deleteRemote", "remoteTotal"].every((k) => typeof g[k] === "number");
}

function eventOf(kind: SyncEvent["kind"], payload: unknown): SyncEvent | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  const module = typeof p.module === "string" ? p.module : "";
  if (kind === "started") return { kind, module };
  if (kind === "done") return { kind, module, report: (p.report ?? {}) as SyncReport };
  const message = typeof p.message === "string" ? p.message : String(p.message ?? "");
  return isGuard(p.guard) ? { kind, module, message, guard: p.guard } : { kind, module, message };
}

/** Listens to the three sync events; the answer stops listening. */
export function listenSyncEvents(handler: (e: SyncEvent) => void): () => void {
  if (!isDesktopRuntime()) {
    const onMock = (e: Event) => handler((e as CustomEvent<SyncEvent>).detail);
    window.addEventListener("velmor:sync-mock", onMock);
    return () => window.removeEventListener("velmor:sync-mock", onMock);
  }
  let stopped = false;
  const stops: (() => void)[] = [];
  for (const kind of ["started", "done", "error"] as const) {
    void listen(`sync:${kind}`, (e) => {
      const event = eventOf(kind, e.payload);
      if (event) handler(event);
    }).then(
      (stop) => (stopped ? stop() : stops.push(stop)),
      () => undefined,
    );
  }
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}

/** Files not yet synced, or null when that cannot be told. */
export async function fetchSyncPending(localRoot: string, remoteKey: string): Promise<PendingReport | null> {
  if (!isDesktopRuntime()) {
    try {
      if (window.localStorage.getItem("velmor.mobileMock") !== "true") return null;
      const raw = window.localStorage.getItem("velmor.mobileMock.pending");
      if (raw === null) return null;
      const pending = JSON.parse(raw) as unknown;
      return Array.isArray(pending) ? { recorded: true, pending: pending.map(String) } : null;
    } catch {
      return null;
    }
  }
  try {
    return await call("sync_pending", { localRoot, remoteKey });
  } catch {
    return null;
  }
}
