// Noticing that a diagram's file changed on disk, by its time and size.

import { useEffect, useRef } from "react";
import { isDesktopRuntime } from "../platform/core";
import { createFileChecker, normalizeLineEnds, type FileChecker } from "../documents/documents";
import { call } from "../platform/commands";

/** Time and size; null for a missing file; undefined when unknown. */
export type Signature = { mtime: number; size: number } | null | undefined;

export const WATCH_EVERY_MS = 3000;

const checker: FileChecker = createFileChecker();

export async function statDiagram(path: string, files: FileChecker = checker): Promise<Signature> {
  if (!isDesktopRuntime()) return undefined;
  const check = await files.checkFile(path);
  if (check.state === "ok") return { mtime: check.stat.mtime, size: check.stat.size };
  return check.state === "missing" ? null : undefined;
}

export async function readDiagramText(path: string): Promise<string> {
  return normalizeLineEnds(await call("read_text_file", { path }));
}

export function sameSignature(a: Signature, b: Signature): boolean {
  if (a === b) return true;
  return !!a && !!b && a.mtime === b.mtime && a.size === b.size;
}

/**
 * Runs `check` every 3 s and when the window gains focus: never while the
 * page is hidden, and never while the previous check is still running.
 * Returns the stop.
 */
export function watchDiagramFile(check: () => Promise<void>): () => void {
  let running = false;
  const turn = () => {
    if (running || document.hidden) return;
    running = true;
    void check()
      .catch(() => undefined)
      .finally(() => {
        running = false;
      });
  };
  const timer = setInterval(turn, WATCH_EVERY_MS);
  window.addEventListener("focus", turn);
  return () => {
    clearInterval(timer);
    window.removeEventListener("focus", turn);
  };
}

/** The watch while `enabled`, always calling the newest `check`. */
export function useDiagramWatch(enabled: boolean, check: () => Promise<void>): void {
  const latest = useRef(check);
  latest.current = check;
  useEffect(() => {
    if (!enabled) return;
    return watchDiagramFile(() => latest.current());
  }, [enabled]);
}
