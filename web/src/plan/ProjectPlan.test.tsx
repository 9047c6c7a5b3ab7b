import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, mount, mouseDown, press, typeInto, type Mounted } from "../ui/testing/render";
import { ProjectPlan } from "./ProjectPlan";

let m: Mounted;
let container: HTMLElement;
beforeEach(() => {
  m = mount();
  container = m.container;
});
afterEach(() => {
  m.unmount();
});

const NOTE = [
  "Prose.",
  "",
  "| # | Task | Start | Days | % | Resource | Notes |",
  "| --- | --- | --- | --- | --- | --- | --- |",
  "| 1 | Prepare | 2026-04-01 | 4 | | Ann | |",
  "| 2 | Build | | 5 | | Ann | |",
  "",
  "```velmor-plan",
  "version: 1",
  "start: 2026-04-01",
  "deps: { 2: [{ on: 1, type: FS, lag: 0 }] }",
  "```",
  "",
].join("\n");

describe("ProjectPlan", () => {
  it("reports its mode and unmounts cleanly whatever the mode callback returns", () => {
    const onChange = vi.fn();
    const modes = new Map<string, string>();
    // A callback that returns a value (here a Map) must not become an effect's cleanup.
    const onModeChange = (m: string) => modes.set("tab", m);
    m.render(<ProjectPlan content={NOTE} onChange={onChange} onModeChange={onModeChange as never} today="2026-04-02" />);
    expect(modes.get("tab")).toBe("tasks");
    expect(container.querySelectorAll(".plan-task-pane .plan-row")).toHaveLength(2);
    m.render(<ProjectPlan content={NOTE + "\nmore"} onChange={onChange} today="2026-04-02" />);
    m.render(<div />);
  });
});

/** The owner as the root is: it keeps the text the view hands over and can change it from elsewhere. */
function Owner({ initial, expose }: { initial: string; expose: (set: (t: string) => void, get: () => string) => void }) {
  const [text, setText] = useState(initial);
  expose(setText, () => text);
  return <ProjectPlan content={text} onChange={setText} onSwitchToSource={() => setText("switched")} today="2026-04-02" />;
}

describe("ProjectPlan fields while typing", () => {
  let set: (t: string) => void = () => undefined;
  let get: () => string = () => "";
  const nameField = () => container.querySelector<HTMLInputElement>('.plan-task-pane [data-task-id="1"] [data-col="task"] .plan-field')!;
  const resourceField = () => container.querySelector<HTMLInputElement>('.plan-task-pane [data-task-id="1"] [data-col="resource"] .plan-field')!;

  beforeEach(() => {
    m.render(
      <Owner
        initial={NOTE}
        expose={(s, g) => {
          set = s;
          get = g;
        }}
      />,
    );
  });

  it.each([
    ["task", nameField, "Write ", "Write report", /\| Write report +\|/],
    ["resource", resourceField, "Ann ", "Ann Lee", /\| Ann Lee +\|/],
  ])("a focused %s field keeps the space just typed and commits each keystroke", (_name, field, partial, full, written) => {
    mouseDown(field());
    expect(document.activeElement).toBe(field());
    typeInto(field(), partial);
    expect(field().value).toBe(partial);
    typeInto(field(), full);
    expect(field().value).toBe(full);
    expect(get()).toMatch(written);
  });

  it("a focused field takes the note's value when the note changes from elsewhere", () => {
    mouseDown(nameField());
    typeInto(nameField(), "Draft ");
    act(() => set(NOTE.replace("| Prepare |", "| From source |")));
    expect(nameField().value).toBe("From source");
  });

  it("the field shows the note's value again once it loses the focus", () => {
    mouseDown(resourceField());
    typeInto(resourceField(), "  Bob  ");
    expect(resourceField().value).toBe("  Bob  ");
    act(() => resourceField().blur());
    expect(resourceField().tagName).toBe("SPAN");
    expect(resourceField().textContent).toBe("Bob");
  });

  it("has a Source button at the right end of the toolbar that switches to the source", () => {
    const buttons = [...container.querySelectorAll(".plan-toolbar > button, .plan-toolbar > span > button")];
    const source = buttons[buttons.length - 1] as HTMLButtonElement;
    expect(source.textContent).toBe("Source");
    act(() => source.click());
    expect(get()).toBe("switched");
  });
});

describe("ProjectPlan cells before they are used", () => {
  const cell = (id: number, col: string) => container.querySelector<HTMLElement>(`.plan-task-pane [data-task-id="${id}"] [data-col="${col}"] .plan-field`)!;
  beforeEach(() => {
    m.render(<Owner initial={NOTE} expose={() => undefined} />);
  });

  it("show plain text that keeps each field's role, label, placeholder and Tab stop", () => {
    expect(container.querySelectorAll(".plan-task-pane input")).toHaveLength(0);
    const shown = (id: number, col: string) => {
      const el = cell(id, col);
      return [el.getAttribute("role"), el.getAttribute("aria-label"), el.tabIndex, el.textContent, el.getAttribute("aria-placeholder")];
    };
    expect(shown(1, "task")).toEqual(["textbox", "task of task 1", 0, "Prepare", null]);
    expect(shown(1, "percent")).toEqual(["textbox", "percent of task 1", 0, "0%", null]);
    // Task 2 has no Start of its own: the computed one shows as the placeholder.
    expect(shown(2, "start")).toEqual(["textbox", "start of task 2", 0, "", "2026-04-07"]);
  });

  it("become one field at a time: a press puts the caret under the pointer, a focus by key selects the text", () => {
    // jsdom lays nothing out: the press lands after "Pre".
    const doc = document as { caretRangeFromPoint?: (x: number, y: number) => Range | null };
    doc.caretRangeFromPoint = () => {
      const r = document.createRange();
      r.setStart(cell(1, "task").firstChild!, 3);
      return r;
    };
    try {
      mouseDown(cell(1, "task"));
    } finally {
      delete doc.caretRangeFromPoint;
    }
    const name = cell(1, "task") as HTMLInputElement;
    expect(name.tagName).toBe("INPUT");
    expect(document.activeElement).toBe(name);
    expect([name.selectionStart, name.selectionEnd]).toEqual([3, 3]);

    // The percent field edits the number its plain text shows with a "%".
    act(() => cell(2, "percent").focus());
    const percent = cell(2, "percent") as HTMLInputElement;
    expect(document.activeElement).toBe(percent);
    expect([percent.value, percent.selectionStart, percent.selectionEnd]).toEqual(["0", 0, 1]);
    expect(container.querySelectorAll(".plan-task-pane input")).toHaveLength(1);
    expect(cell(1, "task").tagName).toBe("SPAN");
  });

  it("become a field under a resting mouse, one at a time, and not under a finger", () => {
    const rest = (el: Element, pointerType: string) => {
      const over = new MouseEvent("pointerover", { bubbles: true });
      Object.defineProperty(over, "pointerType", { value: pointerType });
      act(() => void el.dispatchEvent(over));
    };
    rest(cell(1, "task"), "touch");
    expect(cell(1, "task").tagName).toBe("SPAN");
    rest(cell(1, "task"), "mouse");
    expect(cell(1, "task").tagName).toBe("INPUT");
    // The pointer moves on without the field hearing it leave (it was covered, or the window lost it).
    rest(cell(2, "notes"), "mouse");
    expect(cell(2, "notes").tagName).toBe("INPUT");
    expect(cell(1, "task").tagName).toBe("SPAN");
  });
});

function pointer(type: string, target: EventTarget, clientX: number) {
  act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0 })));
}

describe("ProjectPlan column headers", () => {
  let get: () => string = () => "";
  const head = (col: string) => container.querySelector<HTMLElement>(`.plan-grid-head [data-col="${col}"]`)!;
  const viewLine = () => /^view: .*$/m.exec(get())?.[0] ?? "";

  beforeEach(() => {
    m.render(<Owner initial={NOTE} expose={(_s, g) => (get = g)} />);
    // jsdom lays nothing out: each shown header is 100 pixels wide, side by side.
    container.querySelectorAll<HTMLElement>(".plan-grid-head [data-col]").forEach((el, i) => {
      el.getBoundingClientRect = () => ({ left: 56 + i * 100, width: 100, right: 156 + i * 100, top: 0, bottom: 46, height: 46, x: 56 + i * 100, y: 0, toJSON: () => ({}) });
    });
  });

  it("a width handle follows the pointer, stops at the minimum and writes every width on release", () => {
    pointer("pointerdown", head("task").querySelector(".plan-col-handle")!, 300);
    pointer("pointermove", window, 340);
    expect(head("task").style.width).toBe("240px");
    expect(container.querySelector(".plan-col-guide")).not.toBeNull();
    expect(get()).toBe(NOTE);
    pointer("pointermove", window, 0);
    expect(head("task").style.width).toBe("90px");
    pointer("pointerup", window, 0);
    expect(container.querySelector(".plan-col-guide")).toBeNull();
    expect(viewLine()).toContain("cols: { id: 56, task: 90, days: 48, start: 128, end: 112, percent: 54, resource: 90, predecessor: 72, notes: 160 }");
  });

  it("a header dropped elsewhere moves its column and writes the order", () => {
    // Notes (the last of eight) dragged left of the middle of the second header.
    pointer("pointerdown", head("notes"), 800);
    pointer("pointermove", window, 150);
    expect(head("notes").classList.contains("plan-head-moving")).toBe(true);
    pointer("pointerup", window, 150);
    expect(viewLine()).toContain("colOrder: [task, notes, days, start, end, percent, resource, predecessor]");
    const shown = [...container.querySelectorAll<HTMLElement>(".plan-grid-head [data-col]")].map((el) => el.dataset.col);
    expect(shown.slice(0, 3)).toEqual(["task", "notes", "days"]);
  });

  it.each([
    ["a press released in place", 800, 800],
    ["a drop back onto its own place", 800, 790],
  ])("%s changes nothing", (_name, from, to) => {
    pointer("pointerdown", head("notes"), from);
    pointer("pointermove", window, to);
    pointer("pointerup", window, to);
    expect(get()).toBe(NOTE);
  });

  it("a cancelled drag writes nothing and leaves no listener behind", () => {
    pointer("pointerdown", head("task").querySelector(".plan-col-handle")!, 300);
    pointer("pointermove", window, 360);
    pointer("pointercancel", window, 360);
    expect(head("task").style.width).toBe("200px");
    pointer("pointermove", window, 500);
    pointer("pointerup", window, 500);
    expect(get()).toBe(NOTE);
  });
});

describe("ProjectPlan row menu", () => {
  const NOTE3 = NOTE.replace("| 2 | Build | | 5 | | Ann | |", "| 2 | Build | | 5 | | Ann | |\n| 3 | Review | | 2 | | Bob | |");
  let get: () => string = () => "";
  const names = () => [...get().matchAll(/^\| *\d+ *\| *([^|]*?) *\|/gm)].map((m) => m[1]);
  const row = (id: number) => container.querySelector<HTMLElement>(`.plan-task-pane [data-task-id="${id}"]`)!;
  const menu = () => container.querySelector<HTMLElement>(".plan-row-menu");
  const items = () => [...(menu()?.querySelectorAll<HTMLButtonElement>("[role=menuitem]") ?? [])];
  const item = (label: string) => items().find((b) => b.textContent!.includes(label))!;
  const rightClick = (el: Element, x = 40, y = 60) =>
    act(() => void el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 })));
  const press = (id: number, ctrl = false) =>
    act(() => void row(id).querySelector(".plan-id-cell")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0, ctrlKey: ctrl })));

  beforeEach(() => {
    m.render(<Owner initial={NOTE3} expose={(_s, g) => (get = g)} />);
  });

  it("opens at the pointer on the row it selects, offers Paste only after a copy, and closes on Escape", () => {
    // The window's own Escape (leaving focus mode) must not hear the key that closes the menu.
    const leaveFocus = vi.fn();
    const off = m.actions.add("window", [{ id: "view.leaveFocusMode", keys: ["Escape"], run: leaveFocus }]);
    rightClick(row(2).querySelector(".plan-id-cell")!, 120, 90);
    expect(menu()).not.toBeNull();
    expect(menu()!.style.left).toBe("120px");
    expect(menu()!.style.top).toBe("90px");
    expect(items().map((b) => b.textContent!.trim())).toEqual(["Insert above", "Insert below", "Indent", "Outdent", "Copy", "Paste", "Delete"]);
    expect(item("Paste").disabled).toBe(true);
    expect(row(2).classList.contains("plan-row-selected")).toBe(true);
    act(() => void menu()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(menu()).toBeNull();
    expect(leaveFocus).not.toHaveBeenCalled();
    off();
    expect(get()).toBe(NOTE3);
  });

  it.each([
    ["Insert above", ["Prepare", "New task", "Build", "Review"]],
    ["Insert below", ["Prepare", "Build", "New task", "Review"]],
    ["Delete", ["Prepare", "Review"]],
  ])("%s on the second row", (label, after) => {
    rightClick(row(2));
    act(() => item(label).click());
    expect(menu()).toBeNull();
    expect(names()).toEqual(after);
  });

  it("Indent and Outdent act on the row", () => {
    rightClick(row(2));
    act(() => item("Indent").click());
    expect(get()).toMatch(/^tree: \{ 1: \[2\] \}$/m);
    rightClick(row(2));
    act(() => item("Outdent").click());
    expect(get()).not.toMatch(/^tree:/m);
  });

  it("acts on a selection the row is part of, counting it, and copies and pastes it", () => {
    press(1);
    press(2, true);
    rightClick(row(2));
    expect(item("Copy").textContent).toContain(" Copy 2 rows");
    expect(item("Delete").textContent).toContain(" Delete 2 rows");
    expect(item("Delete").classList.contains("plan-menu-danger")).toBe(true);
    act(() => item("Copy").click());
    expect(container.querySelector(".plan-toast")?.textContent).toBe("Copied 2 rows");
    // A row outside the selection becomes the selection.
    rightClick(row(3));
    expect(item("Copy").textContent).not.toContain("rows");
    expect(item("Paste").disabled).toBe(false);
    act(() => item("Paste").click());
    expect(names()).toEqual(["Prepare", "Build", "Review", "Prepare", "Build"]);
  });

  it("a right-click in a text field leaves the field's own menu", () => {
    const cell = row(2).querySelector('[data-col="task"]')!;
    mouseDown(cell.querySelector(".plan-field")!, { button: 2 });
    const field = cell.querySelector("input")!;
    expect(document.activeElement).toBe(field);
    rightClick(field);
    expect(menu()).toBeNull();
  });
});

describe("ProjectPlan task details", () => {
  let get: () => string = () => "";
  const dialog = () => document.querySelector<HTMLElement>(".plan-dialog");
  beforeEach(() => {
    m.render(<Owner initial={NOTE} expose={(_s, g) => (get = g)} />);
    click(container.querySelector('.plan-task-pane [data-task-id="2"] .plan-details')!);
  });

  it.each([
    ["Escape", (el: HTMLElement) => press(el, "Escape")],
    ["Ctrl+Enter", (el: HTMLElement) => press(el, "Enter", { ctrl: true })],
    ["a press outside", () => mouseDown(document.querySelector(".plan-dialog-backdrop")!)],
  ])("%s closes the dialog and writes what was typed", (_name, leave) => {
    expect(dialog()?.getAttribute("aria-label")).toBe("Details: Build");
    const risk = dialog()!.querySelector<HTMLTextAreaElement>('textarea[aria-label="Risk"]')!;
    typeInto(risk, "Late parts");
    leave(risk);
    expect(dialog()).toBeNull();
    expect(get()).toMatch(/## 2\n+### Risk\n+Late parts/);
  });

  it("holds the window's keys while open", () => {
    const closed = vi.fn();
    const off = m.actions.add("window", [{ id: "tabs.close", keys: ["Mod-w"], run: closed }]);
    press(dialog()!.querySelector("textarea")!, "w", { ctrl: true });
    off();
    expect(closed).not.toHaveBeenCalled();
  });
});

describe("ProjectPlan Enter in a cell", () => {
  const big = (n: number) =>
    [
      "| # | Task | Start | Days | % | Resource | Notes |",
      "| --- | --- | --- | --- | --- | --- | --- |",
      ...Array.from({ length: n }, (_, i) => `| ${i + 1} | Task ${i + 1} | | ${(i % 5) + 1} | | | |`),
      "",
      "```velmor-plan",
      "version: 1",
      "start: 2026-04-01",
      "deps: { 3: [{ on: 2, type: FS, lag: 0 }] }",
      "```",
      "",
    ].join("\n");
  let get: () => string = () => "";
  const field = (row: number, col: string) => container.querySelector<HTMLInputElement>(`.plan-task-pane [data-row="${row}"] [data-col="${col}"] .plan-field`);
  const enter = (el: HTMLElement, more: KeyboardEventInit = {}) =>
    act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...more })));
  const open = (n: number) => {
    m.render(<Owner initial={big(n)} expose={(_s, g) => (get = g)} />);
    // jsdom lays nothing out: the chart pane shows 400 pixels, the header's 46 included.
    const pane = container.querySelector<HTMLElement>(".plan-chart-pane")!;
    Object.defineProperty(pane, "clientHeight", { configurable: true, value: 400 });
  };

  it.each([["task"], ["days"], ["notes"]])("moves to the same column of the next row with the caret at the end (%s)", (col) => {
    open(3);
    mouseDown(field(0, col)!);
    enter(field(0, col)!);
    const next = field(1, col)!;
    expect(document.activeElement).toBe(next);
    expect(next.selectionStart).toBe(next.value.length);
  });

  it("commits a field that commits on leaving before it moves on", () => {
    open(3);
    mouseDown(field(1, "predecessor")!);
    typeInto(field(1, "predecessor")!, "1SS");
    enter(field(1, "predecessor")!);
    expect(get()).toMatch(/deps: \{ 2: \[\{ on: 1, type: SS, lag: 0 \}\], 3:/);
    expect(document.activeElement).toBe(field(2, "predecessor"));
  });

  it("stays on the last row; with Shift it adds a task below and moves into it", () => {
    open(3);
    mouseDown(field(2, "task")!);
    enter(field(2, "task")!);
    expect(document.activeElement).toBe(field(2, "task"));
    expect(get()).toBe(big(3));
    enter(field(2, "task")!, { shiftKey: true });
    expect(field(3, "task")!.value).toBe("New task");
    expect(document.activeElement).toBe(field(3, "task"));
  });

  it("in a large plan draws the rows in view first and the rows around them once that frame is painted", async () => {
    open(400);
    const rows = () => [...container.querySelectorAll<HTMLElement>(".plan-task-pane .plan-row")].map((r) => Number(r.dataset.row));
    const bars = () => container.querySelectorAll(".gantt-body [data-task-id]").length;
    // The pane is 800 pixels high on the first frame (jsdom measures nothing): 24 rows below the header.
    expect(rows()).toEqual(Array.from({ length: 24 }, (_, i) => i));
    expect(bars()).toBe(24);
    await vi.waitFor(() => expect(rows().length).toBeGreaterThan(24));
    expect(rows()[0]).toBe(0);
    expect(rows()).toContain(40);
    expect(bars()).toBe(rows().length);
  });

  it("in a large plan reaches a row beyond the drawn ones and scrolls it into view", () => {
    open(400);
    const drawn = container.querySelectorAll(".plan-task-pane .plan-row").length;
    expect(drawn).toBeLessThan(400);
    const last = drawn - 1;
    expect(field(last + 1, "task")).toBeNull();
    mouseDown(field(last, "task")!);
    enter(field(last, "task")!);
    const target = field(last + 1, "task")!;
    expect(target.value).toBe(`Task ${last + 2}`);
    expect(document.activeElement).toBe(target);
    const pane = container.querySelector<HTMLElement>(".plan-chart-pane")!;
    const rowBottom = (last + 2) * 32;
    expect(pane.scrollTop + 400 - 46).toBeGreaterThanOrEqual(rowBottom);
    expect(container.querySelector<HTMLElement>(".plan-task-pane")!.scrollTop).toBe(pane.scrollTop);
  });
});

describe("ProjectPlan toolbar", () => {
  it("Today scrolls the chart back to where the view opened, on today", () => {
    m.render(<ProjectPlan content={NOTE} onChange={() => undefined} today="2026-04-02" />);
    const chart = container.querySelector<HTMLElement>(".plan-chart-pane")!;
    const opened = chart.scrollLeft;
    expect(opened).toBeGreaterThan(0);
    chart.scrollLeft = 0;
    click(m.button("Today"));
    expect(chart.scrollLeft).toBe(opened);
    expect(container.querySelector(".plan-toast")?.textContent).toBe("Jumped to today");
  });
});

describe("ProjectPlan panes scrolling together", () => {
  it("copies each pane's position to the other, and a late event of a copied position does not undo a newer one", () => {
    m.render(<ProjectPlan content={NOTE} onChange={() => undefined} today="2026-04-02" />);
    const chart = container.querySelector<HTMLElement>(".plan-chart-pane")!;
    const table = container.querySelector<HTMLElement>(".plan-task-pane")!;
    const scrolled = (el: HTMLElement) => act(() => void el.dispatchEvent(new Event("scroll")));
    chart.scrollTop = 1000;
    scrolled(chart);
    expect(table.scrollTop).toBe(1000);
    // The user goes back up before the table's event for 1000 arrives.
    chart.scrollTop = 0;
    scrolled(table);
    expect(chart.scrollTop).toBe(0);
    scrolled(chart);
    expect(table.scrollTop).toBe(0);
    // The table scrolled by itself carries the chart along.
    table.scrollTop = 320;
    scrolled(table);
    expect(chart.scrollTop).toBe(320);
  });
});
