import { afterEach, describe, expect, it, vi } from "vitest";
import { WINDOW_SCOPE } from "../ui/actions";
import { mount, press, type Mounted } from "../ui/testing/render";
import { EmailPictures } from "./EmailPictures";

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
});

const items = ["a.png", "b.png", "c.png"].map((title) => ({ title, src: `data:image/png;base64,${btoa(title)}` }));

describe("EmailPictures", () => {
  it("steps with the arrows and stops at either end; Escape closes it; the window's keys wait under it", () => {
    const onClose = vi.fn();
    const closeTab = vi.fn();
    m = mount();
    m.actions.add(WINDOW_SCOPE, [{ id: "tabs.close", keys: ["Mod-w"], run: closeTab }]);
    m.render(<EmailPictures items={items} start={1} onClose={onClose} />);
    const shown = () => m!.get("[data-testid=email-pictures] img").getAttribute("alt");
    expect(shown()).toBe("b.png");
    const steps = ["ArrowRight", "ArrowRight", "ArrowLeft", "ArrowLeft", "ArrowLeft"].map((key) => (press(window, key), shown()));
    expect(steps).toEqual(["c.png", "c.png", "b.png", "a.png", "a.png"]);
    press(window, "w", { ctrl: true });
    expect(closeTab).not.toHaveBeenCalled();
    press(window, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
