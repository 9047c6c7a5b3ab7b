import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GanttChart, type GanttChartProps } from "./GanttChart";
import { groupByResource } from "./planResources";
import { schedulePlan } from "./planSchedule";
import { ResourcesView } from "./ResourcesView";
import { mount, type Mounted } from "../ui/testing/render";
import { defaultPlanConfig, type PlanConfig, type PlanTask, type ScheduledTask } from "./planTypes";

let m: Mounted;
let container: HTMLElement;
beforeEach(() => {
  m = mount();
  container = m.container;
});
afterEach(() => {
  m.unmount();
});

// Row 0: summary 1 over 2 and 3. Row 1: task 2, Mon 2 March, 5 days, 40 %.
// Row 2: task 3, 3 days after 2. Row 3: milestone 4 after 3. Row 4: task 5, Ann, 2 days.
const TODAY = "2026-03-04";
function fiveTasks(): { tasks: ScheduledTask[]; config: PlanConfig } {
  const t = (id: number, more: Partial<PlanTask>): PlanTask => ({ id, name: `T${id}`, start: null, days: 1, percent: 0, resource: null, notes: null, ...more });
  const config: PlanConfig = {
    ...defaultPlanConfig(),
    start: "2026-03-02",
    tree: { 1: [2, 3] },
    deps: { 3: [{ on: 2, type: "FS", lag: 0 }], 4: [{ on: 3, type: "FS", lag: 0 }] },
  };
  const tasks = [t(1, { name: "Phase" }), t(2, { days: 5, percent: 40, resource: "Ann" }), t(3, { days: 3, resource: "Ann" }), t(4, { days: 0 }), t(5, { days: 2, resource: "Ann" })];
  return { tasks: schedulePlan(tasks, config, TODAY).tasks, config };
}

function draw(more: Partial<GanttChartProps> = {}) {
  const { tasks, config } = fiveTasks();
  const props: GanttChartProps = {
    tasks,
    config,
    zoom: "day",
    dayWidth: 30,
    today: TODAY,
    startISO: "2026-02-27",
    totalDays: 40,
    selectedIds: [],
    onSelect: vi.fn(),
    onEditTask: vi.fn(),
    ...more,
  };
  m.render(<GanttChart {...props} />);
  return props;
}

const q = <T extends Element>(sel: string) => container.querySelector<T>(sel)!;
const attrs = (el: Element, ...names: string[]) => names.map((n) => el.getAttribute(n));

function pointer(type: string, target: EventTarget, clientX: number) {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0 });
  act(() => void target.dispatchEvent(e));
}

describe("GanttChart of a five-task schedule", () => {
  it("draws bars, progress, the diamond and the summary caps where the dates put them", () => {
    draw({ conflictRanges: [{ row: 4, s: "2026-03-03", e: "2026-03-04" }] });
    const bar = (id: number) => q(`[data-task-id="${id}"] .gantt-bar`);
    expect(attrs(bar(2), "x", "y", "width", "height")).toEqual(["90", "40", "150", "16"]);
    expect(attrs(bar(3), "x", "width")).toEqual(["300", "90"]);
    expect(attrs(bar(5), "x", "width")).toEqual(["90", "60"]);
    expect(q(`[data-task-id="2"] .gantt-progress`).getAttribute("width")).toBe("60");
    expect(container.querySelector(`[data-task-id="3"] .gantt-progress`)).toBeNull();
    expect(q(`[data-task-id="4"]`).getAttribute("points")).toBe("405,105 412,112 405,119 398,112");
    expect([...container.querySelectorAll(`[data-task-id="1"] .gantt-cap`)].map((c) => c.getAttribute("points"))).toEqual([
      "90,13 95,13 90,21",
      "390,13 385,13 390,21",
    ]);
    expect(q(`[data-task-id="2"] text`).textContent).toBe("40%");
    expect(attrs(q(".gantt-conflict"), "x", "y", "width", "height")).toEqual(["120", "135", "60", "18"]);
  });

  it("routes the arrows and draws those of the selected task on top in the accent style", () => {
    draw({ selectedIds: [4] });
    const arrows = [...container.querySelectorAll(".gantt-arrow")];
    expect(arrows.map((a) => a.getAttribute("d"))).toEqual(["M240,48 L240,75 Q240,80 245,80 L300,80", "M390,80 L390,108 Q390,112 394,112 L398,112"]);
    expect(arrows.map((a) => a.classList.contains("gantt-arrow-active"))).toEqual([false, true]);
    expect(arrows[1].getAttribute("marker-end")).toBe("url(#planDepArrowA)");
  });

  it("draws no arrow to a row that is not drawn, and none when links are off", () => {
    const { tasks, config } = fiveTasks();
    draw({ tasks: tasks.filter((t) => t.id !== 3) });
    expect(container.querySelectorAll(".gantt-arrow")).toHaveLength(0);
    draw({ config: { ...config, view: { ...config.view, links: false } } });
    expect(container.querySelectorAll(".gantt-arrow")).toHaveLength(0);
  });

  it("drags a bar two days right and a right end one day left", () => {
    const props = draw();
    pointer("pointerdown", q(`[data-task-id="2"] .gantt-bar`), 100);
    pointer("pointermove", window, 100 + 45);
    expect(q(`[data-task-id="2"] .gantt-bar`).getAttribute("x")).toBe("150");
    pointer("pointermove", window, 100 + 60);
    pointer("pointerup", window, 100 + 60);
    expect(props.onSelect).toHaveBeenCalledWith(2);
    expect(props.onEditTask).toHaveBeenLastCalledWith(2, { start: "2026-03-04" });

    pointer("pointerdown", q(`[data-task-id="3"] .gantt-handle-r`), 385);
    pointer("pointermove", window, 385 - 16);
    pointer("pointerup", window, 385 - 16);
    expect(props.onEditTask).toHaveBeenLastCalledWith(3, { days: 2 });

    // Released where it began: nothing changes, and the listeners are gone.
    pointer("pointerdown", q(`[data-task-id="5"] .gantt-bar`), 100);
    pointer("pointerup", window, 110);
    pointer("pointermove", window, 400);
    expect(props.onEditTask).toHaveBeenCalledTimes(2);
  });

  it("summaries and milestones select but never drag", () => {
    const props = draw();
    pointer("pointerdown", q(`[data-task-id="4"]`), 400);
    pointer("pointermove", window, 500);
    pointer("pointerup", window, 500);
    expect(props.onSelect).toHaveBeenCalledWith(4);
    expect(props.onEditTask).not.toHaveBeenCalled();
  });

  it("header: ticks, shading and the today marker in day zoom", () => {
    draw();
    expect(q(".gantt-today").getAttribute("x1")).toBe("150");
    expect(q(".gantt-today-marker").getAttribute("points")).toBe("146,45 154,45 150,40");
    expect([...container.querySelectorAll(".gantt-header .gantt-month")].map((m) => m.textContent)).toEqual(["Feb 2026", "Mar 2026", "Apr 2026"]);
    expect(container.querySelectorAll(".gantt-header .gantt-weekend").length).toBeGreaterThan(0);
    draw({ today: "2027-01-01" });
    expect(container.querySelector(".gantt-today")).toBeNull();
    expect(container.querySelector(".gantt-today-marker")).toBeNull();
  });
});

describe("ResourcesView", () => {
  it("draws no arrows, hatches the double booking, and a press only selects", () => {
    const { tasks, config } = fiveTasks();
    const view = groupByResource(tasks, config);
    const onSelect = vi.fn();
    m.render(
      <ResourcesView view={view} config={config} axis={{ zoom: "day", dayWidth: 30, today: TODAY, startISO: "2026-02-27", totalDays: 40 }} selectedId={null} onSelect={onSelect} />,
    );
    expect(container.querySelectorAll(".gantt-arrow")).toHaveLength(0);
    expect(container.querySelectorAll(".gantt-conflict").length).toBeGreaterThan(0);
    const bar = container.querySelector(".gantt-bar")!;
    pointer("pointerdown", bar, 100);
    pointer("pointermove", window, 200);
    pointer("pointerup", window, 200);
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(container.querySelectorAll(".gantt-handle-l")).toHaveLength(0);
  });
});

describe("GanttChart of a large plan, drawn near the screen", () => {
  it("keeps the full scroll size while the drawing covers only the drawn rows and days", () => {
    // Rows 1 to 3 and pixels 300 to 600 (days 10 to 19) drawn; 40 days of 30 pixels, five rows.
    draw({ rowWindow: [1, 4], colWindow: [300, 600] });
    const space = q<HTMLElement>(".gantt-body-space");
    expect([space.style.width, space.style.height]).toEqual(["1200px", "160px"]);
    const body = q<SVGSVGElement>(".gantt-body");
    expect(attrs(body, "width", "height", "viewBox")).toEqual(["300", "96", "300 32 300 96"]);
    expect([body.style.left, body.style.top]).toEqual(["300px", "32px"]);
    expect([...container.querySelectorAll(".gantt-body [data-task-id]")].map((e) => e.getAttribute("data-task-id"))).toEqual(["2", "3", "4"]);
    // Shading and ticks only for the days in the window; a bar keeps its place on the axis.
    const xs = [...container.querySelectorAll(".gantt-body .gantt-weekend, .gantt-header .gantt-tick")].map((e) => Number(e.getAttribute("x")));
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(300 - 30);
    expect(Math.max(...xs)).toBeLessThan(600 + 3);
    expect(q(`[data-task-id="3"] .gantt-bar`).getAttribute("x")).toBe("300");
    const header = q<SVGSVGElement>(".gantt-header");
    expect(attrs(header, "width", "viewBox")).toEqual(["300", "300 0 300 46"]);
  });

  it("a window past the axis's end is held inside it", () => {
    draw({ rowWindow: [0, 5], colWindow: [1100, 2600] });
    expect(attrs(q(".gantt-body"), "width", "viewBox")).toEqual(["100", "1100 0 100 160"]);
  });
});
