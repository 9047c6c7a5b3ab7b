import { useEffect, useRef, useState } from "react";
import { useEscape } from "../ui/useDismiss";
import { Card, Hint } from "./settingsWidgets";
import { copyText as systemCopy } from "./copyText";
import {
  formatAddedDay,
  loadConnectedApps,
  nameProblem,
  newAppKey,
  storeConnectedApps,
  utcDay,
  type ConnectedApp,
  type RandomBytes,
} from "./connectedApps";

export interface ConnectedAppsProps {
  disabled?: boolean;
  /** Seams for tests: the clipboard, the random source and the clock. */
  copy?: (text: string) => Promise<void>;
  random?: RandomBytes;
  now?: () => Date;
}

const EXAMPLE_APP = "Flameshot";

/** Connecting, listing and removing the applications allowed to send pictures. */
export function ConnectedApps({ disabled, copy = systemCopy, random, now = () => new Date() }: ConnectedAppsProps) {
  const [apps, setApps] = useState<ConnectedApp[]>(loadConnectedApps);
  const [form, setForm] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const [justAdded, setJustAdded] = useState<ConnectedApp | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (form !== null) field.current?.focus();
  }, [form !== null]);

  // Cancels the form; the dialog around it stays open.
  useEscape(form !== null, () => setForm(null));

  const save = (next: ConnectedApp[]) => {
    setApps(next);
    storeConnectedApps(next);
  };

  const copyKey = (key: string, marker: string) =>
    void copy(key).then(
      () => setCopied(marker),
      () => undefined,
    );

  const problem = form === null ? null : nameProblem(form, apps);

  const connect = () => {
    if (form === null || problem) return;
    const app = { name: form.trim(), key: newAppKey(random), added: utcDay(now()) };
    save([...apps, app]);
    setForm(null);
    setJustAdded(app);
    setCopied(null);
    void copy(app.key).catch(() => undefined);
  };

  const remove = (name: string) => {
    save(apps.filter((a) => a.name !== name));
    setRemoving(null);
    if (justAdded?.name === name) setJustAdded(null);
  };

  return (
    <Card title="Connected apps" disabled={disabled}>
      <Hint>A connected app can add pictures to your notes, for example every screenshot you take with a screen-capture app.</Hint>
      {apps.length === 0 && form === null && <p className="settings-empty">No apps connected yet.</p>}
      {apps.length > 0 && (
        <ul className="connected-apps">
          {apps.map((app) =>
            removing === app.name ? (
              <li key={app.name} className="connected-app confirm">
                <span>
                  Remove {app.name}? It can no longer send pictures.
                </span>
                <button type="button" className="danger" disabled={disabled} onClick={() => remove(app.name)}>
                  Remove
                </button>
                <button type="button" onClick={() => setRemoving(null)}>
                  Cancel
                </button>
              </li>
            ) : (
              <li key={app.name} className="connected-app">
                <span className="connected-app-name">{app.name}</span>
                <span className="connected-app-added">Connected {formatAddedDay(app.added)}</span>
                <button type="button" title={`Copy ${app.name}'s key again`} disabled={disabled} onClick={() => copyKey(app.key, `row:${app.name}`)}>
                  {copied === `row:${app.name}` ? "Copied" : "Copy key"}
                </button>
                <button type="button" disabled={disabled} onClick={() => setRemoving(app.name)}>
                  Remove
                </button>
              </li>
            ),
          )}
        </ul>
      )}
      {justAdded && (
        <div className="connected-app-added-box" role="status">
          <p>
            <b>{justAdded.name}</b> is connected. Paste this key into {justAdded.name}'s settings:
          </p>
          <code>{justAdded.key}</code>
          <div className="settings-buttons">
            <button type="button" onClick={() => copyKey(justAdded.key, "box")}>
              {copied === "box" ? "Copied" : "Copy"}
            </button>
            <button type="button" onClick={() => setJustAdded(null)}>
              Done
            </button>
          </div>
        </div>
      )}
      {form === null ? (
        <button
          type="button"
          className={apps.length === 0 ? "primary" : undefined}
          disabled={disabled}
          onClick={() => {
            setRemoving(null);
            setForm("");
          }}
        >
          Connect an app
        </button>
      ) : (
        <div className="connect-form">
          <input
            ref={field}
            type="text"
            aria-label="App name"
            placeholder={`e.g. ${EXAMPLE_APP}`}
            value={form}
            disabled={disabled}
            onChange={(e) => setForm(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                connect();
              }
            }}
          />
          <button type="button" className="primary" disabled={disabled || !!problem} onClick={connect}>
            Connect
          </button>
          <button type="button" onClick={() => setForm(null)}>
            Cancel
          </button>
          {problem === "taken" && (
            <p className="settings-warning" role="alert">
              {form.trim()} is already connected. Copy its key from the list instead.
            </p>
          )}
        </div>
      )}
    </Card>
  );
}
