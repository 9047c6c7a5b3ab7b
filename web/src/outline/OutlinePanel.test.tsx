import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, mount, press, type Mounted } from "../ui/testing/render";
import { OutlinePanel, type OutlinePanelProps } from "./OutlinePanel";

const headings = [
  { level: 1, text: "Intro", from: 0, line: 1 },
  { level: 2, text: "Part", from: 10, line: 3 },
  { level: 3, text: "Detail", from: 20, line: 5 },
  { level: 1, text: "End", from: 30, line: 7 },
];

/**
 * jsdom lays nothing out: the list gets the 600 px a window would and the
 * height of its rows, and scrolling it moves its offset and tells its
 * listeners, as a browser does.
 */
function layOut(): () => void {
  const height = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
  const top = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop")!;
  const scrollTo = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTo");
  const offsets = new WeakMap<Element, number>();
  const scrollHeight = Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight")!;
  Object.defineProperty(Element.prototype, "scrollHeight", {
    configurable: true,
    get(this: Element) {
      return parseFloat(this.querySelector<HTMLElement>(".outline-space")?.style.height ?? "") || 0;
    },
  });
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get(this: Element) {
      return offsets.get(this) ?? 0;
    },
    set(this: Element, value: number) {
      offsets.set(this, value);
    },
  });
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return this.classList.contains("outline-list") ? 600 : 0;
    },
  });
  Object.defineProperty(Element.prototype, "scrollTo", {
    configurable: true,
    value(this: Element, options: ScrollToOptions) {
      this.scrollTop = options.top ?? this.scrollTop;
      this.dispatchEvent(new Event("scroll"));
    },
  });
  return () => {
    Object.defineProperty(Element.prototype, "clientHeight", height);
    Object.defineProperty(Element.prototype, "scrollTop", top);
    Object.defineProperty(Element.prototype, "scrollHeight", scrollHeight);
    if (scrollTo) Object.defineProperty(Element.prototype, "scrollTo", scrollTo);
    else delete (Element.prototype as { scrollTo?: unknown }).scrollTo;
  };
}

describe("OutlinePanel", () => {
  let m: Mounted;
  let restoreLayout: () => void;
  beforeEach(() => {
    restoreLayout = layOut();
    m = mount();
  });
  afterEach(() => {
    m.unmount();
    restoreLayout();
  });

  const render = (over: Partial<OutlinePanelProps> = {}) => {
    const props: OutlinePanelProps = {
      headings,
      reading: 1,
      depth: 6,
      onDepth: vi.fn(),
      pinned: false,
      onTogglePin: vi.fn(),
      onClose: vi.fn(),
      onJump: vi.fn(),
      folded: new Set(),
      onFolded: vi.fn(),
      focusOnOpen: true,
      width: 290,
      ...over,
    };
    m.render(<OutlinePanel {...props} />);
    return props;
  };
  const rows = () => [...m.container.querySelectorAll<HTMLElement>(".outline-row")];
  const frames = async (until: () => boolean) => {
    for (let i = 0; i < 20 && !until(); i++) await act(async () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
  };
  const focusedTitle = () => (document.activeElement as HTMLElement | null)?.title;

  it("focuses the current row, moves by arrows and jumps with Enter", () => {
    const props = render();
    expect(document.activeElement).toBe(rows()[1]);
    expect(rows()[1].getAttribute("aria-current")).toBe("true");
    expect(rows().filter((r) => r.tabIndex === 0)).toEqual([rows()[1]]);
    press(rows()[1], "ArrowDown");
    expect(document.activeElement).toBe(rows()[2]);
    press(rows()[2], "End");
    expect(document.activeElement).toBe(rows()[3]);
    press(rows()[3], "ArrowLeft");
    expect(document.activeElement).toBe(rows()[3]);
    click(rows()[2]);
    expect(props.onJump).toHaveBeenCalledWith(2);
  });

  it("collapses with ArrowLeft and goes to the parent after", () => {
    const props = render();
    press(rows()[1], "ArrowLeft");
    const folded = (props.onFolded as ReturnType<typeof vi.fn>).mock.calls[0][0] as Set<string>;
    expect(folded.size).toBe(1);
    render({ folded, onFolded: props.onFolded });
    expect(rows().map((r) => r.title)).toEqual(["Intro", "Part", "End"]);
    expect(m.container.querySelector('[data-testid="outline-count"]')!.textContent).toBe("4 headings · 1 hidden");
  });

  it("closes on Escape only when floating, and keeps the key from going further", () => {
    const outside = vi.fn();
    document.addEventListener("keydown", outside);
    try {
      const floating = render();
      press(rows()[0], "Escape");
      expect(floating.onClose).toHaveBeenCalledTimes(1);
      const docked = render({ pinned: true, onClose: vi.fn() });
      press(rows()[0], "Escape");
      expect(docked.onClose).not.toHaveBeenCalled();
      expect(outside).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener("keydown", outside);
    }
  });

  it("draws only the rows near the view of a long outline, yet reaches any row by keys and shows the one being read", async () => {
    const long = Array.from({ length: 3000 }, (_, i) => ({ level: 1 + (i % 3), text: `Heading ${i}`, from: i * 10, line: i + 1 }));
    const props = render({ headings: long, reading: 0, focusOnOpen: true });
    expect(rows().length).toBeGreaterThan(0);
    expect(rows().length).toBeLessThan(100);
    expect(document.activeElement).toBe(rows()[0]);
    expect(rows().filter((r) => r.tabIndex === 0)).toEqual([rows()[0]]);

    press(rows()[0], "End");
    await frames(() => focusedTitle() === "Heading 2999");
    expect(focusedTitle()).toBe("Heading 2999");
    press(document.activeElement!, "Home");
    await frames(() => focusedTitle() === "Heading 0");
    expect(focusedTitle()).toBe("Heading 0");

    render({ ...props, headings: long, reading: 1500, focusOnOpen: false });
    await frames(() => !!m.container.querySelector('.outline-row[aria-current="true"]'));
    const current = m.container.querySelector<HTMLElement>('.outline-row[aria-current="true"]');
    expect(current?.title).toBe("Heading 1500");
    expect(current?.tabIndex).toBe(0);
  });

  it.each([
    [[], 6, "No headings yet. Lines that start with # appear here."],
    [[{ level: 3, text: "Deep" }], 2, "Nothing at this depth. Try a deeper level."],
  ])("explains an empty list %#", (list, depth, message) => {
    render({ headings: list, depth });
    expect(m.container.querySelector(".outline-message")!.textContent).toBe(message);
  });
});
