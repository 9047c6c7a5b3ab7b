// The root's sync runner as a hook: one runner for the life of the root, its
// automatic triggers, and the guard dialog the root mounts.

import { useEffect, useReducer, useRef, useState } from "react";
import { call } from "../platform/commands";
import { open as openDialog } from "../platform/dialog";
import { SyncGuardDialog } from "./SyncGuardDialog";
import { SYNC_TICK_MS, SyncRunner, type SyncRoot } from "./syncRunner";
import { announceFilesChanged } from "../platform/events";
import { useSetStatus } from "../ui/status";

export interface SyncRunnerDeps {
  /** The root has loaded its session: automatic runs may start. */
  ready: boolean;
  /** Run on window focus from a listener of its own (off when the caller's focus handler calls `autoTrigger`). */
  listenFocus?: boolean;
  kbFolder: string;
  /** The entry open in the knowledge-base panel (null without one). */
  kbEntryPath: string | null;
  /** That entry has unsaved changes. */
  kbEntryDirty: boolean;
  flushKbEntry(): void;
}

export function useSyncRunner(deps: SyncRunnerDeps) {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const setStatus = useSetStatus();
  const [runner] = useState(() => {
    const root: SyncRoot = {
      kbFolder: () => depsRef.current.kbFolder,
      dirtyKbEntryPath: () => (depsRef.current.kbEntryDirty ? depsRef.current.kbEntryPath : null),
      flushKbEntry: () => depsRef.current.flushKbEntry(),
      filesChanged: () => {
        const folder = depsRef.current.kbFolder;
        if (folder) announceFilesChanged([folder]);
      },
      showStatusLine: setStatus,
      chooseFolder: async () => {
        const chosen = await openDialog({ directory: true, multiple: false });
        return typeof chosen === "string" ? chosen : null;
      },
      defaultDeviceName: () => call("device_default_name"),
      now: () => Date.now(),
    };
    return new SyncRunner(root);
  });
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => runner.subscribe(rerender), [runner]);

  useEffect(() => {
    if (!deps.ready) return;
    runner.start();
    runner.autoTrigger();
    const onFocus = () => runner.autoTrigger();
    const listenFocus = depsRef.current.listenFocus !== false;
    if (listenFocus) window.addEventListener("focus", onFocus);
    const tick = setInterval(() => {
      if (document.visibilityState === "visible") runner.autoTrigger();
    }, SYNC_TICK_MS);
    return () => {
      if (listenFocus) window.removeEventListener("focus", onFocus);
      clearInterval(tick);
      runner.stop();
    };
  }, [deps.ready, runner]);

  // The held path follows the open entry's unsaved state and the folder.
  useEffect(() => {
    if (deps.ready) runner.updateHold();
  }, [deps.ready, deps.kbEntryPath, deps.kbEntryDirty, deps.kbFolder, runner]);

  // A different entry (or none) settles for a moment before "kb" runs.
  const firstPath = useRef(true);
  useEffect(() => {
    if (firstPath.current) {
      firstPath.current = false;
      return;
    }
    if (deps.ready) runner.kbEntryPathChanged();
  }, [deps.kbEntryPath, deps.ready, runner]);

  const guardDialog = runner.guardPrompt ? (
    <SyncGuardDialog key={runner.guardPrompt.module} guard={runner.guardPrompt.guard} onAnswer={(a) => runner.answerSyncGuard(a)} />
  ) : null;

  return { runner, settings: runner.settings, status: runner.status, guardDialog };
}
