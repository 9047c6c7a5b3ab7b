// The "Sync" page of the settings dialog and the "Sync" card of the
// knowledge-base page. They keep no sync state: every change goes to the root.

import type { SyncStatus } from "./syncRunner";
import { GoogleConnectStep } from "../google/GoogleConnectStep";
import type { GoogleConnection } from "../google/useGoogleConnection";
import {
  folderConflictOf,
  lastSyncedText,
  syncReadiness,
  syncSteps,
  syncsWithText,
  type StepState,
} from "./syncScreens";
import { PARALLEL_CHOICES, SYNC_PACE_CHOICES, syncJobs, type SyncJob, type SyncSettings } from "./syncSettings";
import "./sync.css";

export interface SyncPageProps {
  syncSettings: SyncSettings;
  syncStatus: SyncStatus;
  kbFolder: string;
  /** Whether Google Drive is connected; the Drive hub needs it. */
  googleConnected?: boolean;
  /** The Google state and its actions; without it Drive is not offered. */
  google?: GoogleConnection;
  onSyncChange(next: SyncSettings): void;
  onChooseSyncFolder(): Promise<string | null>;
  onRunSync(job: SyncJob): void;
  /** The guard's question is on screen. */
  guardOpen?: boolean;
  /** Opens the knowledge-base settings page. */
  onOpenKbPage?(): void;
  /** Opens the "Sync" page (from the knowledge-base card). */
  onOpenSyncPage?(): void;
}

const PACE_LABELS: Record<number, string> = {
  60: "every minute",
  300: "every 5 minutes",
  600: "every 10 minutes",
  1800: "every 30 minutes",
  3600: "every hour",
};

function SyncNowRow({ job, syncSettings, syncStatus, onRunSync, guardOpen }: Pick<SyncPageProps, "syncSettings" | "syncStatus" | "onRunSync" | "guardOpen"> & { job: SyncJob }) {
  const syncing = syncStatus.running.length > 0;
  const text = lastSyncedText(syncStatus, syncSettings, guardOpen);
  return (
    <div className="sync-now-row">
      <button type="button" className="primary" disabled={syncing} onClick={() => onRunSync(job)}>
        {syncing ? "Syncing…" : "Sync now"}
      </button>
      {text && (
        <span className={syncStatus.isError && !syncing && !guardOpen ? "sync-status error" : "sync-status"} data-testid="sync-status">
          {text}
        </span>
      )}
    </div>
  );
}

function Step({ n, state, title, children }: { n: number; state: StepState; title: string; children: React.ReactNode }) {
  return (
    <section className={`sync-step ${state}`} data-step={n} data-state={state}>
      <h3>
        <span className="sync-step-number">{state === "done" ? "✓" : n}</span> {title}
      </h3>
      {children}
    </section>
  );
}

export function SyncPage(props: SyncPageProps) {
  const { syncSettings: s, syncStatus, kbFolder, onSyncChange } = props;
  const google = props.googleConnected ?? false;
  const driveConfigured = props.google?.configured ?? false;
  const [step1, step2, step3] = syncSteps(s, kbFolder, google);
  const readiness = syncReadiness(s, kbFolder, google);
  const conflict = folderConflictOf(s, kbFolder);
  const job = syncJobs(s, kbFolder)[0] ?? null;
  const provider = s.hub?.provider ?? "off";
  const choose = async () => {
    const path = await props.onChooseSyncFolder();
    if (path) onSyncChange({ ...s, hub: { provider: "local", localPath: path } });
  };
  const hubChoices = [
    driveConfigured
      ? { id: "drive", title: "Google Drive", subtitle: "Your own Drive account", disabled: false }
      : { id: "drive", title: "Google Drive", subtitle: "Not available in this build", disabled: true },
    { id: "local", title: "A synced folder", subtitle: "Dropbox, OneDrive, Google Drive for desktop or a NAS", disabled: false },
    { id: "off", title: "Off", subtitle: "Nothing is synced", disabled: false },
  ] as const;
  const pick = (id: (typeof hubChoices)[number]["id"]) => {
    if (id === "drive") onSyncChange({ ...s, hub: { provider: "drive", localPath: "" } });
    else if (id === "local") onSyncChange({ ...s, hub: { provider: "local", localPath: s.hub?.provider === "local" ? s.hub.localPath : "" } });
    else onSyncChange({ ...s, hub: null, kbSync: false });
  };
  const noHub = s.hub === null;
  return (
    <div className="sync-page" data-testid="sync-page">
      <h2>
        Sync <span className="badge">Beta</span>
      </h2>
      <p className="hint">
        Keep your <b>Knowledge Base</b> the same on every device. Velmor syncs through a place you already own, your Google Drive or a
        folder another app keeps in sync, so your files never go through us. Other files you open in Velmor are not synced.
      </p>
      <Step n={1} state={step1} title="Choose where to sync">
        <div role="radiogroup" aria-label="Where to sync" className="sync-hubs">
          {hubChoices.map((c) => (
            <button
              key={c.id}
              type="button"
              role="radio"
              aria-checked={provider === c.id}
              disabled={c.disabled}
              className={provider === c.id ? "sync-hub checked" : "sync-hub"}
              onClick={() => pick(c.id)}
            >
              <span className="title">{c.title}</span>
              <span className="subtitle">{c.subtitle}</span>
            </button>
          ))}
        </div>
      </Step>
      <Step n={2} state={step2} title={s.hub?.provider === "local" ? "Pick the folder" : "Connect"}>
        {!s.hub && <p className="hint">Choose where to sync first.</p>}
        {s.hub?.provider === "drive" && props.google && <GoogleConnectStep google={props.google} />}
        {s.hub?.provider === "local" && (
          <>
            <div className="sync-folder-row">
              <span className="label">Folder</span>
              <code data-testid="sync-folder">{s.hub.localPath || "not chosen yet"}</code>
              <button type="button" onClick={() => void choose()}>
                Choose…
              </button>
            </div>
            {conflict && (
              <p className="warning" role="alert">
                {conflict}
              </p>
            )}
            <p className="hint">
              Pick a folder that Dropbox, OneDrive or similar already keeps in sync. Velmor puts a <code>velmor</code> folder inside it.
            </p>
          </>
        )}
      </Step>
      <Step n={3} state={step3} title="Choose what to sync">
        <label className="checkbox">
          <input type="checkbox" checked={s.kbSync} disabled={readiness !== null} onChange={(e) => onSyncChange({ ...s, kbSync: e.target.checked })} />
          Knowledge Base
        </label>
        {!kbFolder ? (
          <p className="hint">
            You have no Knowledge Base folder yet.{" "}
            <button type="button" className="link" onClick={props.onOpenKbPage}>
              Set one up →
            </button>
          </p>
        ) : step2 !== "done" ? (
          <p className="hint">Finish step 2 first.</p>
        ) : job ? (
          <SyncNowRow job={job} syncSettings={s} syncStatus={syncStatus} onRunSync={props.onRunSync} guardOpen={props.guardOpen} />
        ) : null}
        <p className="hint">Other files you open in Velmor stay where they are and are not synced.</p>
      </Step>
      <details className="sync-more">
        <summary>More options</summary>
        <label className="field">
          Name of this device
          <input
            type="text"
            placeholder="e.g. Office PC, Laptop"
            value={s.device}
            disabled={noHub}
            onChange={(e) => onSyncChange({ ...s, device: e.target.value })}
          />
        </label>
        <p className="hint">
          If a note changes on two devices at once, both versions are kept, and the extra copy is named after the device it came from.
        </p>
        <label className="checkbox">
          <input type="checkbox" checked={s.autoSync} disabled={noHub} onChange={(e) => onSyncChange({ ...s, autoSync: e.target.checked })} />
          Sync by itself: when Velmor opens, when you come back to it, and while it stays open
        </label>
        <label className="field">
          No more often than
          <select
            value={s.autoSyncSecs}
            disabled={noHub || !s.autoSync}
            onChange={(e) => onSyncChange({ ...s, autoSyncSecs: Number(e.target.value) })}
          >
            {SYNC_PACE_CHOICES.map((secs) => (
              <option key={secs} value={secs}>
                {PACE_LABELS[secs]}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          Files at a time
          <select value={s.parallel} disabled={noHub} onChange={(e) => onSyncChange({ ...s, parallel: Number(e.target.value) })}>
            {(PARALLEL_CHOICES as readonly number[]).includes(s.parallel) ? null : <option value={s.parallel}>{s.parallel}</option>}
            {PARALLEL_CHOICES.map((n) => (
              <option key={n} value={n}>
                {n === 3 ? "3 (default)" : n}
              </option>
            ))}
          </select>
        </label>
        <p className="hint">How many files move at once when a sync has several to send.</p>
      </details>
    </div>
  );
}

/** The "Sync" card of the knowledge-base settings page. */
export function KbSyncCard(props: SyncPageProps) {
  const { syncSettings: s, kbFolder } = props;
  const readiness = syncReadiness(s, kbFolder, props.googleConnected ?? false);
  const job = syncJobs(s, kbFolder)[0] ?? null;
  return (
    <section className="settings-card sync-card" data-testid="kb-sync-card">
      <h3>
        Sync <span className="badge">Beta</span>
      </h3>
      <label className="checkbox">
        <input type="checkbox" checked={s.kbSync} disabled={readiness !== null} onChange={(e) => props.onSyncChange({ ...s, kbSync: e.target.checked })} />
        Keep this Knowledge Base the same on all my devices
      </label>
      {readiness ? (
        <p className="hint">
          {readiness}
          {kbFolder && (
            <>
              {" "}
              <button type="button" className="link" onClick={props.onOpenSyncPage}>
                Set up sync →
              </button>
            </>
          )}
        </p>
      ) : (
        <p className="hint">
          Syncs with <code data-testid="syncs-with">{syncsWithText(s)}</code>
        </p>
      )}
      {job && <SyncNowRow job={job} syncSettings={s} syncStatus={props.syncStatus} onRunSync={props.onRunSync} guardOpen={props.guardOpen} />}
    </section>
  );
}
