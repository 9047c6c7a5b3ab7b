// The viewer's overlay in jsdom: opening and closing, stepping, the keys,
// and late answers after the item changed.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ActionRegistry, WINDOW_SCOPE } from "../ui/actions";
import { isDiagramViewerOpen, openDiagramViewer, openMediaViewer as open, type ViewerItem } from "./mediaViewer";

// The window's keys, as the program's root holds them.
let keys: ActionRegistry;
let detach: () => void;
const openMediaViewer = (items: ViewerItem[], index: number) => open(items, index, keys);

const sizes = new Map<string, [number, number]>([
  ["a.png", [400, 300]],
  ["b.png", [4000, 3000]],
  ["c.png", [10, 10]],
]);

beforeEach(() => {
  keys = new ActionRegistry();
  detach = keys.attach(window);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const [w, h] = this.classList.contains("dv-stage") ? [1000, 800] : [0, 0];
    return { x: 0, y: 0, left: 0, top: 0, width: w, height: h, right: w, bottom: h, toJSON: () => ({}) } as DOMRect;
  });
  Object.defineProperty(HTMLImageElement.prototype, "decode", {
    configurable: true,
    value(this: HTMLImageElement) {
      const name = this.getAttribute("src") ?? "";
      const size = sizes.get(name);
      if (!size) return Promise.reject(new Error("broken"));
      Object.defineProperty(this, "naturalWidth", { configurable: true, value: size[0] });
      Object.defineProperty(this, "naturalHeight", { configurable: true, value: size[1] });
      return Promise.resolve();
    },
  });
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => setTimeout(() => f(0), 0));
});
afterEach(() => {
  openMediaViewer([], 0);
  detach();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.textContent = "";
});

const picture = (src: string | null, title = src ?? "x"): ViewerItem => ({ kind: "image", title, load: () => Promise.resolve(src) });
/** A key pressed where the focus is: the viewer's close button once it is open. */
const key = (k: string, init: KeyboardEventInit = {}, target: Element = document.activeElement ?? document.body) => {
  const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
};
const pct = () => document.querySelector(".dv-pct")?.textContent;
const toast = () => document.querySelector(".dv-toast")?.textContent;

describe("media viewer", () => {
  it("an empty list only closes the open viewer; an index past the end shows the last item", async () => {
    openMediaViewer([picture("a.png")], 0);
    expect(isDiagramViewerOpen()).toBe(true);
    openMediaViewer([], 0);
    expect(isDiagramViewerOpen()).toBe(false);
    expect(document.querySelector(".diagram-viewer")).toBeNull();

    openMediaViewer([picture("a.png"), picture("b.png"), picture("c.png", "Third")], 7);
    expect(document.querySelector(".dv-title")?.textContent).toBe("Third");
    expect(document.querySelector(".dv-count")?.textContent).toBe("3 / 3");
    expect(document.querySelectorAll(".diagram-viewer")).toHaveLength(1);
  });

  it("fits, zooms by keys within the limits, and steps through the list", async () => {
    openMediaViewer([picture("a.png"), picture("b.png")], 0);
    await vi.waitFor(() => expect(pct()).toBe("100%"));
    expect(key("+")).toBe(true);
    expect(pct()).toBe("125%");
    key("=");
    key("-");
    key("_");
    expect(pct()).toBe("100%");
    for (let i = 0; i < 20; i++) key("+");
    expect(pct()).toBe("800%");
    key("f");
    expect(pct()).toBe("100%");
    // With a modifier the key is not the viewer's, and it does nothing.
    expect(key("+", { ctrlKey: true })).toBe(true);
    expect(pct()).toBe("100%");

    expect(key("ArrowLeft")).toBe(true); // at the first item: consumed, nothing happens
    expect(document.querySelector(".dv-count")?.textContent).toBe("1 / 2");
    key("ArrowRight");
    await vi.waitFor(() => expect(pct()).toBe("24%"));
    expect(document.querySelector(".dv-count")?.textContent).toBe("2 / 2");
    key("0");
    expect(pct()).toBe("100%");
    key("F");
    expect(pct()).toBe("24%");
    expect(key("Escape")).toBe(true);
    expect(isDiagramViewerOpen()).toBe(false);
  });

  it("with one item the stepping group hides, and keys it has no use for do nothing while it keeps the focus", async () => {
    const note = document.body.appendChild(document.createElement("textarea"));
    note.focus();
    openMediaViewer([picture("a.png")], 0);
    await vi.waitFor(() => expect(pct()).toBe("100%"));
    expect(document.querySelector<HTMLElement>(".dv-group")!.hidden).toBe(true);
    const inViewer = () => document.querySelector(".diagram-viewer")!.contains(document.activeElement);
    expect(inViewer()).toBe(true);
    for (const k of ["ArrowRight", "ArrowLeft", "ArrowUp", "PageDown", "Home", "x", "Backspace"]) expect(key(k), k).toBe(true);
    // Its buttons still answer Tab, Enter and Space.
    for (const k of ["Tab", "Enter", " "]) expect(key(k), k).toBe(false);
    // Focus pushed to the note comes back, and the viewer's keys still act.
    note.focus();
    expect(inViewer()).toBe(true);
    key("+");
    expect(pct()).toBe("125%");
    expect(key("Escape")).toBe(true);
    expect(document.querySelector(".diagram-viewer")).toBeNull();
    // Closed, it lets the focus go where it likes.
    note.focus();
    expect(document.activeElement).toBe(note);
  });

  it("shows why a picture is missing, and drops the answer of an item already left", async () => {
    openMediaViewer([picture(null), picture("broken.png")], 0);
    await vi.waitFor(() => expect(toast()).toBe("This image cannot be found"));
    key("ArrowRight");
    await vi.waitFor(() => expect(toast()).toBe("This image could not be loaded"));

    let answer!: (url: string | null) => void;
    const answered = new Promise<string | null>((r) => (answer = r));
    const slow: ViewerItem = { kind: "image", title: "slow", load: () => answered };
    openMediaViewer([slow, picture("c.png")], 0);
    key("ArrowRight");
    await vi.waitFor(() => expect(pct()).toBe("100%"));
    answer(null);
    // The viewer took the answer before this wait ends: it asked first.
    await answered;
    expect(document.querySelector(".dv-toast")).toBeNull();
  });

  it("while open, the window's shortcuts do nothing and no key reaches the note under it", () => {
    const closeTab = vi.fn();
    keys.add(WINDOW_SCOPE, [{ id: "tabs.close", keys: ["Mod-w"], run: closeTab }]);
    const note = document.body.appendChild(document.createElement("textarea"));
    const typed = vi.fn();
    note.addEventListener("keydown", typed);
    openMediaViewer([picture("a.png")], 0);
    key("w", { ctrlKey: true });
    expect(closeTab).not.toHaveBeenCalled();
    // The focus went back to the note somehow: its keys still stop short of it.
    expect(key("0", {}, note)).toBe(true);
    expect(typed).not.toHaveBeenCalled();
    expect(key("Escape")).toBe(true);
    key("w", { ctrlKey: true });
    expect(closeTab).toHaveBeenCalledTimes(1);
  });

  it("fits a diagram by its viewBox up to four times and gives the focus back on close", async () => {
    const before = document.body.appendChild(document.createElement("button"));
    before.focus();
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", "0 0 200 100");
    openDiagramViewer(svg, "Flow", "graph TD", keys);
    expect(document.activeElement?.classList.contains("dv-close")).toBe(true);
    await vi.waitFor(() => expect(pct()).toBe("400%"));
    expect(document.querySelector(".dv-layer svg")?.getAttribute("width")).toBe("200");
    (document.querySelector(".dv-close") as HTMLButtonElement).click();
    expect(document.activeElement).toBe(before);
  });
  it("Extract text shows only for a readable picture, opens the text panel, and copies or selects the text", async () => {
    const readable = (text: Promise<string>, source: unknown = { kind: "file", path: "/v/a.png" }): ViewerItem => ({
      kind: "image",
      title: "a",
      load: () => Promise.resolve("a.png"),
      ocrSource: () => Promise.resolve(source),
      ocrRead: () => text,
    });
    const extract = () => document.querySelector<HTMLButtonElement>('.dv-btn[title="Extract the text in this image"]')!;
    let answer!: (text: string) => void;
    const slow = new Promise<string>((r) => (answer = r));
    openMediaViewer([picture("c.png"), readable(Promise.resolve("  Total 42\nPaid  \n")), readable(slow)], 0);
    await vi.waitFor(() => expect(pct()).toBe("100%"));
    expect(extract().hidden).toBe(true);

    key("ArrowRight");
    await vi.waitFor(() => expect(extract().hidden).toBe(false));
    extract().click();
    expect(toast()).toBe("Extracting text…");
    await vi.waitFor(() => expect(document.querySelector(".dv-text-body")?.textContent).toBe("Total 42\nPaid"));
    expect(document.querySelector(".dv-text-title")?.textContent).toBe("Text in this image");

    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    document.querySelector<HTMLButtonElement>('.dv-btn[title="Copy the extracted text"]')!.click();
    await vi.waitFor(() => expect(toast()).toBe("Text copied"));
    expect(writeText).toHaveBeenCalledWith("Total 42\nPaid");
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    document.querySelector<HTMLButtonElement>('.dv-btn[title="Copy the extracted text"]')!.click();
    await vi.waitFor(() => expect(toast()).toBe("Selected. Copy with Ctrl+C"));
    expect(window.getSelection()?.toString()).toBe("Total 42\nPaid");

    // Escape closes the panel first, and stepping on removes it too.
    key("Escape");
    expect(document.querySelector(".dv-text")).toBeNull();
    expect(isDiagramViewerOpen()).toBe(true);

    // An answer that arrives after the viewer moved on is dropped.
    key("ArrowRight");
    await vi.waitFor(() => expect(extract().hidden).toBe(false));
    extract().click();
    key("ArrowLeft");
    answer("late");
    await slow;
    expect(document.querySelector(".dv-text")).toBeNull();
  });

  it("Extract text says why it found nothing", async () => {
    const item = (ocrSource: unknown, read: () => Promise<string>): ViewerItem => ({
      kind: "image",
      title: "a",
      load: () => Promise.resolve("a.png"),
      ocrSource: () => Promise.resolve(ocrSource),
      ocrRead: read,
    });
    const cases: [ViewerItem, string][] = [
      [item({ kind: "file", path: "/v/a.png" }, () => Promise.resolve(" \n ")), "No text found in the image"],
      [item({ kind: "file", path: "/v/a.png" }, () => Promise.reject("Image not found: /v/a.png")), "Image not found: /v/a.png"],
      [item({ kind: "embedded", dataUri: "data:image/png;base64,@" }, () => Promise.reject(new Error("This embedded picture is damaged"))), "This embedded picture is damaged"],
    ];
    for (const [it, message] of cases) {
      openMediaViewer([it], 0);
      const extract = document.querySelector<HTMLButtonElement>('.dv-btn[title="Extract the text in this image"]')!;
      await vi.waitFor(() => expect(extract.hidden).toBe(false));
      extract.click();
      await vi.waitFor(() => expect(toast()).toBe(message));
      expect(document.querySelector(".dv-text")).toBeNull();
    }
  });
});
