import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanName } from "./mobileVaults";
import { applyLook, dateLabel, fileKind, listIcon, readLook, saveAsExtension, shownName, stampedName, withSavedNote } from "./mobileHelpers";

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

describe("a listing after a note was saved", () => {
  // Folders first, then the newest first, as the core lists a folder.
  const listing = [
    { name: "sub", path: "/n/sub", isDir: true, isPlan: false, mtimeMs: 50 },
    { name: "a.md", path: "/n/a.md", isDir: false, isPlan: false, mtimeMs: 300 },
    { name: "b.md", path: "/n/b.md", isDir: false, isPlan: false, mtimeMs: 200 },
    { name: "c.md", path: "/n/c.md", isDir: false, isPlan: false, mtimeMs: 100 },
  ];
  const names = (list: typeof listing | null) => list?.map((e) => `${e.name}@${e.mtimeMs}${e.isPlan ? "+plan" : ""}`) ?? null;

  it.each([
    ["the oldest, saved now, goes first among the files", "/n/c.md", 400, true, ["sub@50", "c.md@400+plan", "a.md@300", "b.md@200"]],
    ["the newest stays where it is", "/n/a.md", 400, false, ["sub@50", "a.md@400", "b.md@200", "c.md@100"]],
    ["a time equal to another's goes after it", "/n/c.md", 300, false, ["sub@50", "a.md@300", "c.md@300", "b.md@200"]],
    ["a time set back moves it down", "/n/a.md", 150, false, ["sub@50", "b.md@200", "a.md@150", "c.md@100"]],
    ["a note the listing does not hold asks for a new listing", "/n/d.md", 400, false, null],
    ["a folder is never taken for the note", "/n/sub", 400, false, null],
  ])("%s", (_, path, mtimeMs, isPlan, expected) => {
    expect(names(withSavedNote(listing, path, mtimeMs, isPlan))).toEqual(expected);
    expect(listing.map((e) => e.mtimeMs)).toEqual([50, 300, 200, 100]);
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
