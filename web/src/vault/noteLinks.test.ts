import { describe, expect, it, vi } from "vitest";
import { followNoteLink, isOpenableInApp, normalizePath, resolveNoteLink } from "./noteLinks";

describe("resolveNoteLink", () => {
  it.each([
    { link: "./img/../notes/a.md", note: "/v/n.md", to: "/v/notes/a.md" },
    { link: "../../../x.md", note: "/v/n.md", to: "/x.md" },
    { link: "sub/b.md", note: "/v/n.md", to: "/v/sub/b.md" },
    { link: "<./a b.md>", note: "/v/n.md", to: "/v/a b.md" },
    { link: "  a%20b.md  ", note: "/v/n.md", to: "/v/a b.md" },
    { link: "100%zz.md", note: "/v/n.md", to: "/v/100%zz.md" },
    { link: "a.md?q=1", note: "/v/n.md", to: "/v/a.md" },
    { link: "a.md#part", note: "/v/n.md", to: "/v/a.md" },
    { link: "/abs/x.md", note: "/v/n.md", to: "/abs/x.md" },
    { link: "file:///home/u/a.md", note: "/v/n.md", to: "/home/u/a.md" },
    { link: "file:///C:/a%20b.md", note: "/v/n.md", to: "C:/a b.md" },
    { link: "FILE://server/share/x.md", note: "/v/n.md", to: "//server/share/x.md" },
    { link: "C:\\docs\\..\\a.md", note: "/v/n.md", to: "C:\\a.md" },
    { link: "C:/../a.md", note: "/v/n.md", to: "C:/a.md" },
    { link: "\\\\server\\share\\x.md", note: "/v/n.md", to: "\\\\server\\share\\x.md" },
    // A note written on a system with "\" separators resolves with them.
    { link: "b.md", note: "C:\\v\\n.md", to: "C:\\v\\b.md" },
    { link: "sub\\b.md", note: "/v/n.md", to: "/v/sub/b.md" },
    { link: "https://example.org/a.md", note: "/v/n.md", to: null },
    { link: "mailto:someone@example.org", note: "/v/n.md", to: null },
    { link: "#heading", note: "/v/n.md", to: null },
    { link: "", note: "/v/n.md", to: null },
    { link: "?only", note: "/v/n.md", to: null },
    { link: "a.md", note: null, to: "unsaved" },
    { link: "/abs.md", note: null, to: "/abs.md" },
  ])("$link in $note", ({ link, note, to }) => {
    expect(resolveNoteLink(link, note)).toBe(to);
  });

  it.each([
    { path: "//a/./b/../c", sep: "/", to: "//a/c" },
    { path: "/a//b/", sep: "/", to: "/a/b" },
    { path: "a/../../b", sep: "/", to: "b" },
    { path: "C:\\..\\x", sep: "\\", to: "C:\\x" },
  ])("normalizePath $path", ({ path, sep, to }) => {
    expect(normalizePath(path, sep)).toBe(to);
  });

  it.each([
    { path: "/v/a.md", inApp: true },
    { path: "/v/notes.TXT", inApp: true },
    { path: "/v/mail.eml", inApp: true },
    { path: "/v/report.pdf", inApp: false },
    { path: "/v/no-extension", inApp: false },
  ])("isOpenableInApp $path", ({ path, inApp }) => {
    expect(isOpenableInApp(path)).toBe(inApp);
  });
});

describe("followNoteLink", () => {
  const deps = (over: Partial<Parameters<typeof followNoteLink>[2]> = {}) => ({
    setStatus: vi.fn(),
    statFile: vi.fn(async () => ({ mtime: 1, size: 1 })),
    openInTab: vi.fn(async () => undefined),
    openExternal: vi.fn(async () => undefined),
    ...over,
  });

  it("opens a note in a tab and any other file in its default application", async () => {
    const d = deps();
    await followNoteLink("notes.txt", "/v/n.md", d);
    expect(d.openInTab).toHaveBeenCalledWith("/v/notes.txt");
    await followNoteLink("report.pdf", "/v/n.md", d);
    expect(d.openExternal).toHaveBeenCalledWith("/v/report.pdf");
    expect(d.setStatus).toHaveBeenLastCalledWith("Opened report.pdf");
  });

  it.each([
    { what: "a missing note", link: "gone.md", over: { statFile: vi.fn(async () => null) }, status: "Not found: gone.md" },
    { what: "a drive path here", link: "C:/x/a.md", over: { statFile: vi.fn(async () => null) }, status: "Not found: a.md" },
    {
      what: "a missing file for the desktop",
      link: "gone.pdf",
      over: { openExternal: vi.fn(async () => Promise.reject("No such file or directory (os error 2)")) },
      status: "Not found: gone.pdf",
    },
    {
      what: "a refusal",
      link: "tool.sh.pdf",
      over: { openExternal: vi.fn(async () => Promise.reject("Refusing to open an executable")) },
      status: "Could not open tool.sh.pdf: Refusing to open an executable",
    },
    { what: "a link in a note never saved", link: "a.md", note: null, over: {}, status: "Save the note first to open links to files next to it" },
  ])("$what shows its status", async ({ link, note, over, status }) => {
    const d = deps(over);
    await followNoteLink(link, note === undefined ? "/v/n.md" : note, d);
    expect(d.setStatus).toHaveBeenLastCalledWith(status);
    expect(d.openInTab).not.toHaveBeenCalled();
  });

  it("does nothing for a web link or an anchor", async () => {
    const d = deps();
    await followNoteLink("https://example.org", "/v/n.md", d);
    await followNoteLink("#top", "/v/n.md", d);
    expect(d.setStatus).not.toHaveBeenCalled();
    expect(d.openExternal).not.toHaveBeenCalled();
  });
});
