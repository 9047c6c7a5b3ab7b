import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, press, type Mounted } from "../ui/testing/render";
import { TipsDialog } from "./TipsDialog";
import { buildTips, keyLabels } from "./tips";

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
});

const title = () => document.querySelector(".tips-current h3")?.textContent;
const count = () => document.querySelector(".tips-count")?.textContent;

function show(startId = "") {
  const onClose = vi.fn();
  m = mount(<TipsDialog startId={startId} onClose={onClose} />);
  return onClose;
}

describe("moving through the tips", () => {
  it("Back on the first tip shows the last; Next on the last shows the first", () => {
    show();
    expect(title()).toBe("Welcome to Velmor");
    expect(count()).toBe("1 of 13");
    click(m!.button("Back"));
    expect(title()).toBe("Sync your Knowledge Base (Beta)");
    expect(count()).toBe("13 of 13");
    click(m!.button("Next"));
    expect(title()).toBe("Welcome to Velmor");
  });

  it("the arrow keys move anywhere in the window; Escape closes", () => {
    const onClose = show("tables");
    expect(title()).toBe("Edit tables in place");
    press(window, "ArrowRight");
    expect(title()).toBe("Find your way in long documents");
    press(window, "ArrowLeft");
    press(window, "ArrowLeft");
    expect(title()).toBe("Diagrams that draw themselves");
    expect(onClose).not.toHaveBeenCalled();
    press(window, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("starts on the first tip for an unknown id; the list marks the current one and jumps", () => {
    show("no-such-tip");
    expect(title()).toBe("Welcome to Velmor");
    click(Array.from(document.querySelectorAll<HTMLButtonElement>('[aria-label="All tips"] button')).find((b) => b.textContent === "Plans and Gantt charts")!);
    expect(title()).toBe("Plans and Gantt charts");
    expect(document.querySelector('[aria-label="All tips"] [aria-current=true]')?.textContent).toBe("Plans and Gantt charts");
  });

  it("a press on the backdrop closes; one inside does not", () => {
    const onClose = show();
    document.querySelector(".tips-dialog")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    document.querySelector(".tips-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("what a tip shows", () => {
  it("the capture tip's keys here read Ctrl and Alt, as key caps with a spoken form", () => {
    show("capture");
    expect(document.querySelector(".tips-current")?.textContent).toContain(
      "Ctrl+Alt+L adds it to the end of the note you have open instead. Both shortcuts can be changed in Settings.",
    );
    const keys = document.querySelector(".tips-keys")!;
    expect(keys.getAttribute("aria-label")).toBe("Shortcut: Ctrl Alt N");
    expect(Array.from(keys.querySelectorAll("kbd")).map((k) => k.textContent)).toEqual(["Ctrl", "Alt", "N"]);
  });

  it("on a Mac the labels are ⌘ and ⌥", () => {
    const capture = buildTips(keyLabels(true)).find((t) => t.id === "capture")!;
    expect(capture.body[1]).toBe("⌘+⌥+L adds it to the end of the note you have open instead. Both shortcuts can be changed in Settings.");
    expect(capture.keys).toEqual(["⌘", "⌥", "N"]);
  });

  it.each([
    ["welcome", true],
    ["sync", true],
    ["shortcuts", false],
  ])("%s: a picture with its alt text when this build has one, else the icon", (id, hasPicture) => {
    show(id);
    const frame = document.querySelector(".tips-picture")!;
    const tip = buildTips(keyLabels(false)).find((t) => t.id === id)!;
    if (hasPicture) {
      expect(frame.querySelector("img")?.getAttribute("alt")).toBe(tip.imageAlt);
      expect(frame.querySelector("img")?.getAttribute("src")).toBe(`/tips/${id}.webp`);
    } else {
      expect(frame.querySelector("img")).toBeNull();
      expect(frame.querySelector("svg")).not.toBeNull();
    }
  });
});
