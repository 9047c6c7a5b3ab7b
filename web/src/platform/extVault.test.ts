import { describe, expect, it } from "vitest";
import { EXT_SCHEME, isExtPath, makeExtPath, parseExtPath } from "./extVault";

describe("vault paths", () => {
  it.each([
    ["B1", undefined, "velmor-vault://B1"],
    ["B1", "", "velmor-vault://B1"],
    ["B1", "/a/b.md", "velmor-vault://B1/a/b.md"],
    ["B1", "\\\\a/b.md", "velmor-vault://B1/a/b.md"],
    ["B1", "/\\/", "velmor-vault://B1"],
    ["B1", "a\\b.md", "velmor-vault://B1/a\\b.md"],
  ])("makeExtPath(%s, %s) is %s", (id, rel, path) => {
    expect(makeExtPath(id, rel)).toBe(path);
  });

  it.each([
    ["velmor-vault://B1", "B1", ""],
    ["velmor-vault://B1/", "B1", ""],
    ["velmor-vault://B1/a/b.md", "B1", "a/b.md"],
    ["velmor-vault://B1//a", "B1", "/a"],
  ])("parseExtPath(%s) is %s and %j", (path, bookmarkId, relPath) => {
    expect(parseExtPath(path)).toEqual({ bookmarkId, relPath });
  });

  it("tells vault paths by the exact prefix only", () => {
    expect(EXT_SCHEME).toHaveLength(15);
    for (const notOne of ["", null, undefined, 7, "VELMOR-VAULT://B1", "Velmor-vault://B1", "/home/u/velmor-vault://B1"]) {
      expect(isExtPath(notOne)).toBe(false);
    }
    expect(isExtPath("velmor-vault://B1")).toBe(true);
  });
});
