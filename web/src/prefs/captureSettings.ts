// The settings record of Quick Capture, paste, links from other apps, export
// styles, the tab strip and automatic backups.

import { readAutoBackupPassword, writeAutoBackupPassword } from "./credentialStore";
import {
  AUTO_BACKUP_KEEP_RANGE,
  TAB_MAX_ROWS_RANGE,
  readSetting,
  settingDefault,
  writeSetting,
  type CaptureFormat,
  type CaptureSeparator,
  type DocxStyle,
  type NumberRange,
  type PdfStyle,
  type SettingName,
  type SettingValue,
  type TabLayout,
} from "./settingKeys";

export { AUTO_BACKUP_KEEP_RANGE, TAB_MAX_ROWS_RANGE };
export type { CaptureFormat, CaptureSeparator, DocxStyle, NumberRange, PdfStyle, TabLayout };

export interface CaptureSettings {
  enabled: boolean;
  hotkeyNew: string;
  hotkeyAppend: string;
  separator: CaptureSeparator;
  format: CaptureFormat;
  focusNew: boolean;
  focusAppend: boolean;
  pasteWebAsMarkdown: boolean;
  htmlImageMaxMB: number;
  urlSchemeEnabled: boolean;
  docxStyle: DocxStyle;
  docxFontLatin: string;
  docxFontComplex: string;
  docxFontEastAsian: string;
  pdfStyle: PdfStyle;
  pdfFontLatin: string;
  pdfFontThai: string;
  pdfFontMono: string;
  tabLayout: TabLayout;
  tabMaxRows: number;
  autoBackupEnabled: boolean;
  autoBackupFolder: string;
  autoBackupKeep: number;
  autoBackupEncrypt: boolean;
  autoBackupPassphrase: string;
}

/** The fields kept in local storage: all but the password, which never goes there. */
type StoredField = Exclude<keyof CaptureSettings, "autoBackupPassphrase">;

/** The settings whose value has the type of a field, so a field can only be paired with a setting that fits it. */
type SettingFor<F extends StoredField> = {
  [K in SettingName]: [SettingValue<K>] extends [CaptureSettings[F]] ? ([CaptureSettings[F]] extends [SettingValue<K>] ? K : never) : never;
}[SettingName];

type FieldSetting = { [F in StoredField]: readonly [F, SettingFor<F>] }[StoredField];

// Field order is the order of writing. Types, defaults, ranges and
// corrections are those of the settings table.
const FIELDS: readonly FieldSetting[] = [
  ["enabled", "captureEnabled"],
  ["hotkeyNew", "captureHotkeyNew"],
  ["hotkeyAppend", "captureHotkeyAppend"],
  ["separator", "captureSeparator"],
  ["format", "captureFormat"],
  ["focusNew", "captureFocusNew"],
  ["focusAppend", "captureFocusAppend"],
  ["pasteWebAsMarkdown", "capturePasteWebAsMarkdown"],
  ["htmlImageMaxMB", "captureHtmlImageMaxMB"],
  ["urlSchemeEnabled", "captureUrlSchemeEnabled"],
  ["docxStyle", "exportDocxStyle"],
  ["docxFontLatin", "exportDocxFontLatin"],
  ["docxFontComplex", "exportDocxFontComplex"],
  ["docxFontEastAsian", "exportDocxFontEastAsian"],
  ["pdfStyle", "exportPdfStyle"],
  ["pdfFontLatin", "exportPdfFontLatin"],
  ["pdfFontThai", "exportPdfFontThai"],
  ["pdfFontMono", "exportPdfFontMono"],
  ["tabLayout", "uiTabLayout"],
  ["tabMaxRows", "uiTabMaxRows"],
  ["autoBackupEnabled", "autoBackupEnabled"],
  ["autoBackupFolder", "autoBackupFolder"],
  ["autoBackupKeep", "autoBackupKeep"],
  ["autoBackupEncrypt", "autoBackupEncrypt"],
];

function recordOf(value: (name: SettingName) => unknown): CaptureSettings {
  const record: Record<string, unknown> = { autoBackupPassphrase: "" };
  for (const [field, name] of FIELDS) record[field] = value(name);
  return record as unknown as CaptureSettings;
}

export const DEFAULT_CAPTURE_SETTINGS: Readonly<CaptureSettings> = Object.freeze(recordOf(settingDefault));

export const DEFAULT_CAPTURE_HOTKEYS = Object.freeze({
  new: DEFAULT_CAPTURE_SETTINGS.hotkeyNew,
  append: DEFAULT_CAPTURE_SETTINGS.hotkeyAppend,
});

// What the credential store is known to hold: undefined until a read or a
// write succeeded. A store that could not be read is never overwritten with
// the empty password the failed read produced, or the next save would erase
// a password the user still has.
let storedPassword: string | undefined;
let passwordWrites: Promise<void> = Promise.resolve();

export async function loadCaptureSettings(): Promise<CaptureSettings> {
  const settings = recordOf(readSetting);
  const password = await readAutoBackupPassword();
  if (password !== null) storedPassword = password;
  settings.autoBackupPassphrase = password ?? "";
  return settings;
}

function storePassword(password: string): Promise<void> {
  passwordWrites = passwordWrites.then(async () => {
    if (password === storedPassword) return;
    if (storedPassword === undefined && password === "") return;
    try {
      await writeAutoBackupPassword(password);
      storedPassword = password;
    } catch {
      // Dropped like any failed settings write; the next save tries again.
    }
  });
  return passwordWrites;
}

/**
 * Writes every field; local-storage fields at once, the password through the
 * credential store (resolved when that write has finished or failed).
 */
export function saveCaptureSettings(settings: CaptureSettings): Promise<void> {
  for (const [field, name] of FIELDS) writeSetting(name, settings[field] as never);
  return storePassword(settings.autoBackupPassphrase);
}

/** Forgets what the credential store was known to hold; tests start a "new page" with it. */
export function resetCaptureSettingsForTests(): void {
  storedPassword = undefined;
  passwordWrites = Promise.resolve();
}
