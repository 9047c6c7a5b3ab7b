import { describe, expect, it } from "vitest";
import { nudgeInside } from "./insideWindow";

describe("nudgeInside", () => {
  const box = (left: number, top: number, w: number, h: number) => ({ left, top, right: left + w, bottom: top + h });
  it.each([
    ["inside: stays", box(100, 50, 300, 200), { x: 0, y: 0 }],
    ["past the right edge: moves left to the margin", box(950, 50, 300, 200), { x: -158, y: 0 }],
    ["past the bottom: moves up", box(100, 700, 300, 200), { x: 0, y: -108 }],
    ["past both", box(1000, 750, 300, 200), { x: -208, y: -158 }],
    ["wider than the window: its left edge stays in sight", box(500, 50, 1200, 200), { x: -492, y: 0 }],
    ["left of the window: moves right", box(-40, 50, 300, 200), { x: 48, y: 0 }],
  ])("%s", (_name, b, moved) => {
    expect(nudgeInside(b, 1100, 800)).toEqual(moved);
  });
});
