import { describe, expect, it } from "vitest";
import { imageMaxFromInput, tabRowsFromInput } from "./numberFields";

describe("tab rows typed into Up to", () => {
  it.each([
    ["9", 8],
    ["8", 8],
    ["0", 1],
    ["-3", 1],
    ["2.6", 3],
    ["", 1],
    ["abc", null],
    ["Infinity", null],
  ])("%j stores %j", (typed, stored) => {
    expect(tabRowsFromInput(typed)).toBe(stored);
  });
});

describe("largest HTML picture", () => {
  it.each([
    ["0", null],
    ["-1", null],
    ["", null],
    ["  ", null],
    ["x", null],
    ["0.5", 0.5],
    ["12", 12],
  ])("%j stores %j", (typed, stored) => {
    expect(imageMaxFromInput(typed)).toBe(stored);
  });
});
