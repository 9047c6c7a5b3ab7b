import { describe, expect, it } from "vitest";
import type { OutlineHeading } from "./outlineHeadings";
import { currentRow, keepUnchangedRows, outlineFoot, outlineRowKeys, outlineRows, readingIndex } from "./outlineRows";
import { outlineTracker } from "./useOutline";

const h = (spec: string): OutlineHeading[] =>
  spec.split(" ").map((part, i) => {
    const [level, text = `h${i}`] = part.split(":");
    return { level: Number(level), text, from: i * 10, line: i + 1 };
  });

describe("outline rows", () => {
  it("keeps every unchanged row as the object shown before, so only changed rows are drawn again", () => {
    const show = (headings: OutlineHeading[], previous = new Map()) => {
      const keys = outlineRowKeys(headings);
      return keepUnchangedRows(previous, outlineRows(headings, 6, new Set(), keys).rows, keys);
    };
    const first = show(h("1:A 2:B 2:C 1:D"));
    // Typing in C: its row is new, the others are the same objects.
    const typed = show(h("1:A 2:B 2:Cx 1:D"), first.byKey);
    expect(typed.rows.map((r, i) => r === first.rows[i])).toEqual([true, true, false, true]);
    expect(typed.rows[2].text).toBe("Cx");
    // A row whose facts changed under the same key is new too: B gains a child here.
    const demoted = show(h("1:A 2:B 3:Cx 1:D"), typed.byKey);
    expect(demoted.rows.map((r, i) => r === typed.rows[i])).toEqual([true, false, false, true]);
    expect(demoted.rows[1].hasChildren).toBe(true);
    // A heading added above shifts every index after it, and those rows carry their new index.
    const added = show(h("1:Z 1:A 2:B 3:Cx 1:D"), demoted.byKey);
    expect(added.rows.slice(1).map((r) => r.index)).toEqual([1, 2, 3, 4]);
    expect(added.rows.slice(1).some((r, i) => r === demoted.rows[i])).toBe(false);
  });

  it("lists to the depth and counts what it hides", () => {
    const headings = h("1 2 3 3");
    const result = outlineRows(headings, 2, new Set());
    expect(result.rows.map((r) => r.index)).toEqual([0, 1]);
    expect(result.tooDeep).toBe(2);
    expect(outlineFoot(headings.length, result)).toBe("4 headings · 2 hidden");
    expect(outlineFoot(1, outlineRows(h("1"), 3, new Set()))).toBe("1 headings");
  });

  it("indents from the shallowest listed level", () => {
    const { rows } = outlineRows(h("2:A 3:B"), 3, new Set());
    expect(rows.map((r) => [r.text, r.indent, r.hasChildren, r.parent])).toEqual([
      ["A", 0, true, -1],
      ["B", 1, false, 0],
    ]);
  });

  it("folds twin headings apart, by occurrence", () => {
    const headings = h("1:A 2:x 1:A 2:y");
    const keys = outlineRowKeys(headings);
    expect(keys[0]).not.toBe(keys[2]);
    const { rows, foldedAway } = outlineRows(headings, 6, new Set([keys[2]]));
    expect(rows.map((r) => r.text)).toEqual(["A", "x", "A"]);
    expect(rows[2].collapsed).toBe(true);
    expect(foldedAway).toBe(1);
  });

  it("never gives two headings one key", () => {
    // The eleventh "A" and the first "A1" written without separators would both read "1A10"-like keys.
    const headings = [...Array.from({ length: 11 }, () => ({ level: 1, text: "A" })), { level: 1, text: "A1" }, { level: 1, text: "A1" }];
    const keys = outlineRowKeys(headings);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it("makes a collapsed ancestor the current row", () => {
    const headings = h("1:A 2:B 3:C 2:D");
    const keys = outlineRowKeys(headings);
    const open = outlineRows(headings, 6, new Set());
    expect(currentRow(open.rows, headings, 2)).toBe(2);
    const folded = outlineRows(headings, 6, new Set([keys[0]]));
    expect(currentRow(folded.rows, headings, 2)).toBe(0);
    expect(currentRow(outlineRows(headings, 1, new Set()).rows, headings, 3)).toBe(0);
    expect(currentRow(open.rows, headings, -1)).toBe(-1);
  });
});

describe("reading index and hold", () => {
  it.each([
    [-5, -1],
    [0, 0],
    [9, 0],
    [10, 1],
    [999, 3],
  ])("position %s reads heading %s", (pos, index) => {
    expect(readingIndex(h("1 2 2 1"), pos)).toBe(index);
  });

  it("holds a jumped-to heading until the user scrolls", () => {
    const seen: number[] = [];
    const t = outlineTracker((_, reading) => seen.push(reading));
    t.editorFeed.onHeadings(h("1 2 2 1"));
    t.editorFeed.onReadingPos(15);
    t.holdAt(3);
    t.editorFeed.onReadingPos(0);
    t.previewFeed.onActive(1);
    expect(seen.at(-1)).toBe(3);
    t.editorFeed.onUserScroll();
    t.editorFeed.onReadingPos(25);
    expect(seen.at(-1)).toBe(2);
  });

  it("forgets everything on a new context only", () => {
    const seen: Array<[number, number]> = [];
    const t = outlineTracker((headings, reading) => seen.push([headings.length, reading]));
    t.resetOn("a|editor");
    t.editorFeed.onHeadings(h("1 2"));
    t.holdAt(1);
    t.resetOn("a|editor");
    expect(seen.at(-1)).toEqual([2, 1]);
    t.resetOn("b|editor");
    expect(seen.at(-1)).toEqual([0, -1]);
    t.editorFeed.onHeadings(h("1 2"));
    t.editorFeed.onReadingPos(0);
    expect(seen.at(-1)).toEqual([2, 0]);
  });
});
