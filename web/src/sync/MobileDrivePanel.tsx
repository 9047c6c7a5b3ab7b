// The phone's Google Drive block under its Sync settings: connect, see who is
// connected, sync the knowledge base with velmor/kb, disconnect.
//
// The phone sign-in ends outside this panel; it hears the outcome through
// "google-connected" and "google-connect-error".

import { useCallback, useEffect, useRef, useState } from "react";
import { useGoogleAccount } from "../google/useGoogleAccount";
import { connectGoogleIos, disconnectGoogle, isGoogleConfigured, isGoogleConnected } from "../google/googleClient";
import { messageOf } from "../google/useGoogleConnection";
import { call } from "../platform/commands";
import { listen } from "../platform/core";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import { driveSync, listenSyncEvents } from "./syncClient";
import { describeSyncReport } from "./syncReportLine";
import { KB_SYNC_REMOTE } from "./syncSettings";

export interface MobileDrivePanelProps {
  /** The phone's knowledge-base folder. */
  kbRoot: string;
  /** Called after each finished sync. */
  onSynced?(): void;
}

function storedLastSync(): number | null {
  try {
    const ms = readSetting("syncKbLastSyncMs");
    return Number.isFinite(ms) && ms > 0 ? ms : null;
  } catch {
    return null;
  }
}

/** The name this device signs its sync runs with: the system's, or "Mobile". */
export async function deviceName(): Promise<string> {
  try {
    const name = await call("device_default_name");
    return typeof name === "string" && name ? name : "Mobile";
  } catch {
    return "Mobile";
  }
}

export function MobileDrivePanel({ kbRoot, onSynced }: MobileDrivePanelProps) {
  const [configured, setConfigured] = useState(false);
  const [connected, setConnected] = useState(false);
  const account = useGoogleAccount(connected);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [lastSync, setLastSync] = useState<number | null>(storedLastSync);
  const [kbSync, setKbSync] = useState(() => readSetting("syncKbSync"));
  const live = useRef(true);
  const onSyncedRef = useRef(onSynced);
  onSyncedRef.current = onSynced;

  const askConnected = useCallback(() => {
    void isGoogleConnected().then((v) => live.current && setConnected(v));
  }, []);

  useEffect(() => {
    live.current = true;
    void isGoogleConfigured().then((v) => live.current && setConfigured(v));
    askConnected();
    return () => {
      live.current = false;
    };
  }, [askConnected]);


  // Every module's events: the panel shows whatever run is going on.
  useEffect(
    () =>
      listenSyncEvents((e) => {
        if (e.kind === "started") {
          setBusy(true);
          setMessage("Syncing…");
          return;
        }
        setBusy(false);
        if (e.kind === "done") {
          setMessage(`KB: ${describeSyncReport(e.report)}`);
          const now = Date.now();
          try {
            writeSetting("syncKbLastSyncMs", now);
          } catch {
            // the time still shows until the panel goes
          }
          setLastSync(now);
          onSyncedRef.current?.();
        } else {
          setMessage(`Sync failed: ${e.message}`);
          askConnected();
        }
      }),
    [askConnected],
  );

  useEffect(() => {
    const stops: (() => void)[] = [];
    let gone = false;
    const keep = (p: Promise<() => void>) =>
      void p.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => undefined,
      );
    keep(
      listen("google-connected", () => {
        setConnected(true);
        setBusy(false);
        setMessage("Connected to Google Drive");
      }),
    );
    keep(
      listen<unknown>("google-connect-error", (e) => {
        setBusy(false);
        setMessage(`Connect failed: ${messageOf(e.payload)}`);
      }),
    );
    return () => {
      gone = true;
      for (const stop of stops.splice(0)) stop();
    };
  }, []);

  const connect = async () => {
    setBusy(true);
    setMessage("Opening Google sign-in…");
    try {
      await connectGoogleIos();
    } catch (e) {
      if (!live.current) return;
      setBusy(false);
      setMessage(`Connect failed: ${messageOf(e)}`);
    }
  };

  const disconnect = async () => {
    await disconnectGoogle().catch(() => undefined);
    if (!live.current) return;
    setConnected(false);
    setMessage("Disconnected");
  };

  const syncNow = async () => {
    if (!kbSync) {
      setMessage("No module selected to sync.");
      return;
    }
    setBusy(true);
    setMessage("Syncing…");
    try {
      await driveSync("kb", kbRoot, KB_SYNC_REMOTE, await deviceName());
    } catch (e) {
      if (!live.current) return;
      setBusy(false);
      setMessage(`Sync failed: ${messageOf(e)}`);
    }
  };

  const toggleKb = (on: boolean) => {
    setKbSync(on);
    writeSetting("syncKbSync", on);
  };

  if (!configured) return <p className="hint">Google Drive sync isn’t available in this build.</p>;

  const statusLine = busy ? (
    <>
      <span className="sync-dot" aria-hidden="true" /> Syncing…
    </>
  ) : message.startsWith("Sync failed") ? (
    message
  ) : lastSync !== null ? (
    `Last synced: ${new Date(lastSync).toLocaleString()}`
  ) : (
    "Not synced yet. It runs by itself in the background."
  );

  return (
    <div className="mobile-drive">
      <h3>Google Drive{connected ? " (connected)" : ""}</h3>
      {connected ? (
        <>
          {account && (
            <p className="hint">
              Syncing with <b>{account.email}</b>
            </p>
          )}
          <label className="checkbox">
            <input type="checkbox" checked={kbSync} onChange={(e) => toggleKb(e.target.checked)} />
            Knowledge Base
          </label>
          <p className="hint">
            Syncs to <code>{KB_SYNC_REMOTE}</code> on your Drive (shared with your other devices).
          </p>
          <div className="mobile-drive-buttons">
            <button type="button" className="primary" disabled={busy || !kbSync} onClick={() => void syncNow()}>
              Sync now
            </button>
            <button type="button" disabled={busy} onClick={() => void disconnect()}>
              Disconnect
            </button>
          </div>
          <p className="hint" data-testid="mobile-drive-status">
            {statusLine}
          </p>
        </>
      ) : (
        <>
          <button type="button" className="primary" disabled={busy} onClick={() => void connect()}>
            Connect Google Drive
          </button>
          {message && <p className="hint">{message}</p>}
        </>
      )}
    </div>
  );
}
