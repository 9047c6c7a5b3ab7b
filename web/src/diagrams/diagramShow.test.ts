import { describe, expect, it } from "vitest";
import { fitSize, iconNotice, isBlankText, isEmptyPicture } from "./diagramShow";

describe("showing a page", () => {
  it.each([
    [{ width: 1000, height: 800 }, { width: 200, height: 100 }], // capped at twice
    [{ width: 60, height: 60 }, { width: 12, height: 6 }], // 0.12
    [{ width: 50, height: 50 }, { width: 5, height: 3 }], // the 5 % floor
  ])("fits 100 × 50 on a stage of %o as %o", (stage, shown) => {
    expect(fitSize(stage, { width: 100, height: 50 })).toEqual(shown);
  });

  it("counts an icon or icons in its notice, and says nothing for none", () => {
    const tail = " in this diagram can't be shown yet. They appear as blank boxes.";
    expect(iconNotice(1)).toBe(`1 icon${tail}`);
    expect(iconNotice(2)).toBe(`2 icons${tail}`);
    expect(iconNotice(0)).toBeNull();
  });

  it("takes white space, and a one-page dot, as an empty diagram", () => {
    expect(isBlankText("\uFEFF \n\t")).toBe(true);
    expect(isBlankText(" <mxfile/>")).toBe(false);
    expect(isEmptyPicture(1, { width: 2, height: 2 })).toBe(true);
    expect(isEmptyPicture(2, { width: 1, height: 1 })).toBe(false);
    expect(isEmptyPicture(1, { width: 3, height: 1 })).toBe(false);
  });
});
