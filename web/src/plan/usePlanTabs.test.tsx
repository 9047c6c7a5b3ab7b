import { act, memo, useRef, useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeTab, type Tab } from "../tabs/tab";
import { click, mount, mouseDown, typeInto, until, type Mounted } from "../ui/testing/render";
import { usePlanTabs, type PlanFileCommands } from "./usePlanTabs";

/** Renders of the plan view itself, past the memo that guards it. */
const viewRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./ProjectPlan", async (original) => {
  const real = await original<typeof import("./ProjectPlan")>();
  const inner = (real.ProjectPlan as unknown as { type: (props: Parameters<typeof real.ProjectPlan>[0]) => ReactNode }).type;
  const Counted = (props: Parameters<typeof real.ProjectPlan>[0]) => {
    viewRenders.count++;
    return inner(props as never);
  };
  return { ...real, ProjectPlan: memo(Counted as never) };
});

const NOTE = ["| # | Task | Start | Days |", "| --- | --- | --- | --- |", "| 1 | Prepare | 2026-04-01 | 4 |", "", "```velmor-plan", "version: 1", "start: 2026-04-01", "```", ""].join("\n");

let m: Mounted;
let container: HTMLElement;
beforeEach(() => {
  m = mount();
  container = m.container;
});
afterEach(() => m.unmount());

function Host({ files }: { files?: PlanFileCommands }) {
  const [tabs, setTabs] = useState<Tab[]>(() => [makeTab(NOTE, "plan.md", "/notes/plan.md")]);
  const ref = useRef(tabs);
  ref.current = tabs;
  const plan = usePlanTabs(ref, setTabs, files);
  return <>{plan.pane(tabs[0])}</>;
}

/** Renders and waits until the plan view's code has arrived and its toolbar shows. */
async function show(ui: ReactNode) {
  m.render(ui);
  await until(() => container.querySelector(".plan-toolbar"), "the plan toolbar");
}

describe("the plan view's file actions", () => {
  const button = (label: string) => container.querySelector<HTMLButtonElement>(`.plan-toolbar button[aria-label="${label}"]`);

  it("come first in the plan toolbar and reach the root's save, save as and plan exports", async () => {
    const files = { onSave: vi.fn(), onSaveAs: vi.fn(), canExport: true, onExport: vi.fn() };
    await show(<Host files={files} />);
    expect(container.querySelector(".plan-toolbar")!.firstElementChild!.classList.contains("tb-file")).toBe(true);
    act(() => button("Save")!.click());
    act(() => button("Save As")!.click());
    expect(files.onSave).toHaveBeenCalledTimes(1);
    expect(files.onSaveAs).toHaveBeenCalledTimes(1);
    act(() => button("Export")!.click());
    const items = [...container.querySelectorAll<HTMLButtonElement>(".tb-menu [role=menuitem]")];
    expect(items.map((b) => b.textContent)).toEqual(["Excel", "HTML"]);
    act(() => items[1].click());
    expect(files.onExport).toHaveBeenCalledWith("plan-html");
  });

  it("leave Export disabled while the root offers no export, and are absent without file commands", async () => {
    await show(<Host files={{ onSave: vi.fn(), onSaveAs: vi.fn(), canExport: false }} />);
    expect(button("Export")!.disabled).toBe(true);
    m.render(<div />);
    await show(<Host />);
    expect(container.querySelector(".plan-toolbar .tb-file")).toBeNull();
    expect(container.querySelector(".plan-toolbar")!.firstElementChild!.getAttribute("title")).toBe("Add task");
  });
});

describe("the plan view under the root's renders", () => {
  it("is left alone by a root render that changes nothing of its tab, and its toolbar reaches the newest commands", async () => {
    let rerender = () => {};
    const saves: string[] = [];
    function Root() {
      const [tabs, setTabs] = useState<Tab[]>(() => [makeTab(NOTE, "plan.md", "/notes/plan.md")]);
      const [n, setN] = useState(0);
      rerender = () => setN((x) => x + 1);
      const ref = useRef(tabs);
      ref.current = tabs;
      // New commands on every render, as the root makes them.
      const plan = usePlanTabs(ref, setTabs, { onSave: () => saves.push(`save ${n}`), onSaveAs: () => {}, canExport: false });
      return <>{plan.pane(tabs[0])}</>;
    }
    await show(<Root />);
    const before = viewRenders.count;
    act(() => rerender());
    act(() => rerender());
    expect(viewRenders.count).toBe(before);
    act(() => container.querySelector<HTMLButtonElement>('.plan-toolbar button[aria-label="Save"]')!.click());
    expect(saves).toEqual(["save 2"]);
    // Its own text changing does render it.
    mouseDown(container.querySelector('[data-col="task"] .plan-field')!);
    typeInto(container.querySelector<HTMLInputElement>('[data-col="task"] input')!, "Prepare well");
    expect(viewRenders.count).toBeGreaterThan(before);
    expect(container.querySelector<HTMLInputElement>('[data-col="task"] input')!.value).toBe("Prepare well");
  });
});

describe("plan views of one window", () => {
  it("paste in one plan the rows copied in another", async () => {
    const other = NOTE.replace("| 1 | Prepare | 2026-04-01 | 4 |", "| 1 | Review | 2026-04-01 | 2 |");
    let texts: string[] = [];
    function Window() {
      const [tabs, setTabs] = useState<Tab[]>(() => [makeTab(NOTE, "a.md", "/notes/a.md"), makeTab(other, "b.md", "/notes/b.md")]);
      const ref = useRef(tabs);
      ref.current = tabs;
      texts = tabs.map((t) => t.content);
      const plan = usePlanTabs(ref, setTabs);
      return (
        <>
          {tabs.map((t) => (
            <div key={t.id} data-plan={t.name}>
              {plan.pane(t)}
            </div>
          ))}
        </>
      );
    }
    m.render(<Window />);
    await until(() => container.querySelectorAll(".plan-toolbar").length === 2, "both plan toolbars");
    const inPlan = (name: string) => container.querySelector(`[data-plan="${name}"]`)!;
    const toolbarButton = (name: string, text: string) => [...inPlan(name).querySelectorAll<HTMLButtonElement>(".plan-toolbar button")].find((b) => b.textContent === text)!;
    act(() => void inPlan("a.md").querySelector('[data-task-id="1"] .plan-id-cell')!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 })));
    click(toolbarButton("a.md", "Copy"));
    click(toolbarButton("b.md", "Paste"));
    expect(texts[1]).toMatch(/\| 1 +\| Review +\|[^\n]*\n\| 2 +\| Prepare +\|/);
    expect(texts[0]).toBe(NOTE);
  });
});
