import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AUTO_BACKUP_KEEP_RANGE,
  DEFAULT_CAPTURE_SETTINGS,
  TAB_MAX_ROWS_RANGE,
  loadCaptureSettings,
  resetCaptureSettingsForTests,
  saveCaptureSettings,
  type CaptureSettings,
} from "./captureSettings";
import { readSetting, writeSetting } from "./settingKeys";

beforeEach(() => {
  localStorage.clear();
  resetCaptureSettingsForTests();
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
    await saveCaptureSettings({ ...loaded, tabLayout: "multi", htmlImageMaxMB: 0.5 });
    expect(readSetting("uiTabLayout")).toBe("multi");
    expect(readSetting("captureHtmlImageMaxMB")).toBe(0.5);
  });

  it("exports the ranges of the setting pages", () => {
    expect(TAB_MAX_ROWS_RANGE).toEqual({ min: 1, max: 8 });
    expect(AUTO_BACKUP_KEEP_RANGE).toEqual({ min: 1, max: 90 });
  });
});

describe("saveCaptureSettings", () => {
  function shell(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
    const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    });
    window.__VELMOR_IPC__ = { invoke, listen: vi.fn(), unlisten: vi.fn(), convertFileSrc: (p: string) => p };
    return invoke;
  }

  it("writes the 24 storage fields and never the password to local storage", async () => {
    const record: CaptureSettings = { ...DEFAULT_CAPTURE_SETTINGS, tabMaxRows: 5, autoBackupPassphrase: "s3cret", docxFontLatin: "Arial" };
    await saveCaptureSettings(record);
    const keys = Object.keys(localStorage);
    expect(keys).toHaveLength(24);
    expect(keys.every((k) => k.startsWith("velmor."))).toBe(true);
    expect(localStorage.getItem("velmor.ui.tabMaxRows")).toBe("5");
    expect(localStorage.getItem("velmor.export.docxFontLatin")).toBe("Arial");
    expect(localStorage.getItem("velmor.autobackup.passphrase")).toBeNull();
    expect(Object.values(localStorage)).not.toContain("s3cret");
    resetCaptureSettingsForTests();
    await expect(loadCaptureSettings()).resolves.toEqual({ ...record, autoBackupPassphrase: "" });
  });

  it("reads the password from the credential store and writes only a change", async () => {
    let stored = "old";
    const invoke = shell({
      autobackup_password_get: () => stored,
      autobackup_password_set: (args) => {
        stored = String(args.password);
        return null;
      },
    });
    const settings = await loadCaptureSettings();
    expect(settings.autoBackupPassphrase).toBe("old");
    await saveCaptureSettings(settings);
    expect(invoke).not.toHaveBeenCalledWith("autobackup_password_set", expect.anything());
    await saveCaptureSettings({ ...settings, autoBackupPassphrase: "new" });
    expect(stored).toBe("new");
    await saveCaptureSettings({ ...settings, autoBackupPassphrase: "" });
    expect(stored).toBe("");
  });

  it("never erases a password it could not read", async () => {
    const set = vi.fn(() => null);
    shell({
      autobackup_password_get: () => {
        throw "The keyring is locked";
      },
      autobackup_password_set: set,
    });
    const settings = await loadCaptureSettings();
    expect(settings.autoBackupPassphrase).toBe("");
    await saveCaptureSettings(settings);
    expect(set).not.toHaveBeenCalled();
    await saveCaptureSettings({ ...settings, autoBackupPassphrase: "typed" });
    expect(set).toHaveBeenCalledWith({ password: "typed" });
  });

  it("drops a failed password write without throwing and tries again on the next save", async () => {
    let fail = true;
    const set = vi.fn(() => {
      if (fail) throw "The keyring is locked";
      return null;
    });
    shell({ autobackup_password_get: () => "", autobackup_password_set: set });
    const settings = await loadCaptureSettings();
    await expect(saveCaptureSettings({ ...settings, autoBackupPassphrase: "pw" })).resolves.toBeUndefined();
    fail = false;
    await saveCaptureSettings({ ...settings, autoBackupPassphrase: "pw" });
    expect(set).toHaveBeenCalledTimes(2);
  });

  it("keeps password writes in the order of the saves", async () => {
    const order: string[] = [];
    // The first write waits until the test lets it go: unordered, the second would land first.
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve));
    let firstArrived!: () => void;
    const firstStarted = new Promise<void>((resolve) => (firstArrived = resolve));
    shell({
      autobackup_password_get: () => "",
      autobackup_password_set: async (args) => {
        if (args.password === "first") {
          firstArrived();
          await firstHeld;
        }
        order.push(String(args.password));
        return null;
      },
    });
    const settings = await loadCaptureSettings();
    const both = Promise.all([
      saveCaptureSettings({ ...settings, autoBackupPassphrase: "first" }),
      saveCaptureSettings({ ...settings, autoBackupPassphrase: "second" }),
    ]);
    await firstStarted;
    expect(order).toEqual([]);
    releaseFirst();
    await both;
    expect(order).toEqual(["first", "second"]);
  });
});
