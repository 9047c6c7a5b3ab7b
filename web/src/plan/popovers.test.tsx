import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, press, type Mounted } from "../ui/testing/render";
import { CalendarPopover } from "./CalendarPopover";
import { PredecessorPopover } from "./PredecessorPopover";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  document.body.replaceChildren();
});

describe("plan popovers and the window's Escape", () => {
  const anchor = () => document.body.appendChild(document.createElement("button"));
  it.each([
    ["the calendar", (close: () => void) => <CalendarPopover anchor={anchor()} value="2026-03-04" onPick={() => undefined} onClose={close} />],
    ["the predecessor field", (close: () => void) => <PredecessorPopover anchor={anchor()} text="1" onCommit={(t) => t} onClose={close} />],
  ])("Escape in %s closes it and leaves focus mode alone", (_name, popover) => {
    const close = vi.fn();
    m = mount(popover(close));
    const leaveFocus = vi.fn();
    m.actions.add("window", [{ id: "view.leaveFocusMode", keys: ["Escape"], run: leaveFocus }]);
    press(m.get("[role=dialog] input, [role=dialog] button"), "Escape");
    expect(close).toHaveBeenCalledTimes(1);
    expect(leaveFocus).not.toHaveBeenCalled();
  });
});
