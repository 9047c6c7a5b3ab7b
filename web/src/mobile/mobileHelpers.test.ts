import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanName } from "./mobileVaults";
import { applyLook, dateLabel, fileKind, listIcon, readLook, saveAsExtension, shownName, stampedName } from "./mobileHelpers";

describe("listed files", () => {
  it.each([
    ["roadmap.md", true, "plan", "plan", "roadmap"],
    ["Notes.MD", false, "note", "note", "Notes"],
    ["long.markdown", false, "note", "file", "long"],
    ["todo.txt", false, "note", "file", "todo.txt"],
    ["config.json", false, "file", "code", "config.json"],
    ["page.HTML", false, "file", "code", "page.HTML"],
    ["approval.drawio", false, "file", "file", "approval.drawio"],
    ["a.md.bak", false, "file", "file", "a.md.bak"],
  ])("%s: kind, icon and shown name", (name, isPlan, kind, icon, shown) => {
    expect(fileKind({ name, isPlan })).toBe(kind);
    expect(listIcon({ name, isPlan })).toBe(icon);
    expect(shownName(name)).toBe(shown);
  });
});

describe("date labels on a fixed clock", () => {
  const now = new Date(2026, 11, 17, 14, 30);
  it.each([
    [new Date(2026, 11, 17, 9, 5).getTime(), "Today, 09:05"],
    [new Date(2026, 11, 17, 0, 0).getTime(), "Today, 00:00"],
    [new Date(2026, 11, 16, 23, 59).getTime(), "Yesterday"],
    [new Date(2026, 11, 15, 12, 0).getTime(), "15 Dec"],
    [new Date(2025, 2, 3, 12, 0).getTime(), "3 Mar 2025"],
    [0, ""],
    [Number.NaN, ""],
  ])("%s reads %j", (ms, label) => {
    expect(dateLabel(ms, now)).toBe(label);
  });

  it("crosses a month's and a year's first day for Yesterday", () => {
    expect(dateLabel(new Date(2026, 11, 31, 8).getTime(), new Date(2027, 0, 1, 8))).toBe("Yesterday");
  });

  it("stamps new files with the local date and time", () => {
    expect(stampedName("note", new Date(2026, 0, 2, 3, 4, 5))).toBe("note-20260102-030405");
  });
});

describe("the look", () => {
  afterEach(() => {
    window.localStorage.clear();
    vi.unstubAllGlobals();
  });

  it("reads anything unknown as Auto, and Auto follows the system", () => {
    window.localStorage.setItem("velmor.mobile.appearance", "sepia");
    expect(readLook()).toBe("auto");
    for (const dark of [true, false]) {
      vi.stubGlobal("matchMedia", (q: string) => ({ matches: dark && q.includes("dark"), addEventListener() {}, removeEventListener() {} }));
      applyLook("auto");
      expect(document.documentElement.dataset.theme).toBe(dark ? "mobile-dark" : "mobile-light");
    }
    applyLook("dark");
    expect(document.documentElement.dataset.theme).toBe("mobile-dark");
  });
});

describe("Save As names", () => {
  it.each([
    ["/notes/a.MD", "Plan: Q1?", "Plan Q1", "md"],
    ["/notes/data.JSON", ':/?*"<>|', "Untitled", "json"],
    ["/notes/README", "  read me  ", "read me", "md"],
    [null, "x", "x", "md"],
    ["/notes/.hidden", "h", "h", "md"],
    ["/notes/trail.", "t", "t", "md"],
  ])("from %s, %j is saved as %s.%s", (path, typed, name, ext) => {
    expect(cleanName(typed, "Untitled")).toBe(name);
    expect(saveAsExtension(path)).toBe(ext);
  });
});
