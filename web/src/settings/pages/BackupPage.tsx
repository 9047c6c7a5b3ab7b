import { IconKey } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import { BackupRows, useBackupList } from "../../backup/BackupRows";
import "../../backup/backup.css";
import type { BackupScope } from "../../backup/backupManifest";
import type { BackupFileInfo } from "../../platform/commands";
import { AUTO_BACKUP_KEEP_RANGE } from "../../prefs/settingKeys";
import { copyText } from "../copyText";
import { tabRowsFromInput } from "../numberFields";
import { Card, Hint, Row, Toggle } from "../settingsWidgets";
import type { SettingsPageContext } from "../settingsPages";

export interface BackupPageProps {
  ctx: SettingsPageContext;
  /** The knowledge-base folder set now, or "". */
  kbFolder: string;
  onExportConfig(scope: BackupScope, password: string | undefined, includeKb: boolean): void;
  onImportConfig(): void;
  onRestoreBackup(name: string): void;
  onChooseBackupFolder(): void;
  onBackupNow(): Promise<unknown> | void;
  onListBackups(): Promise<BackupFileInfo[]>;
  /** A new random password. */
  newPassword(): Promise<string>;
  copy?: (text: string) => Promise<void>;
}

const COPIED_MS = 1500;
const REFRESH_AFTER_MS = 600;
export const EMPTY_PASSWORD_WARNING = "Type a password or press Random. Nothing is backed up until you do.";

/**
 * What a typed keep count stores: rounded into 1..90; null leaves the
 * setting alone. A number field reads "" while what is typed is no number.
 */
export function keepFromInput(text: string): number | null {
  if (!text.trim()) return null;
  return tabRowsFromInput(text, AUTO_BACKUP_KEEP_RANGE);
}

/** "Copy" that reads "Copied ✓" for a moment; typing or a new password resets it. */
function useCopied(): [boolean, (on: boolean) => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return [copied, setCopied];
}

function PasswordField({
  value,
  onChange,
  newPassword,
  copy,
  copyTitle,
  label,
}: {
  value: string;
  onChange(next: string): void;
  newPassword(): Promise<string>;
  copy(text: string): Promise<void>;
  copyTitle?: string;
  label: string;
}) {
  const [copied, setCopied] = useCopied();
  return (
    <div className="settings-row backup-password">
      <input
        type="password"
        placeholder="password"
        aria-label={label}
        value={value}
        onChange={(e) => {
          setCopied(false);
          onChange(e.target.value);
        }}
      />
      <button
        type="button"
        title="Make a strong random password"
        onClick={() =>
          void newPassword().then(
            (p) => {
              setCopied(false);
              onChange(p);
            },
            () => undefined,
          )
        }
      >
        <IconKey size={14} aria-hidden="true" /> Random
      </button>
      <button type="button" title={copyTitle} disabled={!value} onClick={() => void copy(value).then(() => setCopied(true), () => undefined)}>
        {copied ? "Copied ✓" : "Copy"}
      </button>
    </div>
  );
}

export function BackupPage({ ctx, kbFolder, onExportConfig, onImportConfig, onRestoreBackup, onChooseBackupFolder, onBackupNow, onListBackups, newPassword, copy = copyText }: BackupPageProps) {
  const { settings, change } = ctx;
  // The manual backup's choices live while the dialog is open.
  const [scope, setScope] = useState<BackupScope>("full");
  const [includeKb, setIncludeKb] = useState(true);
  const [protect, setProtect] = useState(false);
  const [password, setPassword] = useState("");
  const [keepTyped, setKeepTyped] = useState(String(settings.autoBackupKeep));
  useEffect(() => setKeepTyped((t) => (keepFromInput(t) === settings.autoBackupKeep ? t : String(settings.autoBackupKeep))), [settings.autoBackupKeep]);

  const [signal, setSignal] = useState(0);
  const folder = settings.autoBackupFolder;
  const rows = useBackupList(folder, onListBackups, signal);
  const refresh = () => setSignal((n) => n + 1);
  // "Back up now" shows its file once the run is done, and a first look sooner.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const hasKb = kbFolder !== "";
  const auto = settings.autoBackupEnabled;

  return (
    <>
      <h2>Backup &amp; Restore</h2>
      <Hint>
        A backup is one file with your settings, the tabs you have open, notes you have not saved yet, the folders in your sidebar and your Knowledge Base. It is the easy way
        to move to a new computer. Notes in your own folders are <b>not</b> inside it, so back those up the way you back up other files.
      </Hint>
      <Card title="Save a backup file">
        <Row label="What to include">
          <div className="settings-choices backup-scope" role="radiogroup" aria-label="What to include">
            {(
              [
                ["full", "Settings, open tabs, unsaved notes, sidebar folders"],
                ["settings", "Settings only"],
              ] as const
            ).map(([id, label]) => (
              <button key={id} type="button" role="radio" aria-checked={scope === id} className="settings-choice" onClick={() => setScope(id)}>
                {label}
              </button>
            ))}
          </div>
        </Row>
        <Toggle label="Include the Knowledge Base" checked={includeKb && hasKb} disabled={!hasKb} onChange={setIncludeKb} />
        {!hasKb && <Hint>You have no Knowledge Base yet.</Hint>}
        <Toggle label="Protect it with a password" checked={protect} onChange={setProtect} />
        {protect && (
          <>
            <PasswordField label="Backup password" value={password} onChange={setPassword} newPassword={newPassword} copy={copy} copyTitle="Copy the password" />
            <p className="settings-warning">
              Keep this password somewhere safe. Without it the backup <b>cannot</b> be opened, and there is no way to get it back.
            </p>
          </>
        )}
        <div className="settings-buttons">
          <button type="button" className="primary" disabled={protect && !password} onClick={() => onExportConfig(scope, protect ? password : undefined, includeKb && hasKb)}>
            Save backup…
          </button>
          <button type="button" onClick={onImportConfig}>
            Restore from a file…
          </button>
        </div>
        <Hint>
          {protect
            ? "With a password, only Velmor can open the file, and even the names of the notes inside are hidden."
            : "Without a password the backup is an ordinary zip file, so you can also open it yourself."}{" "}
          When you restore, you choose which parts to bring back.
        </Hint>
      </Card>
      <Card title="Automatic backups">
        <Toggle label="Back up automatically, once a day" checked={auto} onChange={(on) => change("autoBackupEnabled", on)} />
        <Hint>
          A little after you open Velmor, it saves a full backup, Knowledge Base included, once a day. Pick a folder that Dropbox or OneDrive syncs to keep a copy off this
          computer.
        </Hint>
        <fieldset className="backup-auto" disabled={!auto}>
          <Row label="Save backups in">
            {folder ? <code title={folder}>{folder}</code> : <span className="settings-muted">not chosen yet</span>}
            <button type="button" onClick={onChooseBackupFolder}>
              Choose…
            </button>
          </Row>
          {auto && !folder && <p className="settings-warning">Choose a folder. Nothing is backed up until you do.</p>}
          <Row label="Keep the newest">
            <input
              type="number"
              className="settings-number"
              aria-label="Keep the newest"
              min={AUTO_BACKUP_KEEP_RANGE.min}
              max={AUTO_BACKUP_KEEP_RANGE.max}
              step={1}
              value={keepTyped}
              onChange={(e) => {
                setKeepTyped(e.target.value);
                const keep = keepFromInput(e.target.value);
                if (keep !== null && keep !== settings.autoBackupKeep) change("autoBackupKeep", keep);
              }}
              onBlur={() => setKeepTyped(String(settings.autoBackupKeep))}
            />
            <span>backups, and delete older ones</span>
          </Row>
          <Toggle label="Protect them with a password" checked={settings.autoBackupEncrypt} onChange={(on) => change("autoBackupEncrypt", on)} />
          {settings.autoBackupEncrypt && (
            <>
              <PasswordField
                label="Automatic backup password"
                value={settings.autoBackupPassphrase}
                onChange={(p) => change("autoBackupPassphrase", p)}
                newPassword={newPassword}
                copy={copy}
              />
              {ctx.passwordProblem && (
                <p className="settings-warning" role="alert">
                  {ctx.passwordProblem}
                </p>
              )}
              {!settings.autoBackupPassphrase && <p className="settings-warning">{EMPTY_PASSWORD_WARNING}</p>}
              <p className="settings-warning">
                Velmor remembers this password on this computer. Keep a copy somewhere else too: without it these backups <b>cannot</b> be opened.
              </p>
            </>
          )}
          <div className="settings-buttons">
            <button
              type="button"
              onClick={() => {
                const run = onBackupNow();
                const timer = setTimeout(() => {
                  timers.current.delete(timer);
                  refresh();
                }, REFRESH_AFTER_MS);
                timers.current.add(timer);
                void Promise.resolve(run).finally(() => alive.current && refresh());
              }}
            >
              Back up now
            </button>
            <button type="button" onClick={refresh}>
              Refresh list
            </button>
          </div>
        </fieldset>
        {folder && (rows.length === 0 ? <Hint>No backups yet.</Hint> : <BackupRows rows={rows} onRestore={onRestoreBackup} tags />)}
      </Card>
    </>
  );
}
