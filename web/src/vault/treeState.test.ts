import { beforeEach, describe, expect, it } from "vitest";
import type { VaultFolder, VaultNode } from "../platform/commands";
import {
  changedKeys,
  collapseAll,
  expandAll,
  expandTopLevel,
  hasFolders,
  isExpanded,
  keepUnchanged,
  loadTreeExpanded,
  rowAt,
  saveTreeExpanded,
  toggledRows,
  visibleRows,
  type ExpandedMap,
} from "./treeState";

const file = (path: string, editable = true): VaultNode => ({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1), path, editable });
const folder = (path: string, children: VaultNode[]): VaultFolder => ({ kind: "folder", name: path.slice(path.lastIndexOf("/") + 1), path, children });

// /v: a/ (b/ (deep.md), a.md), top.md
const tree = () => folder("/v", [folder("/v/a", [folder("/v/a/b", [file("/v/a/b/deep.md")]), file("/v/a/a.md")]), file("/v/top.md")]);
const shown = (root: VaultFolder, map: Record<string, boolean>) => {
  const rows = visibleRows(root, map);
  return rows.nodes.map((n, i) => `${"  ".repeat(rows.depths[i])}${n.name}`);
};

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
    expect(visibleRows(tree(), {}).parents).toEqual(["/v", "/v/a", "/v/a", "/v"]);
    expect(rowAt(visibleRows(tree(), {}), 1, {})).toMatchObject({ depth: 1, expanded: false, parent: "/v/a" });
  });

  // A wider tree: two levels of folders with files, so a toggle can land
  // at the top, in the middle, at the end, inside a closed folder, or twice.
  const wide = () =>
    folder(
      "/w",
      ["p", "q", "r"].map((t) =>
        folder(`/w/${t}`, [
          ...["x", "y"].map((u) => folder(`/w/${t}/${u}`, [file(`/w/${t}/${u}/1.md`), file(`/w/${t}/${u}/2.md`)])),
          file(`/w/${t}/f.md`),
        ]),
      ),
    );
  it.each([
    { what: "close a top folder", start: {}, toggle: ["/w/p", false] },
    { what: "close the last top folder", start: {}, toggle: ["/w/r", false] },
    { what: "open a nested folder", start: {}, toggle: ["/w/q/y", true] },
    { what: "close an open nested folder", start: { "/w/q/x": true }, toggle: ["/w/q", false] },
    { what: "reopen a folder whose child is open", start: { "/w/q": false, "/w/q/x": true }, toggle: ["/w/q", true] },
    { what: "open a folder inside a closed one", start: { "/w/p": false }, toggle: ["/w/p/x", true] },
    { what: "set a folder to what it shows already", start: {}, toggle: ["/w/p", true] },
  ] as { what: string; start: ExpandedMap; toggle: [string, boolean] }[])("one folder toggled lays out as a fresh walk: $what", ({ start, toggle }) => {
    const root = wide();
    const before = visibleRows(root, start);
    const after = { ...start, [toggle[0]]: toggle[1] };
    expect(changedKeys(start, after, 2)).toEqual(start[toggle[0]] === toggle[1] ? [] : [toggle[0]]);
    expect(toggledRows(before, toggle[0], start, after)).toEqual(visibleRows(root, after));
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
