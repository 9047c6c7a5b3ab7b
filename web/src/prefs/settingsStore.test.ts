import { afterEach, describe, expect, it, vi } from "vitest";
import { settingsStore } from "./settingsStore";
import { readSetting, writeSetting } from "./settingKeys";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("settingsStore", () => {
  it("prefixes every key and writes the value conventions", () => {
    settingsStore.setBool("wordWrap", false);
    settingsStore.setNumber("sidebarWidth", 262.5);
    settingsStore.setString("kb.root", "/home/me/kb");
    expect(localStorage.getItem("velmor.wordWrap")).toBe("false");
    expect(localStorage.getItem("velmor.sidebarWidth")).toBe("262.5");
    expect(localStorage.getItem("velmor.kb.root")).toBe("/home/me/kb");
  });

  it.each([
    ["absent", null, 7],
    ["decimal with blanks", " 12.5 ", 12.5],
    ["empty converts to 0", "", 0],
    ["blank converts to 0", "   ", 0],
    ["a word", "abc", 7],
    ["infinite", "Infinity", 7],
  ])("getNumber: %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("velmor.n", stored);
    expect(settingsStore.getNumber("n", 7)).toBe(expected);
  });

  it.each([
    [null, true],
    ["true", true],
    ["false", false],
    ["yes", false],
    ["TRUE", false],
  ])("getBool of %s with default true is %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("velmor.b", stored);
    expect(settingsStore.getBool("b", true)).toBe(expected);
  });

  it("gives defaults and drops writes when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(settingsStore.getBool("b", true)).toBe(true);
    expect(settingsStore.getNumber("n", 3)).toBe(3);
    expect(settingsStore.getString("s", "x")).toBe("x");
    expect(() => settingsStore.setString("s", "y")).not.toThrow();
    expect(readSetting("theme")).toBe("clean");
    expect(() => writeSetting("theme", "nord")).not.toThrow();
  });
});

describe("other keys of the namespace", () => {
  const CASES: Array<[Parameters<typeof readSetting>[0], string, string | null, unknown]> = [
    ["theme", "velmor.theme", null, "clean"],
    ["theme", "velmor.theme", "dark", "clean"],
    ["theme", "velmor.theme", "nord", "nord"],
    ["fontStack", "velmor.fontStack", null, "system"],
    ["fontStack", "velmor.fontStack", "serif", "noto"],
    ["fontStack", "velmor.fontStack", "comic", "system"],
    ["htmlZoom", "velmor.htmlZoom", "0.67", 0.67],
    ["htmlZoom", "velmor.htmlZoom", "0.7", 1],
    ["editorFontSize", "velmor.editorFontSize", "17.6", 18],
    ["editorFontSize", "velmor.editorFontSize", "9", 15],
    ["editorFontSize", "velmor.editorFontSize", "big", 15],
    ["outlineDepth", "velmor.outline.depth", "5.6", 6],
    ["outlineDepth", "velmor.outline.depth", "7", 3],
    ["outlineWidth", "velmor.outline.width", "150", 200],
    ["syncParallel", "velmor.sync.parallel", "9", 3],
    ["syncParallel", "velmor.sync.parallel", "4", 4],
    ["treeExpanded", "velmor.treeExpanded", "{not json", {}],
    ["treeExpanded", "velmor.treeExpanded", "[1,2]", {}],
    ["treeExpanded", "velmor.treeExpanded", '{"/v/a":false}', { "/v/a": false }],
    ["captureApps", "velmor.capture.apps", '{"a":1}', []],
    ["mobileAppearance", "velmor.mobile.appearance", "sepia", "auto"],
    ["kbSort", "velmor.kb.sort", "updated", "updated"],
    ["syncGoogleAccount", "velmor.sync.googleAccount", null, null],
  ];

  it.each(CASES)("%s from %s = %s", (name, key, stored, expected) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(readSetting(name)).toEqual(expected);
  });

  it("writes JSON values as JSON text", () => {
    writeSetting("treeExpanded", { "/notes/x": true });
    expect(localStorage.getItem("velmor.treeExpanded")).toBe('{"/notes/x":true}');
  });
});
