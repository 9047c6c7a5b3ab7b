// Step 2 of the Sync page while the hub is Google Drive: the account row,
// who is connected, the last message, and what Velmor can see.

import type { GoogleConnection } from "./useGoogleConnection";

export function GoogleConnectStep({ google }: { google: GoogleConnection }) {
  const { connected, busy, account, message } = google;
  return (
    <div className="google-connect" data-testid="google-connect">
      <div className="settings-row">
        <span className="label">Google account</span>
        <span className={connected ? "settings-status connected" : "settings-status"} data-testid="google-status">
          {connected ? "Connected" : "Not connected"}
        </span>
        {connected ? (
          <button type="button" onClick={() => void google.disconnect()}>
            Disconnect
          </button>
        ) : (
          <button type="button" className="primary" disabled={busy} onClick={() => void google.connect()}>
            {busy ? "Waiting…" : "Connect…"}
          </button>
        )}
        {busy && !connected && (
          <button type="button" onClick={google.cancel}>
            Cancel
          </button>
        )}
      </div>
      {connected && account && (
        <p className="hint" title={account.name || undefined} data-testid="google-account">
          Syncing with <b>{account.email}</b>
        </p>
      )}
      {message && (
        <p className="hint" role="status" data-testid="google-message">
          {message}
        </p>
      )}
      <p className="hint">
        Velmor makes a <code>velmor</code> folder in your Drive and can only see the files it makes there. The rest of your Drive stays
        private.
      </p>
    </div>
  );
}
