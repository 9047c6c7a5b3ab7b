import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AUTO_BACKUP_KEEP_RANGE,
  DEFAULT_CAPTURE_SETTINGS,
  TAB_MAX_ROWS_RANGE,
  loadCaptureSettings,
  saveCaptureSettings,
  type CaptureSettings,
} from "./captureSettings";
import { readSetting, writeSetting } from "./settingKeys";

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  delete window.__VELMOR_IPC__;
  vi.restoreAllMocks();
});

describe("loadCaptureSettings loading rules", () => {
  const CASES: Array<[string, string, keyof CaptureSettings, unknown]> = [
    ["velmor.ui.tabMaxRows", "12", "tabMaxRows", 8],
    ["velmor.ui.tabMaxRows", "0", "tabMaxRows", 1],
    ["velmor.ui.tabMaxRows", "2.6", "tabMaxRows", 3],
    ["velmor.ui.tabMaxRows", "abc", "tabMaxRows", 3],
    ["velmor.ui.tabMaxRows", "", "tabMaxRows", 1],
    ["velmor.autobackup.keep", "365", "autoBackupKeep", 90],
    ["velmor.autobackup.keep", "-5", "autoBackupKeep", 1],
    ["velmor.autobackup.keep", "NaN", "autoBackupKeep", 14],
    ["velmor.capture.htmlImageMaxMB", "0", "htmlImageMaxMB", 2],
    ["velmor.capture.htmlImageMaxMB", "-1", "htmlImageMaxMB", 2],
    ["velmor.capture.htmlImageMaxMB", "0.5", "htmlImageMaxMB", 0.5],
    ["velmor.capture.enabled", "yes", "enabled", false],
    ["velmor.capture.focusAppend", "true", "focusAppend", true],
    ["velmor.capture.separator", "Rule", "separator", "blank"],
    ["velmor.capture.separator", "newline", "separator", "newline"],
    ["velmor.capture.format", "html", "format", "html"],
    ["velmor.capture.format", "docx", "format", "md"],
    ["velmor.export.docxStyle", "times", "docxStyle", "sarabun-th"],
    ["velmor.export.docxStyle", "cordia", "docxStyle", "cordia"],
    ["velmor.export.pdfStyle", "print", "pdfStyle", "live"],
    ["velmor.ui.tabLayout", "multi", "tabLayout", "multi"],
    ["velmor.ui.tabLayout", "grid", "tabLayout", "single"],
    ["velmor.capture.hotkeyNew", "Alt+Q", "hotkeyNew", "Alt+Q"],
  ];

  it.each(CASES)("%s = %j loads %s as %j", async (key, stored, field, expected) => {
    localStorage.setItem(key, stored);
    const settings = await loadCaptureSettings();
    expect(settings[field]).toEqual(expected);
  });

  it("gives every default from empty storage, and from storage that throws", async () => {
    await expect(loadCaptureSettings()).resolves.toEqual(DEFAULT_CAPTURE_SETTINGS);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await expect(loadCaptureSettings()).resolves.toEqual(DEFAULT_CAPTURE_SETTINGS);
  });

  it("reads and writes the very values of the settings table", async () => {
    writeSetting("uiTabMaxRows", 6);
    writeSetting("captureSeparator", "rule");
    localStorage.setItem("velmor.autobackup.keep", "400");
    const loaded = await loadCaptureSettings();
    expect(loaded).toMatchObject({ tabMaxRows: 6, separator: "rule", autoBackupKeep: readSetting("autoBackupKeep") });
    expect(loaded.autoBackupKeep).toBe(90);
    saveCaptureSettings({ ...loaded, tabLayout: "multi", htmlImageMaxMB: 0.5 });
    expect(readSetting("uiTabLayout")).toBe("multi");
    expect(readSetting("captureHtmlImageMaxMB")).toBe(0.5);
  });

  it("exports the ranges of the setting pages", () => {
    expect(TAB_MAX_ROWS_RANGE).toEqual({ min: 1, max: 8 });
    expect(AUTO_BACKUP_KEEP_RANGE).toEqual({ min: 1, max: 90 });
  });
});

describe("saveCaptureSettings", () => {
  it("writes the 24 storage fields and never the password to local storage", async () => {
    const record: CaptureSettings = { ...DEFAULT_CAPTURE_SETTINGS, tabMaxRows: 5, autoBackupPassphrase: "s3cret", docxFontLatin: "Arial" };
    saveCaptureSettings(record);
    const keys = Object.keys(localStorage);
    expect(keys).toHaveLength(24);
    expect(keys.every((k) => k.startsWith("velmor."))).toBe(true);
    expect(localStorage.getItem("velmor.ui.tabMaxRows")).toBe("5");
    expect(localStorage.getItem("velmor.export.docxFontLatin")).toBe("Arial");
    expect(localStorage.getItem("velmor.autobackup.passphrase")).toBeNull();
    expect(Object.values(localStorage)).not.toContain("s3cret");
    await expect(loadCaptureSettings()).resolves.toEqual({ ...record, autoBackupPassphrase: "" });
  });

  it("with the record it replaces, writes only the changed fields over values restored meanwhile", async () => {
    const running = await loadCaptureSettings();
    // A restore wrote these behind the running record's back.
    localStorage.setItem("velmor.autobackup.folder", "/restored");
    localStorage.setItem("velmor.ui.tabLayout", "multi");
    saveCaptureSettings({ ...running, tabMaxRows: 4 }, running);
    expect(localStorage.getItem("velmor.ui.tabMaxRows")).toBe("4");
    expect(localStorage.getItem("velmor.autobackup.folder")).toBe("/restored");
    expect(localStorage.getItem("velmor.ui.tabLayout")).toBe("multi");
    // Without it, the whole record: the running values come back.
    saveCaptureSettings({ ...running, tabMaxRows: 4 });
    expect(localStorage.getItem("velmor.autobackup.folder")).toBe("");
  });
});
