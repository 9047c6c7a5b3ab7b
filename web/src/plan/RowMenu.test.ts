import { describe, expect, it } from "vitest";
import { rowMenuPlace } from "./RowMenu";

describe("rowMenuPlace", () => {
  // A 180 x 240 menu in a 1000 x 700 window.
  it.each([
    ["at the pointer", 300, 200, { left: 300, top: 200 }],
    ["moved left at the right edge", 950, 200, { left: 812, top: 200 }],
    ["moved up at the bottom", 300, 650, { left: 300, top: 452 }],
    ["both in the corner", 999, 699, { left: 812, top: 452 }],
  ])("%s", (_name, x, y, place) => {
    expect(rowMenuPlace(x, y, 180, 240, 1000, 700)).toEqual(place);
  });

  it("a window smaller than the menu keeps its top left corner on screen", () => {
    expect(rowMenuPlace(50, 50, 180, 240, 150, 200)).toEqual({ left: 8, top: 8 });
  });
});
