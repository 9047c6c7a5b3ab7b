import { describe, expect, it } from "vitest";
import { activeIndexOf, gestureDir, headingsOf, htmlViewOf, isHtmlFile, stepZoom, zoomPercent } from "./htmlPreviewModel";

describe("zoom steps", () => {
  it.each([
    // [from, dir, to]
    [1, 1, 1.1],
    [1.1, 1, 1.25],
    [1.25, 1, 1.5],
    [1.5, 1, 1.75],
    [1.75, 1, 2],
    [3, 1, 3], // the last step holds
    [0.5, -1, 0.5], // the first step holds
    [0.67, -1, 0.5],
    [2.5, 0, 1], // reset
    [0.5, 0, 1],
    [1.3, 1, 1.1], // not a step: counted from 1
    [1.3, -1, 0.9],
    [Number.NaN, 1, 1.1],
  ])("from %s by %s gives %s", (from, dir, to) => {
    expect(stepZoom(from, dir)).toBe(to);
  });

  it("five steps in from 100% pass every step to 200%", () => {
    const seen: number[] = [];
    let z = 1;
    for (let i = 0; i < 5; i++) seen.push((z = stepZoom(z, 1)));
    expect(seen).toEqual([1.1, 1.25, 1.5, 1.75, 2]);
  });

  it.each([
    [0.67, 67],
    [1.25, 125],
    [1, 100],
  ])("%s shows as %s%%", (z, p) => expect(zoomPercent(z)).toBe(p));
});

describe("views and files", () => {
  it.each([
    ["a.html", true],
    ["A.HTM", true],
    ["page.Html", true],
    ["notes.md", false],
    ["html", false],
    ["a.html.md", false],
    [null, false],
  ])("%s is an HTML file: %s", (name, yes) => expect(isHtmlFile(name)).toBe(yes));

  it.each([
    ["source", "source"],
    ["split", "split"],
    ["preview", "preview"],
    [undefined, "preview"],
    ["Split", "preview"],
  ] as const)("a stored view %s reads as %s", (stored, view) => expect(htmlViewOf(stored)).toBe(view));
});

describe("messages from the frame", () => {
  const entry = (i: number) => ({ level: 1 + (i % 6), text: `Heading ${i}` });

  it("takes well-formed headings", () => {
    expect(headingsOf({ type: "velmor-outline", headings: [entry(0), entry(1)] })).toEqual([
      { level: 1, text: "Heading 0" },
      { level: 2, text: "Heading 1" },
    ]);
    expect(headingsOf({ headings: [] })).toEqual([]);
  });

  it.each([
    ["a level 7 entry", { headings: [entry(0), { level: 7, text: "x" }] }],
    ["a level 0 entry", { headings: [{ level: 0, text: "x" }] }],
    ["a fractional level", { headings: [{ level: 1.5, text: "x" }] }],
    ["a level given as text", { headings: [{ level: "1", text: "x" }] }],
    ["a missing text", { headings: [{ level: 1 }] }],
    ["a text that is no string", { headings: [{ level: 1, text: 5 }] }],
    ["an entry that is no object", { headings: ["h1"] }],
    ["a null entry", { headings: [null] }],
    ["no list", { headings: "h1" }],
    ["no headings at all", {}],
    ["a message that is no object", "velmor-outline"],
    ["null", null],
  ])("drops the whole message with %s", (_what, data) => {
    expect(headingsOf(data)).toBeNull();
  });

  it("reads only the first 5000 entries, so a bad entry after them does not count", () => {
    const many = Array.from({ length: 6000 }, (_, i) => entry(i));
    many[5500] = { level: 9, text: "ignored" };
    const read = headingsOf({ headings: many });
    expect(read).toHaveLength(5000);
    expect(read![4999]).toEqual(entry(4999));
  });

  it("cuts texts at 500 characters", () => {
    const read = headingsOf({ headings: [{ level: 2, text: "x".repeat(501) }, { level: 3, text: "y".repeat(500) }] });
    expect(read!.map((h) => h.text.length)).toEqual([500, 500]);
  });

  it.each([
    [{ index: -1 }, -1],
    [{ index: 0 }, 0],
    [{ index: 4999 }, 4999],
    [{ index: 5000 }, null],
    [{ index: -2 }, null],
    [{ index: 1.5 }, null],
    [{ index: "3" }, null],
    [{}, null],
    [null, null],
  ])("an active index in %j reads as %s", (data, index) => expect(activeIndexOf(data)).toBe(index));

  it.each([
    [{ dir: 1 }, 1],
    [{ dir: -1 }, -1],
    [{ dir: 0 }, 0],
    [{ dir: 2 }, null],
    [{ dir: "1" }, null],
    [{}, null],
    [[1], null],
  ])("a gesture %j reads as %s", (data, dir) => expect(gestureDir(data)).toBe(dir));
});
