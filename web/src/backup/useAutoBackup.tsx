import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { ValueStore, type ReadableStore } from "../base/valueStore";
import { isDesktopRuntime } from "../platform/core";
import { readSetting } from "../prefs/settingKeys";
import type { SessionDocument } from "../tabs/session";
import { createAutoBackupRunner, initialRunState, lastBackupLabel, type AutoBackupRunner, type BackupRunState } from "./autoBackup";
import "./backup.css";

export const BACKUP_CHECK_EVERY_MS = 30 * 60 * 1000;
export const CLOSE_WAIT_MS = 6000;

export interface AutoBackupOptions {
  ready: boolean;
  sessionDocument(): SessionDocument;
  setStatus(text: string): void;
  /** The password to seal with, read from the keyring for each run. */
  readPassword(): Promise<string>;
  /** Shows a failure's whole text (the chip of a failed run opens it). */
  showError?(message: string): void;
  /** The settings record, when one is kept: the chip follows its switch for automatic backups. */
  settings?: ReadableStore<{ autoBackupEnabled: boolean } | null>;
}

export interface AutoBackup {
  chip: ReactNode;
  runner: RefObject<AutoBackupRunner | null>;
}

/**
 * The root's half of the automatic backup: the runner, its schedule (once
 * when the root is ready, then every 30 minutes), the close hook that lets a
 * running backup finish (at most 6 s), and the status-bar chip.
 *
 * The run's state lives in a store the chip reads, not in the root: a run
 * that starts or ends redraws the chip alone, never the whole window.
 */
export function useAutoBackup({ ready, sessionDocument, setStatus, readPassword, showError, settings }: AutoBackupOptions): AutoBackup {
  const [runState] = useState(() => new ValueStore<BackupRunState>(initialRunState()));
  const optionsRef = useRef({ sessionDocument, setStatus, readPassword, showError });
  optionsRef.current = { sessionDocument, setStatus, readPassword, showError };
  const runner = useRef<AutoBackupRunner | null>(null);

  useEffect(() => {
    const r = createAutoBackupRunner({
      session: () => optionsRef.current.sessionDocument(),
      readPassword: () => optionsRef.current.readPassword(),
      setStatus: (t) => optionsRef.current.setStatus(t),
      onState: runState.set,
    });
    runner.current = r;
    return () => {
      r.dispose();
      if (runner.current === r) runner.current = null;
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    void runner.current?.run(false);
    const timer = setInterval(() => void runner.current?.run(false), BACKUP_CHECK_EVERY_MS);
    return () => clearInterval(timer);
  }, [ready]);

  const intercepted = useRef(false);
  // A close while a backup runs waits for it once, at most 6 s. The hook is
  // there only while a backup runs: any other close goes through at once.
  useEffect(() => {
    let release: (() => void) | null = null;
    const follow = () => {
      const running = runState.get().state === "running";
      if (running && !release) release = holdClose(runner, intercepted, (t) => optionsRef.current.setStatus(t));
      else if (!running && release) {
        release();
        release = null;
      }
    };
    follow();
    const unsubscribe = runState.subscribe(follow);
    return () => {
      unsubscribe();
      release?.();
    };
  }, [runState]);

  const chip = <LiveBackupChip runState={runState} settings={settings} onError={(text) => optionsRef.current.showError?.(text)} />;

  return { chip, runner };
}

/**
 * Holds the window's close while `runner`'s run goes on (once per window,
 * at most 6 s), until the returned function lets go.
 */
function holdClose(runner: RefObject<AutoBackupRunner | null>, intercepted: { current: boolean }, setStatus: (text: string) => void): () => void {
  if (!isDesktopRuntime()) return () => undefined;
  let live = true;
  let stop: (() => void) | null = null;
  void import("../platform/window").then(({ getCurrentWindow }) => {
    const win = getCurrentWindow();
    return win
      .onCloseRequested((event) => {
        const run = runner.current?.current();
        if (!run || intercepted.current) return;
        intercepted.current = true;
        event.preventDefault();
        setStatus("Finishing backup before closing…");
        let timer: ReturnType<typeof setTimeout> | undefined;
        const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, CLOSE_WAIT_MS)));
        void Promise.race([run.then(() => undefined, () => undefined), waited]).then(() => {
          clearTimeout(timer);
          void win.destroy();
        });
      })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      });
  }, () => undefined);
  return () => {
    live = false;
    stop?.();
  };
}

const NO_RECORD = new ValueStore<null>(null);

/** The chip of the run going on, read from its store. */
function LiveBackupChip({ runState, settings = NO_RECORD, onError }: { runState: ValueStore<BackupRunState>; settings: AutoBackupOptions["settings"]; onError(message: string): void }) {
  const run = useSyncExternalStore(runState.subscribe, runState.get);
  const enabled = useSyncExternalStore(settings.subscribe, () => settings.get()?.autoBackupEnabled ?? readSetting("autoBackupEnabled"));
  return <BackupChip run={run} enabled={enabled} now={new Date()} onError={onError} />;
}

export interface BackupChipProps {
  run: BackupRunState;
  /** Automatic backups are on. */
  enabled: boolean;
  now: Date;
  onError(message: string): void;
}

/** The status bar's chip: shown while a run is under way or has just ended, or with the last automatic backup's time. */
export function BackupChip({ run, enabled, now, onError }: BackupChipProps) {
  if (run.state === "idle" && !(enabled && run.lastAt !== null)) return null;
  const className = `backup-chip backup-chip-${run.state}`;
  if (run.state === "error") {
    return (
      <button type="button" className={className} title="Auto-backup failed. Click for details" onClick={() => onError(run.lastError ?? "")}>
        ⚠ Backup failed
      </button>
    );
  }
  return (
    <span className={className} title={run.lastAt !== null ? "Last auto-backup" : undefined}>
      {run.state === "running" ? (
        <>
          <span className="backup-spin" /> Backing up…
        </>
      ) : run.state === "done" ? (
        "✓ Backed up"
      ) : (
        lastBackupLabel(run.lastAt!, now)
      )}
    </span>
  );
}
