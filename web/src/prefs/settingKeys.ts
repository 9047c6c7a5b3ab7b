// Every key of the "velmor." namespace with its type, default and the
// correction applied when it is read. The feature that owns a key reads and
// writes it through `readSetting` / `writeSetting` (or `settingDefault`), so
// the rules live in one table.

import { settingsStore } from "./settingsStore";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface Spec<T> {
  /** Key without the "velmor." prefix. */
  key: string;
  /** What a read gives when nothing usable is stored. */
  fallback(): T;
  read(): T;
  write(value: T): void;
}

function bool(key: string, fallback: boolean): Spec<boolean> {
  return { key, fallback: () => fallback, read: () => settingsStore.getBool(key, fallback), write: (v) => settingsStore.setBool(key, v) };
}

function text(key: string, fallback: string): Spec<string> {
  return { key, fallback: () => fallback, read: () => settingsStore.getString(key, fallback), write: (v) => settingsStore.setString(key, v) };
}

function num(key: string, fallback: number, correct: (n: number) => number = (n) => n): Spec<number> {
  return {
    key,
    fallback: () => fallback,
    read: () => correct(settingsStore.getNumber(key, fallback)),
    write: (v) => settingsStore.setNumber(key, v),
  };
}

function oneOf<T extends string>(key: string, allowed: readonly T[], fallback: T, aliases: Record<string, T> = {}): Spec<T> {
  return {
    key,
    fallback: () => fallback,
    read: () => {
      const stored = settingsStore.getString(key, fallback);
      if ((allowed as readonly string[]).includes(stored)) return stored as T;
      return Object.prototype.hasOwnProperty.call(aliases, stored) ? aliases[stored] : fallback;
    },
    write: (v) => settingsStore.setString(key, v),
  };
}

function json<T extends Json>(key: string, fallback: () => T, accept: (value: Json) => boolean): Spec<T> {
  return {
    key,
    fallback,
    read: () => {
      const stored = settingsStore.getString(key, "");
      if (!stored) return fallback();
      try {
        const value = JSON.parse(stored) as Json;
        return accept(value) ? (value as T) : fallback();
      } catch {
        return fallback();
      }
    },
    write: (v) => settingsStore.setString(key, JSON.stringify(v)),
  };
}

const isObject = (v: Json) => typeof v === "object" && v !== null && !Array.isArray(v);
const isList = (v: Json) => Array.isArray(v);

export const HTML_ZOOM_STEPS = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3] as const;

export type ThemeName = "clean" | "warm" | "nord" | "solarized";
export type FontStack = "system" | "inter" | "noto";

export type CaptureSeparator = "blank" | "rule" | "newline";
export type CaptureFormat = "md" | "txt" | "html";
export type DocxStyle = "sarabun-th" | "cordia";
export type PdfStyle = "live";
export type TabLayout = "single" | "multi";

export interface NumberRange {
  readonly min: number;
  readonly max: number;
}

export const TAB_MAX_ROWS_RANGE: NumberRange = Object.freeze({ min: 1, max: 8 });
export const AUTO_BACKUP_KEEP_RANGE: NumberRange = Object.freeze({ min: 1, max: 90 });

/** A whole number inside the range; the nearest end for one outside it. */
function clampRounded(range: NumberRange): (n: number) => number {
  return (n) => Math.min(range.max, Math.max(range.min, Math.round(n)));
}

export const SETTINGS = {
  theme: oneOf<ThemeName>("theme", ["clean", "warm", "nord", "solarized"], "clean"),
  fontStack: oneOf<FontStack>("fontStack", ["system", "inter", "noto"], "system", { serif: "noto" }),
  sidebarOpen: bool("sidebarOpen", true),
  sidebarWidth: num("sidebarWidth", 240),
  wordWrap: bool("wordWrap", true),
  htmlAutoUpdate: bool("htmlAutoUpdate", true),
  htmlZoom: num("htmlZoom", 1, (n) => ((HTML_ZOOM_STEPS as readonly number[]).includes(n) ? n : 1)),
  editorFontSize: num("editorFontSize", 15, (n) => (n >= 10 && n <= 28 ? Math.round(n) : 15)),
  outlinePinned: bool("outline.pinned", false),
  outlineOpen: bool("outline.open", false),
  outlineDepth: num("outline.depth", 3, (n) => {
    const depth = Math.round(n);
    return depth >= 1 && depth <= 6 ? depth : 3;
  }),
  outlineWidth: num("outline.width", 290, (n) => Math.max(200, n)),
  skipDeleteConfirm: bool("skipDeleteConfirm", false),
  treeExpanded: json<{ [path: string]: Json }>("treeExpanded", () => ({}), isObject),
  captureApps: json<Json[]>("capture.apps", () => [], isList),
  qr: json<{ [key: string]: Json }>("qr", () => ({}), isObject),
  tokenGen: json<{ [key: string]: Json }>("tokenGen", () => ({}), isObject),
  updateLastCheck: num("update.lastCheck", 0),
  tipsLastVersion: text("tips.lastVersion", ""),
  planHolidayProfiles: json<Json[]>("plan.holidayProfiles", () => [], isList),
  planDefaultProfileId: text("plan.defaultProfileId", ""),
  forceMobile: text("forceMobile", ""),
  mobileMock: bool("mobileMock", false),
  mobileMockPending: json<Json[]>("mobileMock.pending", () => [], isList),
  mobileAppearance: oneOf("mobile.appearance", ["auto", "light", "dark"] as const, "auto"),
  autoBackupLastDate: text("autobackup.lastDate", ""),
  autoBackupLastAt: num("autobackup.lastAt", 0),
  kbRoot: text("kb.root", ""),
  kbHotkey: text("kb.hotkey", "CommandOrControl+Alt+K"),
  kbHotkeyEnabled: bool("kb.hotkeyEnabled", true),
  kbSort: oneOf("kb.sort", ["created", "updated"] as const, "created"),
  mobileExtVaults: json<Json[]>("mobile.extVaults", () => [], isList),
  syncDevice: text("sync.device", ""),
  syncAutoSync: bool("sync.autoSync", true),
  syncKbSync: bool("sync.kbSync", false),
  syncHubProvider: oneOf("sync.hub.provider", ["drive", "local", ""] as const, ""),
  syncHubLocalPath: text("sync.hub.localPath", ""),
  syncKbLastSyncMs: num("sync.kbLastSyncMs", 0),
  syncAutoSyncSecs: num("sync.autoSyncSecs", 600),
  syncAutoSyncPaceChosen: bool("sync.autoSyncPaceChosen", false),
  syncParallel: num("sync.parallel", 3, (n) => (Number.isInteger(n) && n >= 1 && n <= 6 ? n : 3)),
  syncGoogleAccount: json<{ [key: string]: Json } | null>("sync.googleAccount", () => null, (v) => isObject(v) && typeof (v as { email?: Json }).email === "string"),
  // The record of Quick Capture, paste, links from other apps, export styles,
  // the tab strip and automatic backups (capture/quickCapture reads it whole).
  captureEnabled: bool("capture.enabled", true),
  captureHotkeyNew: text("capture.hotkeyNew", "CommandOrControl+Alt+N"),
  captureHotkeyAppend: text("capture.hotkeyAppend", "CommandOrControl+Alt+L"),
  captureSeparator: oneOf<CaptureSeparator>("capture.separator", ["blank", "rule", "newline"], "blank"),
  captureFormat: oneOf<CaptureFormat>("capture.format", ["md", "txt", "html"], "md"),
  captureFocusNew: bool("capture.focusNew", true),
  captureFocusAppend: bool("capture.focusAppend", false),
  capturePasteWebAsMarkdown: bool("capture.pasteWebAsMarkdown", true),
  captureHtmlImageMaxMB: num("capture.htmlImageMaxMB", 2, (n) => (n > 0 ? n : 2)),
  captureUrlSchemeEnabled: bool("capture.urlSchemeEnabled", true),
  exportDocxStyle: oneOf<DocxStyle>("export.docxStyle", ["sarabun-th", "cordia"], "sarabun-th"),
  exportDocxFontLatin: text("export.docxFontLatin", ""),
  exportDocxFontComplex: text("export.docxFontComplex", ""),
  exportDocxFontEastAsian: text("export.docxFontEastAsian", ""),
  exportPdfStyle: oneOf<PdfStyle>("export.pdfStyle", ["live"], "live"),
  exportPdfFontLatin: text("export.pdfFontLatin", ""),
  exportPdfFontThai: text("export.pdfFontThai", ""),
  exportPdfFontMono: text("export.pdfFontMono", ""),
  uiTabLayout: oneOf<TabLayout>("ui.tabLayout", ["single", "multi"], "single"),
  uiTabMaxRows: num("ui.tabMaxRows", 3, clampRounded(TAB_MAX_ROWS_RANGE)),
  autoBackupEnabled: bool("autobackup.enabled", false),
  autoBackupFolder: text("autobackup.folder", ""),
  autoBackupKeep: num("autobackup.keep", 14, clampRounded(AUTO_BACKUP_KEEP_RANGE)),
  autoBackupEncrypt: bool("autobackup.encrypt", false),
} as const;

export type SettingName = keyof typeof SETTINGS;
export type SettingValue<K extends SettingName> = ReturnType<(typeof SETTINGS)[K]["read"]>;

/** The value a setting has while nothing usable is stored. */
export function settingDefault<K extends SettingName>(name: K): SettingValue<K> {
  return SETTINGS[name].fallback() as SettingValue<K>;
}

export function readSetting<K extends SettingName>(name: K): SettingValue<K> {
  return SETTINGS[name].read() as SettingValue<K>;
}

/** Forgets the stored value, so reads give the default again. */
export function clearSetting(name: SettingName): void {
  settingsStore.remove(SETTINGS[name].key);
}

export function writeSetting<K extends SettingName>(name: K, value: SettingValue<K>): void {
  (SETTINGS[name] as unknown as Spec<SettingValue<K>>).write(value);
}
