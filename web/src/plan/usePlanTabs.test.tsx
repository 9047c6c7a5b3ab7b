import { act, memo, useRef, useState, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeTab, type Tab } from "../tabs/tab";
import { usePlanTabs, type PlanFileCommands } from "./usePlanTabs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Renders of the plan view itself, past the memo that guards it. */
const viewRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./ProjectPlan", async (original) => {
  const m = await original<typeof import("./ProjectPlan")>();
  const inner = (m.ProjectPlan as unknown as { type: (props: Parameters<typeof m.ProjectPlan>[0]) => ReactNode }).type;
  const Counted = (props: Parameters<typeof m.ProjectPlan>[0]) => {
    viewRenders.count++;
    return inner(props as never);
  };
  return { ...m, ProjectPlan: memo(Counted as never) };
});

const NOTE = ["| # | Task | Start | Days |", "| --- | --- | --- | --- |", "| 1 | Prepare | 2026-04-01 | 4 |", "", "```velmor-plan", "version: 1", "start: 2026-04-01", "```", ""].join("\n");

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function Host({ files }: { files?: PlanFileCommands }) {
  const [tabs, setTabs] = useState<Tab[]>(() => [makeTab(NOTE, "plan.md", "/notes/plan.md")]);
  const ref = useRef(tabs);
  ref.current = tabs;
  const plan = usePlanTabs(ref, setTabs, files);
  return <>{plan.pane(tabs[0])}</>;
}

/** Renders and waits until the plan view's code has arrived and its toolbar shows. */
async function show(ui: ReactNode) {
  act(() => root.render(ui));
  // Each look lets React take in the chunk if it has arrived meanwhile.
  await vi.waitFor(
    async () => {
      await act(async () => {});
      expect(container.querySelector(".plan-toolbar")).not.toBeNull();
    },
    { timeout: 15_000 },
  );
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
    act(() => root.render(<div />));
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
    act(() => void container.querySelector('[data-col="task"] .plan-field')!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 })));
    const name = container.querySelector<HTMLInputElement>('[data-col="task"] input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(name, "Prepare well");
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(viewRenders.count).toBeGreaterThan(before);
    expect(container.querySelector<HTMLInputElement>('[data-col="task"] input')!.value).toBe("Prepare well");
  });
});
