import { describe, expect, it } from "vitest";
import { makeTab, makeVault } from "../tabs/tab";
import { pathAfterRename, tabsAfterRename } from "./renames";
import { RenamingSet } from "../documents/renaming";

describe("pathAfterRename", () => {
  it.each([
    { path: "/v/old/x.md", from: "/v/old", to: "/v/new", folder: true, after: "/v/new/x.md" },
    { path: "/v/old/deep/y.md", from: "/v/old", to: "/v/new", folder: true, after: "/v/new/deep/y.md" },
    { path: "/v/older/x.md", from: "/v/old", to: "/v/new", folder: true, after: null },
    { path: "/v/Old/x.md", from: "/v/old", to: "/v/new", folder: true, after: null },
    { path: "/v/a.md", from: "/v/a.md", to: "/v/b.md", folder: false, after: "/v/b.md" },
    // Another file on this system, though it differs only in case.
    { path: "/v/A.md", from: "/v/a.md", to: "/v/b.md", folder: false, after: null },
    { path: "/v/a.md/x", from: "/v/a.md", to: "/v/b.md", folder: false, after: null },
  ])("$path after $from → $to", ({ path, from, to, folder, after }) => {
    expect(pathAfterRename(path, from, to, folder)).toBe(after);
  });
});

describe("tabsAfterRename", () => {
  it("moves every tab under a renamed folder with its unsaved text and its new stat", () => {
    const vaults = [makeVault("/v", 0)];
    const dirty = { ...makeTab("saved", "x.md", "/v/old/x.md"), content: "typed", diskMtime: 5, diskSize: 5 };
    const unstatted = { ...makeTab("y", "y.md", "/v/old/y.md"), diskMtime: 7, diskSize: 1 };
    const outside = makeTab("z", "x.md", "/v/older/x.md");
    const stats = new Map([["/v/new/x.md", { mtime: 9, size: 5 }]]);
    const after = tabsAfterRename([dirty, unstatted, outside], "/v/old", "/v/new", true, (p) => stats.get(p), vaults);
    expect(after[0]).toMatchObject({ path: "/v/new/x.md", name: "x.md", content: "typed", savedContent: "saved", diskMtime: 9, diskSize: 5, vaultId: "/v" });
    expect(after[1]).toMatchObject({ path: "/v/new/y.md", diskMtime: 7, diskSize: 1 });
    expect(after[2]).toBe(outside);
  });

  it("renames the tab of the file itself and leaves a tab on a name of another case alone", () => {
    const a = makeTab("a", "a.md", "/v/a.md");
    const upper = makeTab("A", "A.md", "/v/A.md");
    const after = tabsAfterRename([a, upper], "/v/a.md", "/v/b.md", false, () => null, []);
    expect(after[0]).toMatchObject({ path: "/v/b.md", name: "b.md" });
    expect(after[1]).toBe(upper);
  });
});

describe("RenamingSet", () => {
  it("holds every path under a folder entered with its prefix, and only those", () => {
    const set = new RenamingSet([RenamingSet.entryFor("/v/old", true), RenamingSet.entryFor("/v/a.md", false)]);
    expect(set.has("/v/old/x.md")).toBe(true);
    expect(set.has("/v/old/deep/y.md")).toBe(true);
    expect(set.has("/v/older/x.md")).toBe(false);
    expect(set.has("/v/a.md")).toBe(true);
    expect(set.has("/v/a.md.bak")).toBe(false);
    set.delete("/v/old/");
    expect(set.has("/v/old/x.md")).toBe(false);
  });
});
