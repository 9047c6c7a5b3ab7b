import { describe, expect, it } from "vitest";
import { makeTab, makeVault, type Tab } from "../tabs/tab";
import type { DocumentRecord } from "./documents";
import { showDocument, tabAfterSave, type DocumentsState } from "./fileState";

const record = (path: string, text: string, mtime = 2, size = text.length): DocumentRecord => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  content: text,
  savedContent: text,
  dirty: false,
  diskMtime: mtime,
  diskSize: size,
});

function state(tabs: Tab[]): DocumentsState {
  return { tabs, activeTabId: tabs[0]?.id ?? null, recentFiles: ["/n/old.md"], vaults: [makeVault("/n")], changeNotices: [] };
}

const open = (path: string, saved: string, content = saved, mtime = 1): Tab => ({
  ...makeTab(saved, path.slice(path.lastIndexOf("/") + 1), path),
  content,
  diskMtime: mtime,
  diskSize: saved.length,
});

describe("showDocument", () => {
  it("a file not open becomes a new active tab in its vault, first in the recent files", () => {
    const before = state([makeTab()]);
    const shown = showDocument(before, record("/n/a.md", "text"));
    expect(shown.reused).toBe(false);
    expect(shown.state.tabs).toHaveLength(2);
    expect(shown.tab).toMatchObject({ name: "a.md", path: "/n/a.md", content: "text", savedContent: "text", diskMtime: 2, vaultId: "/n" });
    expect(shown.state.activeTabId).toBe(shown.tab.id);
    expect(shown.state.recentFiles).toEqual(["/n/a.md", "/n/old.md"]);
  });

  it("a path of another case opens a second tab", () => {
    const shown = showDocument(state([open("/a/note.md", "lower")]), record("/A/Note.md", "upper"));
    expect(shown.reused).toBe(false);
    expect(shown.state.tabs.map((t) => t.path)).toEqual(["/a/note.md", "/A/Note.md"]);
  });

  it.each([
    ["a clean tab whose file changed takes the new text", "old", "old", "new", "new", "new", 1, "Reloaded a.md from disk", 0],
    ["a dirty tab whose file changed keeps its text and gets one notice", "old", "mine", "new", "mine", "old", 0, "a.md was changed both on disk and in the editor", 1],
    ["an unchanged clean tab is only activated", "same", "same", "same", "same", "same", 0, "a.md is already open", 0],
    ["an unchanged dirty tab says so", "same", "mine", "same", "mine", "same", 0, "a.md is already open (with unsaved changes)", 0],
    ["line ends alone are no change", "a\nb", "a\nb", "a\r\nb", "a\nb", "a\nb", 0, "a.md is already open", 0],
  ])("%s", (_, saved, content, disk, contentAfter, savedAfter, reloads, status, notices) => {
    const tab = open("/n/a.md", saved, content);
    const other = makeTab();
    const shown = showDocument({ ...state([other, tab]), activeTabId: other.id }, record("/n/a.md", disk));
    expect(shown.reused).toBe(true);
    expect(shown.state.activeTabId).toBe(tab.id);
    expect(shown.state.tabs).toHaveLength(2);
    const after = shown.state.tabs[1];
    expect(after.content).toBe(contentAfter);
    expect(after.savedContent).toBe(savedAfter);
    expect(after.extReload ?? 0).toBe(reloads);
    expect(shown.status).toBe(status);
    expect(shown.state.changeNotices).toHaveLength(notices);
    expect(shown.state.recentFiles[0]).toBe("/n/a.md");
  });

  it("a second notice for the same tab is not queued", () => {
    const tab = open("/n/a.md", "old", "mine");
    const once = showDocument(state([tab]), record("/n/a.md", "new"));
    const twice = showDocument(once.state, record("/n/a.md", "newer"));
    expect(twice.state.changeNotices).toHaveLength(1);
  });

  it("an equal file with a new time lends the tab its time and size", () => {
    const tab = open("/n/a.md", "same");
    const shown = showDocument(state([tab]), record("/n/a.md", "same", 50));
    expect(shown.state.tabs[0].diskMtime).toBe(50);
  });
});

describe("tabAfterSave", () => {
  const saved = (path: string, text: string): DocumentRecord => ({ ...record(path, text, 9) });

  it("a tab typed into during the save keeps the newer text and stays dirty", () => {
    const tab = { ...open("/n/a.md", "v1", "v2 and more"), name: "a.md" };
    const after = tabAfterSave(tab, "v2", saved("/n/a.md", "v2"), []);
    expect(after).toMatchObject({ content: "v2 and more", savedContent: "v2", diskMtime: 9 });
  });

  it("a tab left alone takes the written text and is clean", () => {
    const tab = open("/n/a.md", "v1", "x\r\ny");
    const after = tabAfterSave(tab, "x\r\ny", saved("/n/a.md", "x\ny"), []);
    expect(after).toMatchObject({ content: "x\ny", savedContent: "x\ny" });
  });

  it("a buffer saved under a name takes the name, the path and its vault", () => {
    const tab = { ...makeTab("t"), content: "t2" };
    const after = tabAfterSave(tab, "t2", saved("/n/new.md", "t2"), [makeVault("/n")]);
    expect(after).toMatchObject({ name: "new.md", path: "/n/new.md", vaultId: "/n", content: "t2", savedContent: "t2" });
  });
});
