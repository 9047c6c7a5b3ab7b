import { describe, expect, it } from "vitest";
import { makeTab, type Tab } from "./tab";
import { closeTabs, dirtyAmong, drawnOrder, neighbourTab, newBuffer, othersOf, pushRecent, reorderTabs, toTheRightOf, togglePin } from "./tabList";

/** Tabs named by letters, with ids equal to their names; dirty ones listed. */
function tabs(names: string, dirty = ""): Tab[] {
  return names.split("").map((n) => ({ ...makeTab(n, n), id: n, content: dirty.includes(n) ? `${n}*` : n }));
}
const names = (list: readonly Tab[]) => list.map((t) => t.id).join("");

describe("closing", () => {
  it.each([
    ["the active tab gives way to its right neighbour", "ABCD", "C", "C", undefined, "ABD", "D"],
    ["the active last tab gives way to its left neighbour", "ABCD", "D", "D", undefined, "ABC", "C"],
    ["an inactive tab leaves the active one", "ABCD", "A", "C", undefined, "ABD", "A"],
    ["a set with the active one keeps the chosen tab", "ABCDE", "B", "ACD", "B", "BE", "B"],
    ["a set whose chosen tab closed too falls to the position", "ABCDE", "B", "BC", "C", "ADE", "D"],
  ])("%s", (_, list, active, closing, keep, left, nowActive) => {
    const after = closeTabs(tabs(list), active, closing.split(""), keep);
    expect(names(after.tabs)).toBe(left);
    expect(after.activeTabId).toBe(nowActive);
  });

  it("closing the last tab leaves one new empty Untitled.md, active", () => {
    const after = closeTabs(tabs("A"), "A", ["A"]);
    expect(after.tabs).toHaveLength(1);
    expect(after.tabs[0]).toMatchObject({ name: "Untitled.md", path: null, content: "" });
    expect(after.activeTabId).toBe(after.tabs[0].id);
  });

  it("Close Others with two of five dirty names those two, in list order", () => {
    const list = tabs("ABCDEF", "EB");
    const set = othersOf(list, "C");
    expect(set.join("")).toBe("ABDEF");
    expect(names(dirtyAmong(list, set))).toBe("BE");
    const after = closeTabs(list, "A", set, "C");
    expect(names(after.tabs)).toBe("C");
    expect(after.activeTabId).toBe("C");
  });

  it("to the right goes by list order while pinned tabs are drawn first", () => {
    const list = tabs("ABCD").map((t) => (t.id === "D" ? { ...t, pinned: true } : t));
    expect(names(drawnOrder(list))).toBe("DABC");
    expect(toTheRightOf(list, "B").join("")).toBe("CD");
    expect(toTheRightOf(list, "D")).toEqual([]);
    expect(toTheRightOf(list, "?")).toEqual([]);
  });
});

describe("reorderTabs", () => {
  it.each([
    ["A onto C", "A", "C", "BCAD"],
    ["D onto B", "D", "B", "ADBC"],
    ["a tab onto itself", "B", "B", "ABCD"],
    ["an unknown tab", "X", "B", "ABCD"],
    ["onto an unknown tab", "A", "X", "ABCD"],
  ])("%s", (_, dragged, target, order) => {
    expect(names(reorderTabs(tabs("ABCD"), dragged, target))).toBe(order);
  });
});

describe("recent files", () => {
  it("puts the path first once and keeps ten", () => {
    let recent: string[] = [];
    for (let i = 1; i <= 11; i++) recent = pushRecent(recent, `/n/${i}.md`);
    expect(recent).toHaveLength(10);
    expect(recent[0]).toBe("/n/11.md");
    expect(recent).not.toContain("/n/1.md");
    recent = pushRecent(recent, "/n/5.md");
    expect(recent[0]).toBe("/n/5.md");
    expect(recent.filter((p) => p === "/n/5.md")).toHaveLength(1);
  });

  it("paths of another case are other files", () => {
    const recent = pushRecent(pushRecent([], "/notes/a.md"), "/Notes/A.md");
    expect(recent).toEqual(["/Notes/A.md", "/notes/a.md"]);
  });
});

describe("other operations", () => {
  it("a new buffer is named by the counter and kind, clean, and moves the counter on", () => {
    const { tab, untitledCounter } = newBuffer(3, "txt");
    expect(tab).toMatchObject({ name: "new-3.txt", path: null, content: "", savedContent: "" });
    expect(untitledCounter).toBe(4);
    expect(newBuffer(4, "md", "# Plan", "project-plan-4").tab).toMatchObject({ name: "project-plan-4.md", content: "# Plan", savedContent: "# Plan" });
  });

  it("pinning flips the pin and clears the italic mark", () => {
    const list = tabs("AB").map((t) => ({ ...t, ephemeral: true }));
    const once = togglePin(list, "A");
    expect(once[0]).toMatchObject({ pinned: true, ephemeral: false });
    expect(once[1]).toBe(list[1]);
    expect(togglePin(once, "A")[0].pinned).toBe(false);
  });

  it.each([
    ["next", "ABC", "C", 1, "A"],
    ["previous", "ABC", "A", -1, "C"],
    ["with one tab, nothing", "A", "A", 1, null],
  ] as const)("the %s tab wraps round", (_, list, active, step, next) => {
    expect(neighbourTab(tabs(list), active, step)).toBe(next);
  });
});
