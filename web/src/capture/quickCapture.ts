// The settings record of Quick Capture, paste, links from other apps, export
// styles, the tab strip and automatic backups.

import { settingsStore } from "../settings/settingsStore";
import { readAutoBackupPassword, writeAutoBackupPassword } from "../settings/credentialStore";

export type CaptureSeparator = "blank" | "rule" | "newline";
export type CaptureFormat = "md" | "txt" | "html";
export type DocxStyle = "sarabun-th" | "cordia";
export type PdfStyle = "live";
export type TabLayout = "single" | "multi";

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

export interface NumberRange {
  readonly min: number;
  readonly max: number;
}

export const TAB_MAX_ROWS_RANGE: NumberRange = Object.freeze({ min: 1, max: 8 });
export const AUTO_BACKUP_KEEP_RANGE: NumberRange = Object.freeze({ min: 1, max: 90 });

export const DEFAULT_CAPTURE_HOTKEYS = Object.freeze({
  new: "CommandOrControl+Alt+N",
  append: "CommandOrControl+Alt+L",
});

export const DEFAULT_CAPTURE_SETTINGS: Readonly<CaptureSettings> = Object.freeze({
  enabled: true,
  hotkeyNew: DEFAULT_CAPTURE_HOTKEYS.new,
  hotkeyAppend: DEFAULT_CAPTURE_HOTKEYS.append,
  separator: "blank",
  format: "md",
  focusNew: true,
  focusAppend: false,
  pasteWebAsMarkdown: true,
  htmlImageMaxMB: 2,
  urlSchemeEnabled: true,
  docxStyle: "sarabun-th",
  docxFontLatin: "",
  docxFontComplex: "",
  docxFontEastAsian: "",
  pdfStyle: "live",
  pdfFontLatin: "",
  pdfFontThai: "",
  pdfFontMono: "",
  tabLayout: "single",
  tabMaxRows: 3,
  autoBackupEnabled: false,
  autoBackupFolder: "",
  autoBackupKeep: 14,
  autoBackupEncrypt: false,
  autoBackupPassphrase: "",
});

type Field = keyof CaptureSettings;
type Rule = "bool" | "string" | "number" | readonly string[];

// Field order is the order of writing; keys are without the "velmor." prefix.
// The password has no key here: it never goes to local storage.
const FIELDS: ReadonlyArray<readonly [Field, string, Rule]> = [
  ["enabled", "capture.enabled", "bool"],
  ["hotkeyNew", "capture.hotkeyNew", "string"],
  ["hotkeyAppend", "capture.hotkeyAppend", "string"],
  ["separator", "capture.separator", ["blank", "rule", "newline"]],
  ["format", "capture.format", ["md", "txt", "html"]],
  ["focusNew", "capture.focusNew", "bool"],
  ["focusAppend", "capture.focusAppend", "bool"],
  ["pasteWebAsMarkdown", "capture.pasteWebAsMarkdown", "bool"],
  ["htmlImageMaxMB", "capture.htmlImageMaxMB", "number"],
  ["urlSchemeEnabled", "capture.urlSchemeEnabled", "bool"],
  ["docxStyle", "export.docxStyle", ["sarabun-th", "cordia"]],
  ["docxFontLatin", "export.docxFontLatin", "string"],
  ["docxFontComplex", "export.docxFontComplex", "string"],
  ["docxFontEastAsian", "export.docxFontEastAsian", "string"],
  ["pdfStyle", "export.pdfStyle", ["live"]],
  ["pdfFontLatin", "export.pdfFontLatin", "string"],
  ["pdfFontThai", "export.pdfFontThai", "string"],
  ["pdfFontMono", "export.pdfFontMono", "string"],
  ["tabLayout", "ui.tabLayout", ["single", "multi"]],
  ["tabMaxRows", "ui.tabMaxRows", "number"],
  ["autoBackupEnabled", "autobackup.enabled", "bool"],
  ["autoBackupFolder", "autobackup.folder", "string"],
  ["autoBackupKeep", "autobackup.keep", "number"],
  ["autoBackupEncrypt", "autobackup.encrypt", "bool"],
];

function clampRounded(value: number, range: NumberRange): number {
  return Math.min(range.max, Math.max(range.min, Math.round(value)));
}

function readLocalFields(): CaptureSettings {
  const record: Record<string, unknown> = { ...DEFAULT_CAPTURE_SETTINGS };
  for (const [field, key, rule] of FIELDS) {
    const fallback = DEFAULT_CAPTURE_SETTINGS[field];
    if (rule === "bool") record[field] = settingsStore.getBool(key, fallback as boolean);
    else if (rule === "number") record[field] = settingsStore.getNumber(key, fallback as number);
    else if (rule === "string") record[field] = settingsStore.getString(key, fallback as string);
    else {
      const stored = settingsStore.getString(key, fallback as string);
      record[field] = rule.includes(stored) ? stored : fallback;
    }
  }
  const settings = record as unknown as CaptureSettings;
  if (!(settings.htmlImageMaxMB > 0)) settings.htmlImageMaxMB = DEFAULT_CAPTURE_SETTINGS.htmlImageMaxMB;
  settings.tabMaxRows = clampRounded(settings.tabMaxRows, TAB_MAX_ROWS_RANGE);
  settings.autoBackupKeep = clampRounded(settings.autoBackupKeep, AUTO_BACKUP_KEEP_RANGE);
  return settings;
}

// What the credential store is known to hold: undefined until a read or a
// write succeeded. A store that could not be read is never overwritten with
// the empty password the failed read produced, or the next save would erase
// a password the user still has.
let storedPassword: string | undefined;
let passwordWrites: Promise<void> = Promise.resolve();

export async function loadCaptureSettings(): Promise<CaptureSettings> {
  const settings = readLocalFields();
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
  for (const [field, key, rule] of FIELDS) {
    const value = settings[field];
    if (rule === "bool") settingsStore.setBool(key, value as boolean);
    else if (rule === "number") settingsStore.setNumber(key, value as number);
    else settingsStore.setString(key, value as string);
  }
  return storePassword(settings.autoBackupPassphrase);
}

/** Forgets what the credential store was known to hold; tests start a "new page" with it. */
export function resetCaptureSettingsForTests(): void {
  storedPassword = undefined;
  passwordWrites = Promise.resolve();
}
