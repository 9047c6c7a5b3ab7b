import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, useRef } from "react";
import { fakePhoneScreen } from "./testing/phoneScreen";
import { mount, until, type Mounted } from "../ui/testing/render";
import { MobileFileList, WINDOWED_FROM } from "./MobileFileList";

const ROW = 49;
const VIEW = 10 * ROW;

function Screen({ names }: { names: string[] }) {
  const scroller = useRef<HTMLElement>(null);
  return (
    <section ref={scroller} className="mobile-screen">
      <MobileFileList items={names} keyOf={(n) => n} row={(n) => <span className="name">{n}</span>} scroller={scroller} empty={<li className="mobile-empty">Empty</li>} />
    </section>
  );
}

const drawn = () => [...document.querySelectorAll(".name")].map((n) => n.textContent);
const names = (count: number) => Array.from({ length: count }, (_, i) => `note ${i}.md`);

let m: Mounted | null = null;
let restore = () => undefined as void;
beforeEach(() => {
  restore = fakePhoneScreen(VIEW);
});
afterEach(() => {
  m?.unmount();
  m = null;
  restore();
});

describe("the phone's file list", () => {
  it.each([
    ["no files", 0, []],
    ["a short folder, drawn whole", 30, names(30)],
    ["just under the windowed size, drawn whole", WINDOWED_FROM - 1, names(WINDOWED_FROM - 1)],
  ])("%s", (_, count, expected) => {
    m = mount(<Screen names={names(count)} />);
    expect(drawn()).toEqual(expected);
    if (count === 0) expect(document.querySelector(".mobile-empty")?.textContent).toBe("Empty");
  });

  it("draws only the rows near the view of a long folder, and the ones scrolled to", async () => {
    m = mount(<Screen names={names(5000)} />);
    await until(() => drawn().length > 0, "the first rows");
    const first = drawn();
    expect(first[0]).toBe("note 0.md");
    expect(first.length).toBeGreaterThanOrEqual(10);
    expect(first.length).toBeLessThan(60);
    const list = document.querySelector("ul")!;
    expect(list.style.height).toBe(`${5000 * ROW}px`);

    const screen = document.querySelector<HTMLElement>(".mobile-screen")!;
    act(() => void (screen.scrollTop = 2500 * ROW));
    await until(() => drawn().includes("note 2500.md"), "the rows scrolled to");
    expect(drawn()).not.toContain("note 0.md");
    expect(drawn().length).toBeLessThan(60);
    // Each row sits at its own place in the list.
    const row2500 = [...list.children].find((li) => li.textContent === "note 2500.md") as HTMLElement;
    expect(row2500.style.transform).toBe(`translateY(${2500 * ROW}px)`);
  });
});
