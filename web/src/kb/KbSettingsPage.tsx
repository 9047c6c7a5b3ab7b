// The knowledge-base page of the settings dialog.

import { useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { DEFAULT_KB_HOTKEY, type KbSettings } from "./kbSettings";

export interface HotkeyRecorderProps {
  value: string;
  defaultValue: string;
  disabled?: boolean;
  onChange(accelerator: string): void;
}

export interface KbSettingsPageProps {
  kbSettings: KbSettings;
  urlSchemeEnabled: boolean;
  onKbChange(next: KbSettings): void;
  onChooseKbFolder(): void;
  onCountOldKbEntries(): Promise<number>;
  onConvertKb(): Promise<string>;
  onBack?(): void;
  onOpenLinksPage?(): void;
  onCopy(text: string): void;
  /** The settings dialog's shortcut recorder. */
  HotkeyRecorder: ComponentType<HotkeyRecorderProps>;
  /** The desktop's own sentence when it refused the shortcut. */
  shortcutProblem?: string | null;
  /** The "Sync" card and, later, the "Backups" card. */
  children?: ReactNode;
}

export function oldEntriesSentence(count: number): string {
  return `${count === 1 ? "1 entry uses" : `${count} entries use`} the older file format. Converting gives each one a permanent id and a new file name, so it can't be duplicated by syncing between devices. Titles, text and links stay the same. Update Velmor on every device first.`;
}

export function KbSettingsPage(p: KbSettingsPageProps) {
  const s = p.kbSettings;
  const [oldCount, setOldCount] = useState(0);
  const [converting, setConverting] = useState(false);
  const [convertMessage, setConvertMessage] = useState("");
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  useEffect(() => {
    if (!s.root) return;
    let live = true;
    void p.onCountOldKbEntries().then((n) => live && shown.current && setOldCount(n));
    return () => {
      live = false;
    };
  }, [s.root]);

  const convert = async () => {
    setConverting(true);
    setConvertMessage("Syncing, converting, then syncing again…");
    try {
      setConvertMessage(await p.onConvertKb());
      const n = await p.onCountOldKbEntries();
      if (shown.current) setOldCount(n);
    } catch (e) {
      setConvertMessage(String(e));
    } finally {
      if (shown.current) setConverting(false);
    }
  };
  const noFolder = !s.root;
  const Recorder = p.HotkeyRecorder;
  return (
    <div className="kb-settings" data-testid="kb-settings">
      {p.onBack && (
        <button type="button" className="link" onClick={p.onBack}>
          ‹ Plugins
        </button>
      )}
      <h2>Knowledge Base</h2>
      <p className="hint">
        One folder of notes you build up over time: answers, snippets, how-tos and references. Each note gets a title, tags and a type, and
        you can search them all from the books icon on the left.
      </p>
      <section className="settings-card">
        <h3>Folder</h3>
        <div className="sync-folder-row">
          <span className="label">Knowledge Base folder</span>
          <code data-testid="kb-folder">{s.root || "not chosen yet"}</code>
          <button type="button" onClick={p.onChooseKbFolder}>
            Choose…
          </button>
        </div>
        {noFolder && <p className="hint">Choose a folder to start. The options below become available once it is set.</p>}
      </section>
      {!noFolder && (oldCount > 0 || convertMessage) && (
        <section className="settings-card">
          <h3>Older entries</h3>
          {oldCount > 0 && (
            <>
              <p>{oldEntriesSentence(oldCount)}</p>
              <button type="button" className="primary" disabled={converting} onClick={() => void convert()}>
                {converting ? "Converting…" : oldCount === 1 ? "Convert 1 entry" : `Convert ${oldCount} entries`}
              </button>
            </>
          )}
          {convertMessage && <p data-testid="kb-convert-message">{convertMessage}</p>}
        </section>
      )}
      <section className="settings-card">
        <h3>Add from anywhere</h3>
        <label className="checkbox">
          <input type="checkbox" checked={s.hotkeyEnabled} disabled={noFolder} onChange={(e) => p.onKbChange({ ...s, hotkeyEnabled: e.target.checked })} />
          A shortcut that saves what you copied as a new entry
        </label>
        <div className="field-row">
          <span className="label">Shortcut</span>
          <Recorder value={s.hotkey} defaultValue={DEFAULT_KB_HOTKEY} disabled={noFolder || !s.hotkeyEnabled} onChange={(hotkey) => p.onKbChange({ ...s, hotkey })} />
        </div>
        {p.shortcutProblem && (
          <p className="warning" role="alert">
            {p.shortcutProblem}
          </p>
        )}
        <p className="hint">New entries go to the Inbox, ready for you to title and tag.</p>
        <details>
          <summary>From other apps (AutoHotkey, Raycast and the like)</summary>
          <div className="field-row">
            <code>velmor://kb?content=Hello&amp;tags=a,b&amp;type=case</code>
            <button type="button" disabled={noFolder} onClick={() => p.onCopy("velmor://kb?content=&tags=&type=case")}>
              Copy
            </button>
          </div>
          <p className="hint">
            Opening this link adds an entry. Put the text after <code>content=</code>, URL-encoded.
          </p>
          {!p.urlSchemeEnabled && (
            <p className="warning">
              Links from other apps are turned off, so this one won't do anything.{" "}
              <button type="button" className="link" onClick={p.onOpenLinksPage}>
                Turn them on →
              </button>
            </p>
          )}
        </details>
      </section>
      {p.children}
    </div>
  );
}
