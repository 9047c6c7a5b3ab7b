import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, useRef } from "react";
import { fakePhoneScreen } from "./testing/phoneScreen";
import { mount, until, type Mounted } from "../ui/testing/render";
import { MobileFileList, WINDOWED_FROM, rowsInView } from "./MobileFileList";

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

  it("fills the rows already drawn when other items come into view, each at its own place", async () => {
    const all = names(5000);
    m = mount(<Screen names={all} />);
    await until(() => drawn().length > 0, "the first rows");
    const before = [...document.querySelectorAll(".mobile-list > li")];
    const narrowed = all.filter((n) => n.includes("7"));
    m.render(<Screen names={narrowed} />);
    await until(() => drawn()[0] === narrowed[0], "the narrowed rows");
    const after = [...document.querySelectorAll<HTMLElement>(".mobile-list > li")];
    expect(drawn()).toEqual(narrowed.slice(0, after.length));
    // The same elements, given other items: none was built anew.
    expect(after.every((li) => before.includes(li))).toBe(true);
    after.forEach((li, i) => expect(li.style.transform).toBe(`translateY(${i * ROW}px)`));
  });

  it.each([
    ["a short screen", 10],
    ["a screen taller than the first slots", 60],
  ])("draws every row once on %s, before and after a scroll", async (_, rowsInView) => {
    restore();
    restore = fakePhoneScreen(rowsInView * ROW);
    m = mount(<Screen names={names(5000)} />);
    await until(() => drawn().length >= rowsInView, "the first rows");
    const screen = document.querySelector<HTMLElement>(".mobile-screen")!;
    for (const top of [0, 7 * ROW, 1000 * ROW + 20, 993 * ROW]) {
      act(() => void (screen.scrollTop = top));
      const first = Math.floor(top / ROW);
      await until(() => drawn().includes(`note ${first}.md`) && drawn().includes(`note ${first + rowsInView - 1}.md`), `the rows at ${top}`);
      const shown = drawn();
      expect(new Set(shown).size).toBe(shown.length);
      for (const li of document.querySelectorAll<HTMLElement>(".mobile-list > li")) {
        const index = Number(/note (\d+)\.md/.exec(li.textContent ?? "")![1]);
        expect(li.style.transform).toBe(`translateY(${index * ROW}px)`);
      }
    }
  });

  it.each([
    ["the list's top in view, below a header", { top: -120, height: 490 }, 5000, [0, 20]],
    ["a scroll into the middle, rows cut at both edges", { top: 2500 * ROW + 20, height: 490 }, 5000, [2488, 2523]],
    ["the end of the list", { top: 4995 * ROW, height: 490 }, 5000, [4983, 5000]],
    ["fewer rows than the screen holds", { top: 0, height: 490 }, 3, [0, 3]],
    ["no rows", { top: 0, height: 490 }, 0, [0, 0]],
  ])("takes the rows in view and a margin on each side: %s", (_, view, count, expected) => {
    expect(rowsInView(view, ROW, count)).toEqual(expected);
  });
});
