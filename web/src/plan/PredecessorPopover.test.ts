import { describe, expect, it } from "vitest";
import { POPOVER_WIDTH, popoverPlace } from "./PredecessorPopover";

const button = (left: number, top: number, w = 24, h = 20) => ({ left, top, right: left + w, bottom: top + h, width: w, height: h, x: left, y: top }) as DOMRect;

describe("popoverPlace", () => {
  // A 1000 x 700 window; the popover is 256 wide and, unless said, 150 high.
  it.each([
    ["below, right edges aligned", button(500, 100), 150, { left: 524 - POPOVER_WIDTH, top: 124 }],
    ["kept 8 pixels from the left edge", button(20, 100), 150, { left: 8, top: 124 }],
    ["kept 8 pixels from the right edge", button(990, 100), 150, { left: 1000 - 8 - POPOVER_WIDTH, top: 124 }],
    ["just fits below: stays below", button(500, 518), 150, { left: 268, top: 542 }],
    ["one pixel short below: moves above with a 4-pixel gap", button(500, 519), 150, { left: 268, top: 519 - 4 - 150 }],
    ["no room above either: held 8 pixels from the top", button(500, 100), 640, { left: 268, top: 8 }],
    ["not measured yet (height 0) near the bottom: below", button(500, 660), 0, { left: 268, top: 684 }],
  ])("%s", (_name, b, height, place) => {
    expect(popoverPlace(b, height, 1000, 700)).toEqual(place);
  });
});
