import { useEffect, useMemo, useRef, useState } from "react";
import type { CaptureSettings } from "../prefs/captureSettings";
import type { FontStack, ThemeName } from "../prefs/settingKeys";
import { Modal } from "../ui/Modal";
import { DEFAULT_EXPORT_DRAFT, draftOf, isDraftDirty, withDraft, type ExportStyleDraft } from "./exportDraft";
import type { ShortcutFailure } from "./shortcutFailure";
import { SETTINGS_CATEGORIES, defaultSettingsPages, type SettingsPage, type SettingsPageContext } from "./settingsPages";
import "./settings.css";

export interface SettingsDialogProps {
  settings: CaptureSettings;
  /** Replaces the record; the root stores it. */
  onChange(settings: CaptureSettings): void;
  /** Capture shortcuts the desktop refused, with its reasons. */
  failed: readonly ShortcutFailure[];
  theme: ThemeName;
  onThemeChange(theme: ThemeName): void;
  fontStack: FontStack;
  onFontStackChange(stack: FontStack): void;
  onClose(): void;
  /** The pages, when the root shows others than the built-in ones. */
  pages?: readonly SettingsPage[];
  /** Why the keyring did not take or give the automatic-backup password. */
  passwordProblem?: string | null;
}

/**
 * The settings modal. Every control stores its change at once; only the
 * export styles are a draft, so leaving goes through one guard that asks
 * about an unsaved draft before the page or the dialog goes away.
 */
export function SettingsDialog({ settings, onChange, failed, theme, onThemeChange, fontStack, onFontStackChange, onClose, pages, passwordProblem = null }: SettingsDialogProps) {
  const pageList = useMemo(() => pages ?? defaultSettingsPages(), [pages]);
  const [pageId, setPageId] = useState("capture");
  const [draft, setDraft] = useState<ExportStyleDraft>(() => draftOf(settings));
  const [pendingLeave, setPendingLeave] = useState<(() => void) | null>(null);
  const dirty = isDraftDirty(draft, settings);

  // A clean draft follows the stored values, whoever changes them. One that
  // already matches stays as it is: a key typed into another field would
  // otherwise draw the whole dialog a second time.
  const lastSettings = useRef(settings);
  useEffect(() => {
    const before = lastSettings.current;
    lastSettings.current = settings;
    setDraft((d) => (isDraftDirty(d, before) || !isDraftDirty(d, settings) ? d : draftOf(settings)));
  }, [settings]);

  // A modal takes the focus from the editor behind it, so keys reach the dialog.
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => dialogRef.current?.focus(), []);

  const page = pageList.find((p) => p.id === pageId) ?? pageList[0];

  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  /** Runs `leave` now, or after the user answered for a dirty export draft. */
  const guard = (leave: () => void) => {
    if (page.id === "export" && isDraftDirty(draft, settingsRef.current)) setPendingLeave(() => leave);
    else leave();
  };

  const ctx: SettingsPageContext = {
    settings,
    change: (field, value) => onChange({ ...settingsRef.current, [field]: value }),
    failed,
    theme,
    onThemeChange,
    fontStack,
    onFontStackChange,
    goTo: setPageId,
    draft,
    editDraft: (fields) => setDraft((d) => ({ ...d, ...fields })),
    draftDirty: dirty,
    saveDraft: () => onChange(withDraft(settingsRef.current, draft)),
    cancelDraft: () => setDraft(draftOf(settingsRef.current)),
    resetDraft: () => setDraft({ ...DEFAULT_EXPORT_DRAFT }),
    passwordProblem,
  };

  const answer = (choice: "keep" | "discard" | "save") => {
    const leave = pendingLeave;
    setPendingLeave(null);
    if (choice === "keep" || !leave) return;
    if (choice === "save") onChange(withDraft(settingsRef.current, draft));
    else setDraft(draftOf(settingsRef.current));
    leave();
  };

  return (
    <Modal label="Settings" backdropClassName="settings-backdrop" className="settings-dialog" boxRef={dialogRef} tabIndex={-1} onClose={() => guard(onClose)}>
      <header className="settings-header">
        <h1>Settings</h1>
        <button type="button" className="settings-close" aria-label="Close" onClick={() => guard(onClose)}>
          ×
        </button>
      </header>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="Settings categories">
          {SETTINGS_CATEGORIES.map((c) => (
            <button
              key={c.id}
              type="button"
              className={c.id === page.category ? "current" : undefined}
              aria-current={c.id === page.category ? "page" : undefined}
              onClick={() => guard(() => setPageId(c.id))}
            >
              {c.label}
            </button>
          ))}
        </nav>
        <div className="settings-page" data-page={page.id}>
          {page.render(ctx)}
        </div>
      </div>
      {pendingLeave && (
        // Escape answers "Keep editing"; a press beside the question answers nothing.
        <Modal
          label="Unsaved changes"
          role="alertdialog"
          backdropClassName="settings-leave-backdrop"
          className="settings-leave"
          onClose={() => answer("keep")}
          closeOnBackdrop={false}
        >
          <p>You have unsaved export settings.</p>
          <div className="prompt-buttons">
            <button type="button" onClick={() => answer("keep")}>
              Keep editing
            </button>
            <button type="button" onClick={() => answer("discard")}>
              Discard
            </button>
            <button type="button" className="primary" autoFocus onClick={() => answer("save")}>
              Save
            </button>
          </div>
        </Modal>
      )}
    </Modal>
  );
}
