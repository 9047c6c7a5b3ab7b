import { describe, expect, it } from "vitest";
import { samePath, isInsideFolder, baseName } from "../base/paths";
import { VAULT_HUES, attachVault, isDirty, makeTab, makeVault, tabTooltip, vaultForPath, vaultHue, vaultIdFor, type Vault } from "./tab";

/** The hue computed independently, with exact integer arithmetic. */
function referenceHue(path: string): number {
  let h = 0n;
  for (const unit of Array.from({ length: path.length }, (_, i) => path.charCodeAt(i))) h = BigInt.asIntN(32, h * 31n + BigInt(unit));
  const abs = h < 0n ? -h : h;
  return VAULT_HUES[Number(abs % 11n)];
}

describe("paths compare exactly", () => {
  it.each([
    ["/a/note.md", "/a/note.md", true],
    ["/A/Note.md", "/a/note.md", false],
    ["/a\\b.md", "/a/b.md", false],
    ["/a/b.md", null, false],
  ])("%s and %s", (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });

  it.each([
    ["/w/sub/x.md", "/w/sub", true],
    ["/w/sub/x.md", "/w/sub/", true],
    ["/w/subway/x.md", "/w/sub", false],
    ["/W/sub/x.md", "/w/sub", false],
    ["/anything", "/", true],
  ])("%s inside %s", (path, folder, inside) => {
    expect(isInsideFolder(path, folder)).toBe(inside);
  });

  it("a backslash belongs to the name", () => {
    expect(baseName("/notes/a\\b.md")).toBe("a\\b.md");
  });
});

describe("vaults", () => {
  const vaults: Vault[] = [makeVault("/w", 1), makeVault("/w/sub/", 2), makeVault("/x/Notes", 3)];

  it("a vault's id is its path as given, without a trailing slash", () => {
    expect(vaultIdFor("/x/Notes/")).toBe("/x/Notes");
    expect(makeVault("/x/notes").id).not.toBe(makeVault("/x/Notes").id);
    expect(makeVault("/w/sub/")).toMatchObject({ id: "/w/sub", name: "sub", path: "/w/sub/" });
  });

  it.each([
    ["a file of the nested vault", "/w/sub/x.md", "/w/sub"],
    ["a file of the outer vault", "/w/other/x.md", "/w"],
    ["a file whose folder differs in case", "/x/notes/a.md", null],
    ["a file outside every vault", "/elsewhere/a.md", null],
  ])("%s", (_, path, vaultId) => {
    expect(vaultForPath(path, vaults)?.id ?? null).toBe(vaultId);
  });

  it("attachVault sets, keeps or removes the id, and gives the same record when nothing changes", () => {
    const tab = makeTab("", "x.md", "/w/sub/x.md");
    const attached = attachVault(tab, vaults);
    expect(attached.vaultId).toBe("/w/sub");
    expect(attachVault(attached, vaults)).toBe(attached);
    expect(attachVault(attached, [])).not.toHaveProperty("vaultId");
    const loose = makeTab();
    expect(attachVault(loose, vaults)).toBe(loose);
  });

  it.each([
    ["inside its vault", "/w/sub/d/x.md", "/w/sub", "sub/d/x.md"],
    ["whose vault left the list", "/w/sub/d/x.md", "/gone", "/w/sub/d/x.md"],
    ["with a path of another case than its vault", "/W/sub/x.md", "/w/sub", "/W/sub/x.md"],
  ])("the tooltip of a tab %s", (_, path, vaultId, tooltip) => {
    expect(tabTooltip({ ...makeTab("", "x.md", path), vaultId }, vaults)).toBe(tooltip);
  });

  it("the tooltip of a buffer is its name", () => {
    expect(tabTooltip(makeTab("", "new-1.md"), vaults)).toBe("new-1.md");
  });

  it.each([
    ["a short path", "/w"],
    ["a path long enough to wrap 32 bits many times", "/home/someone/Documents/Work notes/Projects/2026/" + "ünïcødé-".repeat(20)],
    ["a path in another case", "/W"],
  ])("vaultHue of %s", (_, path) => {
    expect(vaultHue(path)).toBe(referenceHue(path));
    expect(VAULT_HUES).toContain(vaultHue(path));
  });
});

describe("makeTab", () => {
  it("starts clean, as an empty Untitled.md without a path by default", () => {
    const tab = makeTab();
    expect(tab).toMatchObject({ name: "Untitled.md", path: null, content: "", savedContent: "" });
    expect(isDirty(tab)).toBe(false);
    expect(isDirty({ ...tab, content: "x" })).toBe(true);
    expect(makeTab().id).not.toBe(tab.id);
  });
});
