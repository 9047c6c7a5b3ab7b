import { beforeEach, describe, expect, it } from "vitest";
import type { VaultFolder, VaultNode } from "../platform/commands";
import { collapseAll, expandAll, expandTopLevel, hasFolders, isExpanded, keepUnchanged, loadTreeExpanded, saveTreeExpanded, visibleRows } from "./treeState";

const file = (path: string, editable = true): VaultNode => ({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1), path, editable });
const folder = (path: string, children: VaultNode[]): VaultFolder => ({ kind: "folder", name: path.slice(path.lastIndexOf("/") + 1), path, children });

// /v: a/ (b/ (deep.md), a.md), top.md
const tree = () => folder("/v", [folder("/v/a", [folder("/v/a/b", [file("/v/a/b/deep.md")]), file("/v/a/a.md")]), file("/v/top.md")]);
const shown = (root: VaultFolder, map: Record<string, boolean>) => visibleRows(root, map).map((r) => `${"  ".repeat(r.depth)}${r.node.name}`);

beforeEach(() => localStorage.clear());

describe("the stored open folders", () => {
  it.each([
    { what: "missing", stored: null, map: {} },
    { what: "not JSON", stored: "{nope", map: {} },
    { what: "an array", stored: '["/v/a"]', map: {} },
    { what: "a number", stored: "5", map: {} },
    { what: "an object", stored: '{"/v/a":false,"/v/a/b":true,"/v/x":"yes"}', map: { "/v/a": false, "/v/a/b": true } },
  ])("$what", ({ stored, map }) => {
    if (stored !== null) localStorage.setItem("velmor.treeExpanded", stored);
    expect(loadTreeExpanded()).toEqual(map);
  });

  it("writes a fresh map over a broken one", () => {
    localStorage.setItem("velmor.treeExpanded", "{nope");
    saveTreeExpanded({ ...loadTreeExpanded(), "/v/a": false });
    expect(JSON.parse(localStorage.getItem("velmor.treeExpanded")!)).toEqual({ "/v/a": false });
  });
});

describe("rows", () => {
  it("opens top-level folders and closes deeper ones unless the map says otherwise", () => {
    expect(isExpanded({}, "/v/a", 0)).toBe(true);
    expect(isExpanded({}, "/v/a/b", 1)).toBe(false);
    expect(shown(tree(), {})).toEqual(["a", "  b", "  a.md", "top.md"]);
    expect(shown(tree(), { "/v/a/b": true })).toEqual(["a", "  b", "    deep.md", "  a.md", "top.md"]);
    expect(shown(tree(), { "/v/a": false, "/v/a/b": true })).toEqual(["a", "top.md"]);
  });

  it("gives each row the folder it is listed in", () => {
    expect(visibleRows(tree(), {}).map((r) => r.parent)).toEqual(["/v", "/v/a", "/v/a", "/v"]);
  });
});

describe("the toolbar's maps", () => {
  const other = { "/w/elsewhere": false };
  it.each([
    { what: "expand all", apply: expandAll, map: { "/v/a": true, "/v/a/b": true } },
    { what: "top level only", apply: expandTopLevel, map: { "/v/a": true, "/v/a/b": false } },
    { what: "collapse all", apply: collapseAll, map: { "/v/a": false, "/v/a/b": false } },
  ])("$what sets this tree's folders and keeps other vaults' entries", ({ apply, map }) => {
    expect(apply(tree(), { ...other, "/v/a": false })).toEqual({ ...other, ...map });
  });

  it("offers them only when the tree has a folder", () => {
    expect(hasFolders(tree())).toBe(true);
    expect(hasFolders(folder("/v", [file("/v/x.md")]))).toBe(false);
    expect(hasFolders(null)).toBe(false);
  });
});

describe("keepUnchanged", () => {
  it("hands back the same tree when a reload finds no change", () => {
    const before = tree();
    expect(keepUnchanged(before, tree())).toBe(before);
  });

  it("keeps the unchanged parts of a changed tree", () => {
    const before = tree();
    const after = tree();
    (after.children[0] as VaultFolder).children.push(file("/v/a/new.md"));
    const merged = keepUnchanged(before, after);
    expect(merged).not.toBe(before);
    expect(merged.children[1]).toBe(before.children[1]);
    const a = merged.children[0] as VaultFolder;
    expect(a.children[0]).toBe((before.children[0] as VaultFolder).children[0]);
    expect(a.children.map((n) => n.name)).toEqual(["b", "a.md", "new.md"]);
  });

  it("takes a file whose editability changed", () => {
    const before = folder("/v", [file("/v/x.md", true)]);
    const merged = keepUnchanged(before, folder("/v", [file("/v/x.md", false)]));
    expect((merged.children[0] as { editable: boolean }).editable).toBe(false);
  });
});
