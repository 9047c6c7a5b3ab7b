import { describe, expect, it } from "vitest";
import type { KbItem } from "../platform/commands";
import { diffLines, groupConflictCopies, parseConflictTag } from "./kbVersions";

function item(path: string, over: Partial<KbItem> = {}): KbItem {
  const filename = path.slice(path.lastIndexOf("/") + 1);
  return { path, filename, title: filename, tags: [], type: "", status: "", createdMs: 0, updatedMs: 0, id: "", needsConversion: false, ...over };
}

describe("groupConflictCopies", () => {
  it("joins copies to their entry by id, else by the base name in the same folder", () => {
    const a = item("/kb/A.md", { id: "ID1" });
    const aCopy = item("/kb/A (conflict Laptop 1700000000).md", { id: "ID1", conflictOf: "A.md" });
    const old = item("/kb/sub/old.md");
    const oldCopy = item("/kb/sub/old (conflict Desk 1700000001).md", { conflictOf: "old.md" });
    const otherFolder = item("/kb/other/old (conflict Desk 1700000001).md", { conflictOf: "old.md" });
    const groups = groupConflictCopies([aCopy, old, a, oldCopy, otherFolder]);
    expect(groups.map((g) => [g.main.path, g.others.map((o) => o.path)])).toEqual([
      ["/kb/A.md", ["/kb/A (conflict Laptop 1700000000).md"]],
      ["/kb/sub/old.md", ["/kb/sub/old (conflict Desk 1700000001).md"]],
      ["/kb/other/old (conflict Desk 1700000001).md", []],
    ]);
  });

  it("with only copies the newest is the main (the first on a tie); one id twice is one group", () => {
    const c1 = item("/kb/x (conflict A 1700000000).md", { conflictOf: "x.md", updatedMs: 5 });
    const c2 = item("/kb/x (conflict B 1700000001).md", { conflictOf: "x.md", updatedMs: 9 });
    const c3 = item("/kb/x (conflict C 1700000002).md", { conflictOf: "x.md", updatedMs: 9 });
    expect(groupConflictCopies([c1, c2, c3])[0].main).toBe(c2);
    const one = item("/kb/one.md", { id: "SAME" });
    const two = item("/kb/two.md", { id: "SAME" });
    expect(groupConflictCopies([one, two])).toEqual([{ main: one, others: [two] }]);
  });

  it("folders compare with their letter case", () => {
    const base = item("/kb/Sub/old.md");
    const copy = item("/kb/sub/old (conflict D 1700000000).md", { conflictOf: "old.md" });
    expect(groupConflictCopies([base, copy])).toHaveLength(2);
  });
});

describe("parseConflictTag", () => {
  it.each([
    ["Laptop 1794200000", "Laptop", 1794200000],
    ["Office PC  1794200001", "Office PC", 1794200001],
    ["Laptop 12345678", "Laptop 12345678", null],
    ["1794200000", "1794200000", null],
    ["", "", null],
    [undefined, "", null],
  ])("%s", (tag, device, secs) => {
    const r = parseConflictTag(tag);
    expect(r.device).toBe(device);
    expect(r.when?.getTime() ?? null).toBe(secs === null ? null : secs * 1000);
  });
});

describe("diffLines", () => {
  const show = (d: ReturnType<typeof diffLines>) => d?.map((l) => `${l.kind[0]}:${l.text}`).join(" ");
  it.each([
    ["equal texts", "a\nb", "a\nb", "s:a s:b"],
    ["a changed middle line, the other side first on a tie", "a\nx\nc", "a\ny\nc", "s:a o:y t:x s:c"],
    ["CR LF and CR read as LF", "a\r\nb\rc", "a\nb\nc", "s:a s:b s:c"],
    ["an empty text is one empty line", "", "a", "o:a t:"],
    ["a suffix does not reach into the prefix", "a\na", "a\na\na", "s:a s:a o:a"],
    ["insertions keep the common run", "a\nb\nc", "a\nX\nb\nc\nY", "s:a o:X s:b s:c o:Y"],
  ])("%s", (_n, first, second, expected) => {
    expect(show(diffLines(first, second))).toBe(expected);
  });

  it("gives null past the cell limit", () => {
    const a = Array.from({ length: 100 }, (_, i) => `a${i}`).join("\n");
    const b = Array.from({ length: 100 }, (_, i) => `b${i}`).join("\n");
    expect(diffLines(a, b, 101 * 101 - 1)).toBeNull();
    expect(diffLines(a, b, 101 * 101)).toHaveLength(200);
  });
});
