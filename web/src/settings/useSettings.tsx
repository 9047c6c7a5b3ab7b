// The root's side of the settings: the one copy of the settings record, the
// theme and font, the settings dialog and the tips dialog. The root mounts
// `dialogs` and hands `openSettings` / `openTips` to whatever opens them.

import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { ValueStore } from "../base/valueStore";
import { AutoBackupPassword } from "../prefs/autoBackupPassword";
import { loadCaptureSettings, saveCaptureSettings, type CaptureSettings } from "../prefs/captureSettings";
import { applyFontStack, applyTheme } from "../ui/theme";
import { isDesktopRuntime } from "../platform/core";
import { readSetting, writeSetting, type FontStack, type ThemeName } from "../prefs/settingKeys";
import { SettingsDialog } from "./lazy";
import type { SettingsDialogProps } from "./SettingsDialog";
import { TipsDialog } from "../tips/lazy";
import type { SettingsPage } from "./settingsPages";
import type { ShortcutFailure } from "./shortcutFailure";
import { TIP_IDS } from "../tips/tips";
import { tipsToShow } from "../tips/tipsSchedule";

export interface UseSettingsOptions {
  /** Decided before the root mounted and wrote its settings back. */
  existingUser: boolean;
  /** Capture shortcuts the desktop refused. */
  failed?: readonly ShortcutFailure[];
  /** Pages in place of the built-in ones (a feature replacing its placeholder). */
  pages?: readonly SettingsPage[];
  /** The window's theme and font, when the root keeps them (one copy for the status bar and this dialog). */
  appearance?: {
    theme: ThemeName;
    fontStack: FontStack;
    setTheme(next: ThemeName): void;
    setFontStack(next: FontStack): void;
  };
  /** The application version; the app service's by default. */
  version?: () => Promise<string>;
  /** The keyring's side of the automatic-backup password; the real one by default. */
  password?: AutoBackupPassword;
}

async function appVersion(): Promise<string> {
  if (!isDesktopRuntime()) throw new Error("no application version outside the desktop app");
  const { getVersion } = await import("../platform/app");
  return getVersion();
}

const NO_FAILURES: readonly ShortcutFailure[] = [];

// The record and the password live in stores that only the open dialog
// reads: a key typed into a settings field redraws the dialog, not the
// window behind it.
export function useSettings({ existingUser, failed = NO_FAILURES, pages, version = appVersion, appearance, password: givenPassword }: UseSettingsOptions) {
  const [record] = useState(() => new ValueStore<CaptureSettings | null>(null));
  const [password] = useState(() => givenPassword ?? new AutoBackupPassword());
  const [theme, setTheme] = useState<ThemeName>(() => readSetting("theme"));
  const [fontStack, setFontStack] = useState<FontStack>(() => readSetting("fontStack"));
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [tipsStart, setTipsStart] = useState<string | null>(null);

  // Read once at start and written straight back, so stored values that the
  // loading rules corrected are stored corrected.
  useEffect(() => {
    let live = true;
    writeSetting("theme", theme);
    writeSetting("fontStack", fontStack);
    void loadCaptureSettings().then((loaded) => {
      if (!live) return;
      record.set(loaded);
      saveCaptureSettings(loaded);
    });
    void password.start();
    void version().then(
      (v) => {
        if (!live) return;
        const start = tipsToShow(v, { existingUser, tipIds: TIP_IDS });
        if (start !== null) setTipsStart(start);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  // Only what changed is written: after a restore, storage holds values the
  // running record does not, and they must survive until the page reloads.
  const changeSettings = useCallback(
    (next: CaptureSettings) => {
      const previous = record.get() ?? undefined;
      record.set(next);
      saveCaptureSettings(next, previous);
      if (next.autoBackupPassphrase !== password.state().value) void password.set(next.autoBackupPassphrase);
    },
    [record, password],
  );

  const ownTheme = useCallback((next: ThemeName) => {
    setTheme(next);
    applyTheme(next);
    writeSetting("theme", next);
  }, []);

  const ownFontStack = useCallback((next: FontStack) => {
    setFontStack(next);
    applyFontStack(next);
    writeSetting("fontStack", next);
  }, []);
  const changeTheme = appearance?.setTheme ?? ownTheme;
  const changeFontStack = appearance?.setFontStack ?? ownFontStack;
  const shownTheme = appearance?.theme ?? theme;
  const shownFontStack = appearance?.fontStack ?? fontStack;

  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const openTips = useCallback(() => setTipsStart(""), []);
  const closeTips = useCallback(() => setTipsStart(null), []);

  // Flows in the real window open the dialogs this way until the ribbon's buttons exist.
  useEffect(() => {
    if (!navigator.webdriver) return;
    const w = window as { __velmorOpenSettings?: () => void; __velmorOpenTips?: () => void };
    w.__velmorOpenSettings = openSettings;
    w.__velmorOpenTips = openTips;
  }, [openSettings, openTips]);

  const dialogs = (
    <>
      {settingsOpen && (
        <LiveSettingsDialog
          record={record}
          password={password}
          onChange={changeSettings}
          failed={failed}
          theme={shownTheme}
          onThemeChange={changeTheme}
          fontStack={shownFontStack}
          onFontStackChange={changeFontStack}
          onClose={closeSettings}
          pages={pages}
        />
      )}
      {tipsStart !== null && <TipsDialog startId={tipsStart} onClose={closeTips} />}
    </>
  );

  return { record, changeSettings, password, theme: shownTheme, changeTheme, fontStack: shownFontStack, changeFontStack, openSettings, openTips, dialogs };
}

type LiveSettingsDialogProps = Omit<SettingsDialogProps, "settings" | "passwordProblem"> & {
  record: ValueStore<CaptureSettings | null>;
  password: AutoBackupPassword;
};

/** The dialog over the stored record, with the password the keyring gave or the field holds. */
function LiveSettingsDialog({ record, password, ...props }: LiveSettingsDialogProps) {
  const settings = useSyncExternalStore(record.subscribe, record.get);
  const passwordState = useSyncExternalStore(
    useCallback((listener: () => void) => password.subscribe(listener), [password]),
    () => password.state(),
  );
  const shown = useMemo(
    () => (settings && settings.autoBackupPassphrase !== passwordState.value ? { ...settings, autoBackupPassphrase: passwordState.value } : settings),
    [settings, passwordState.value],
  );
  if (!shown) return null;
  return <SettingsDialog settings={shown} passwordProblem={passwordState.problem} {...props} />;
}
