// The settings record of Quick Capture, paste, links from other apps, export
// styles, the tab strip and automatic backups.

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

/**
 * The record as stored. The password is not among it: it lives in the
 * keyring (see `AutoBackupPassword`), and reads here as "".
 */
export async function loadCaptureSettings(): Promise<CaptureSettings> {
  return recordOf(readSetting);
}

/**
 * Writes the local-storage fields: every one, or with `previous` only those
 * that differ from it. After a restore the running record still holds the
 * values from before it, and writing them all back would undo the restored
 * ones.
 */
export function saveCaptureSettings(settings: CaptureSettings, previous?: CaptureSettings): void {
  for (const [field, name] of FIELDS) {
    if (previous && previous[field] === settings[field]) continue;
    writeSetting(name, settings[field] as never);
  }
}
