import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, mouseDown, press, type Mounted } from "../ui/testing/render";
import { PlanExportDialog } from "./PlanExportDialog";
import { exportPlan, usePlanExport, type PlanExportRequest, type PlanWriters } from "./usePlanExport";

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
});

const boxes = () =>
  Array.from(document.querySelectorAll<HTMLInputElement>(".plan-export-columns input")).map((b) => `${b.parentElement!.textContent!.trim()}${b.checked ? "+" : "-"}${b.disabled ? "!" : ""}`);

describe("PlanExportDialog", () => {
  it.each([
    ["plan-excel", "Export Plan (Excel)"],
    ["plan-html", "Export Plan (HTML)"],
  ] as const)("titles %s, ticks all but the hidden columns and answers the ticked keys in order", (format, title) => {
    const onConfirm = vi.fn();
    m = mount(
      <PlanExportDialog format={format} defaultZoom="week" extraColumns={[{ key: "phase", label: "Phase" }]} hidden={["resource", "phase"]} onConfirm={onConfirm} onCancel={() => undefined} />,
    );
    expect(document.querySelector(".prompt-label")!.textContent).toBe(title);
    expect(document.querySelector("[role=dialog]")!.getAttribute("aria-label")).toBe(title);
    expect(boxes()).toEqual(["#+!", "Task+!", "Days+", "Start+", "End+", "%+", "Predecessor+", "Resource-", "Notes+", "Phase-"]);
    expect(document.querySelector(".plan-export-zoom")!.getAttribute("aria-label")).toBe("Timeline");
    expect(document.querySelector('.plan-export-zoom [aria-pressed="true"]')!.textContent).toBe("Week");

    click(document.querySelectorAll<HTMLInputElement>(".plan-export-columns input")[8]);
    click(document.querySelectorAll<HTMLInputElement>(".plan-export-columns input")[9]);
    click(m.button("Month"));
    expect(document.querySelector('.plan-export-zoom [aria-pressed="true"]')!.textContent).toBe("Month");
    click(m.button("Export"));
    expect(onConfirm).toHaveBeenCalledWith(["task", "days", "start", "end", "percent", "predecessor", "phase"], "month");
  });

  it.each([
    ["Escape", () => press(window, "Escape")],
    ["the backdrop", () => mouseDown(document.querySelector(".prompt-backdrop")!)],
    ["the × button", () => click(document.querySelector('[aria-label="Close"]')!)],
    ["Cancel", () => click(m!.button("Cancel"))],
  ])("cancels on %s", (_label, act) => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    m = mount(<PlanExportDialog format="plan-html" defaultZoom="day" extraColumns={[]} hidden={[]} onConfirm={onConfirm} onCancel={onCancel} />);
    act();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

const NOTE = [
  "| # | Task | Start | Days | Phase |",
  "| --- | --- | --- | --- | --- |",
  "| 1 | Prepare | 2026-04-01 | 4 | A |",
  "",
  "```velmor-plan",
  "version: 1",
  "view: { zoom: month, hidden: [days] }",
  "```",
  "",
].join("\n");

function writers(answer: string | Error): PlanWriters & { excel: ReturnType<typeof vi.fn>; html: ReturnType<typeof vi.fn> } {
  const run = () => (answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer));
  return { excel: vi.fn(run), html: vi.fn(run) };
}

describe("exportPlan", () => {
  const request = (format: "plan-excel" | "plan-html", mode: "tasks" | "resources"): PlanExportRequest => ({ format, mode, content: NOTE, baseName: "Roadmap", defaultZoom: "week", sourcePath: "/n/Roadmap.md" });

  it.each([
    ["plan-excel", "tasks", "ok", "Exporting plan to Excel…", "Exported Roadmap.xlsx"],
    ["plan-excel", "resources", "ok", "Exporting plan to Excel…", "Exported Roadmap-resources.xlsx"],
    ["plan-html", "tasks", "ok", "Exporting plan to HTML…", "Exported Roadmap.html"],
    ["plan-html", "resources", "ok", "Exporting plan to HTML…", "Exported Roadmap-resources.html"],
    ["plan-excel", "tasks", "cancelled", "Exporting plan to Excel…", "Export cancelled"],
    ["plan-excel", "tasks", "error", "Exporting plan to Excel…", "This file has no velmor-plan block"],
    ["plan-html", "tasks", "no-plan", "Exporting plan to HTML…", "This file has no velmor-plan block"],
  ] as const)("%s in the %s view answering %s reports it", async (format, mode, answer, first, last) => {
    const statuses: string[] = [];
    const showError = vi.fn();
    await exportPlan(request(format, mode), null, "day", { setStatus: (t) => statuses.push(t), showError, writers: writers(answer) });
    expect(statuses).toEqual([first, last]);
    expect(showError).not.toHaveBeenCalled();
  });

  it("turns a thrown failure into 'Export failed' and the error box", async () => {
    const statuses: string[] = [];
    const showError = vi.fn();
    await exportPlan(request("plan-excel", "tasks"), null, "day", { setStatus: (t) => statuses.push(t), showError, writers: writers(new Error("Permission denied (os error 13)")) });
    expect(statuses).toEqual(["Exporting plan to Excel…", "Export failed"]);
    expect(showError).toHaveBeenCalledWith("Permission denied (os error 13)");
  });
});

describe("usePlanExport", () => {
  function Host({ mode, w, setStatus }: { mode: "tasks" | "resources"; w: PlanWriters; setStatus: (t: string) => void }) {
    const { onExport, dialog } = usePlanExport(() => ({ tab: { name: "Roadmap.md", path: "/n/Roadmap.md", content: NOTE }, mode }), { setStatus, showError: () => undefined, writers: w });
    return (
      <>
        <button type="button" onClick={() => onExport("plan-excel")}>
          go
        </button>
        {dialog}
      </>
    );
  }

  it("asks for columns in the tasks view, with the plan's zoom and hidden columns", async () => {
    const w = writers("ok");
    const statuses: string[] = [];
    m = mount(<Host mode="tasks" w={w} setStatus={(t) => statuses.push(t)} />);
    click(m.button("go"));
    expect(boxes()).toContain("Days-");
    expect(boxes()).toContain("Phase+");
    expect(document.querySelector('.plan-export-zoom [aria-pressed="true"]')!.textContent).toBe("Month");
    click(m.button("Export"));
    await vi.waitFor(() => expect(statuses).toContain("Exported Roadmap.xlsx"));
    expect(w.excel).toHaveBeenCalledWith(NOTE, "Roadmap", "tasks", ["task", "start", "end", "percent", "predecessor", "resource", "notes", "x_Phase"], "month", "/n/Roadmap.md");
    expect(document.querySelector(".plan-export-dialog")).toBeNull();
  });

  it("exports the resources view at once, with the plan's zoom and no column list", async () => {
    const w = writers("ok");
    const statuses: string[] = [];
    m = mount(<Host mode="resources" w={w} setStatus={(t) => statuses.push(t)} />);
    click(m.button("go"));
    expect(document.querySelector(".plan-export-dialog")).toBeNull();
    await vi.waitFor(() => expect(statuses).toEqual(["Exporting plan to Excel…", "Exported Roadmap-resources.xlsx"]));
    expect(w.excel).toHaveBeenCalledWith(NOTE, "Roadmap", "resources", null, "month", "/n/Roadmap.md");
  });
});
