import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ProjectPlan } from "./ProjectPlan";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
    act(() => root.render(<ProjectPlan content={NOTE} onChange={onChange} onModeChange={onModeChange as never} today="2026-04-02" />));
    expect(modes.get("tab")).toBe("tasks");
    expect(container.querySelectorAll(".plan-task-pane .plan-row")).toHaveLength(2);
    act(() => root.render(<ProjectPlan content={NOTE + "\nmore"} onChange={onChange} today="2026-04-02" />));
    act(() => root.render(<div />));
  });
});
