import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, type Mounted } from "./testing/render";
import { SwipeRow, type Reveal } from "./SwipeRow";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

function pointer(el: Element, type: string, x: number, y: number) {
  const e = new MouseEvent(type, { bubbles: true, clientX: x, clientY: y });
  Object.defineProperty(e, "pointerId", { value: 1 });
  act(() => {
    el.dispatchEvent(e);
  });
}

/** A drag from (100, 100) by (dx, dy), in two steps as a finger moves. */
function drag(el: Element, dx: number, dy = 0) {
  pointer(el, "pointerdown", 100, 100);
  pointer(el, "pointermove", 100 + dx / 2, 100 + dy / 2);
  pointer(el, "pointermove", 100 + dx, 100 + dy);
  pointer(el, "pointerup", 100 + dx, 100 + dy);
}

function Host({ secondary, calls }: { secondary: boolean; calls: { open: () => void; del: () => void; sec: () => void } }) {
  const [reveal, setReveal] = useState<Reveal>("none");
  return (
    <SwipeRow reveal={reveal} onReveal={setReveal} onOpen={calls.open} onDelete={calls.del} onSecondary={secondary ? calls.sec : undefined}>
      <span data-reveal={reveal}>row</span>
    </SwipeRow>
  );
}

function show(secondary: boolean) {
  const calls = { open: vi.fn(), del: vi.fn(), sec: vi.fn() };
  m = mount(<Host secondary={secondary} calls={calls} />);
  return { calls, face: m.get(".swipe-face"), reveal: () => m!.get("[data-reveal]").dataset.reveal };
}

describe("SwipeRow", () => {
  it.each([
    [false, 30, 0, "none"],
    [false, -30, 0, "none"],
    [false, -40, 0, "left"],
    [false, 60, 0, "none"], // no secondary action to reveal on the right
    [true, 40, 0, "right"],
    [true, -200, 0, "left"],
    [true, -60, -80, "none"], // mostly vertical: the list scrolls
    [false, -4, 3, "none"], // under 6 px: a tap
  ])("secondary %s, a drag of (%d, %d) reveals %s", (secondary, dx, dy, expected) => {
    const { face, reveal } = show(secondary);
    drag(face, dx, dy);
    expect(reveal()).toBe(expected);
  });

  it("a tap opens a closed row, and only closes a revealed one", () => {
    const { calls, face, reveal } = show(false);
    drag(face, 0);
    expect(calls.open).toHaveBeenCalledTimes(1);
    drag(face, -50);
    expect(reveal()).toBe("left");
    expect(m!.get("[aria-label=Delete]")).toBeTruthy();
    drag(face, 0);
    expect(reveal()).toBe("none");
    expect(calls.open).toHaveBeenCalledTimes(1);
    expect(m!.query("[aria-label=Delete]")).toBeNull();
  });

  it("a vertical move never opens the row", () => {
    const { calls, face } = show(true);
    drag(face, 2, 40);
    expect(calls.open).not.toHaveBeenCalled();
  });
});
