import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useRef } from "react";
import { fakePhoneScreen } from "./testing/phoneScreen";
import { click, mount, typeInto, until, type Mounted } from "../ui/testing/render";
import { FilteredFileList } from "./FilteredFileList";

const ROW = 49;
const VIEW = 10 * ROW;

interface Entry {
  name: string;
  path: string;
}
const nameOf = (e: Entry) => e.name;
const keyOf = (e: Entry) => e.path;
const folder = (count: number): Entry[] =>
  Array.from({ length: count }, (_, i) => {
    const name = `note-${String(i + 1).padStart(5, "0")}.md`;
    return { name, path: `/notes/big/${name}` };
  });

function Screen({ items }: { items: Entry[] }) {
  const scroller = useRef<HTMLElement>(null);
  return (
    <section ref={scroller} className="mobile-screen">
      <FilteredFileList
        items={items}
        nameOf={nameOf}
        keyOf={keyOf}
        row={(e) => <span className="name">{e.name}</span>}
        scroller={scroller}
        emptyFolder={<li className="mobile-empty">Empty folder</li>}
      />
    </section>
  );
}

const drawn = () => [...document.querySelectorAll(".name")].map((n) => n.textContent);
const listRows = () => Number(document.querySelector<HTMLElement>(".mobile-list")?.dataset.rows);
const field = () => document.querySelector<HTMLInputElement>("input[aria-label='Filter files']")!;
const holding = (items: Entry[], q: string) => items.filter((e) => e.name.toLowerCase().includes(q.trim().toLowerCase())).map((e) => e.name);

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

describe("a folder's list under its filter", () => {
  it("shows the matching rows of a short folder, drawn whole, as the query grows and shrinks", () => {
    const items = folder(50);
    m = mount(<Screen items={items} />);
    for (const q of ["4", "4 ", "04", "0004", "04", "NOTE-0001", ""]) {
      typeInto(field(), q);
      expect(drawn(), q).toEqual(holding(items, q));
      expect(listRows(), q).toBe(holding(items, q).length);
    }
  });

  it("keeps a long folder's rows truthful while typing: the count in data-rows, the rows near the view", async () => {
    const items = folder(5000);
    m = mount(<Screen items={items} />);
    await until(() => drawn().length > 0, "the first rows");
    // 2084 names hold "4", 199 hold "43", 15 hold "432", one holds "4321".
    for (const q of ["4", "43", "432", "4321", "432", "43", "4", ""]) {
      typeInto(field(), q);
      const expected = holding(items, q);
      expect(listRows(), q).toBe(expected.length);
      await until(() => drawn()[0] === expected[0], `the first row for “${q}”`);
      const shown = drawn();
      // The rows drawn are the first of those kept, in order, and only those near the view.
      expect(shown, q).toEqual(expected.slice(0, shown.length));
      expect(shown.length, q).toBe(Math.min(expected.length, shown.length));
      expect(shown.length, q).toBeLessThan(60);
      if (expected.length <= 15) expect(shown, q).toEqual(expected);
    }
  });

  it("says when nothing matches, and Clear brings every row back", () => {
    const items = folder(30);
    m = mount(<Screen items={items} />);
    typeInto(field(), "zzz");
    expect(drawn()).toEqual([]);
    expect(listRows()).toBe(0);
    expect(document.querySelector(".mobile-empty")?.textContent).toBe("No files match “zzz”.");
    click(document.querySelector("[aria-label='Clear filter']")!);
    expect(field().value).toBe("");
    expect(drawn()).toEqual(items.map((e) => e.name));
  });

  it("shows the empty folder's own words, not a failed match", () => {
    m = mount(<Screen items={[]} />);
    expect(document.querySelector(".mobile-empty")?.textContent).toBe("Empty folder");
    typeInto(field(), "a");
    expect(document.querySelector(".mobile-empty")?.textContent).toBe("Empty folder");
  });

  it("filters a new listing of the same folder by the query already typed", () => {
    const before = folder(20);
    m = mount(<Screen items={before} />);
    typeInto(field(), "1");
    const after = [...before, { name: "note-00100.md", path: "/notes/big/note-00100.md" }, { name: "other.md", path: "/notes/big/other.md" }];
    m.render(<Screen items={after} />);
    expect(drawn()).toEqual(holding(after, "1"));
  });
});
