import { describe, expect, it } from "vitest";
import { drawnRows, scrollTopShowing } from "./drawnWindow";

describe("drawnRows", () => {
  // A pane 800 pixels high shows 24 rows of 32 below its 46-pixel header.
  it.each([
    ["the first frame draws only the rows in view", 0, false, [0, 24]],
    ["the slack never reaches above the first row", 8, true, [0, 8 + 24 + 8 + 16]],
    ["further down the slack lies on both sides", 64, true, [48, 64 + 24 + 8 + 16]],
  ] as const)("%s", (_name, rowStart, slack, want) => {
    expect(drawnRows(rowStart, 800, slack)).toEqual(want);
  });
});

describe("scrollTopShowing", () => {
  // A pane 400 pixels high, header included: 354 pixels of rows, each 32 high.
  it.each([
    ["a row in view leaves the pane where it is", 5, 100, 100],
    ["a row above comes to the top", 2, 320, 64],
    ["a row below comes to the bottom", 20, 0, 21 * 32 - 354],
    ["a row partly below comes fully into view", 11, 0, 12 * 32 - 354],
  ])("%s", (_name, row, scrollTop, want) => {
    expect(scrollTopShowing(row, scrollTop, 400)).toBe(want);
  });
});
