import { describe, expect, it } from "vitest";
import { writeTaskTable } from "../plan/taskTable";
import type { PlanTask } from "../plan/planTypes";
import { planRows } from "./planRows";

const BLOCK = "```velmor-plan\nversion: 1\nstart: 2026-01-05\n```";
const task = (id: number, name: string, more: Partial<PlanTask> = {}): PlanTask => ({ id, name, start: null, days: 1, percent: 0, resource: null, notes: null, ...more });

describe("the phone's plan rows", () => {
  it("list each task with its dates, an unnamed one as (untitled), a milestone without a bar", () => {
    const text = `${writeTaskTable([task(1, "Design", { days: 3, percent: 50 }), task(2, ""), task(3, "Launch", { days: 0 })], "iso", [])}\n${BLOCK}\n`;
    const rows = planRows(text, "2026-01-05")!;
    expect(rows.map((r) => r.name)).toEqual(["Design", "(untitled)", "Launch"]);
    expect(rows[0]).toMatchObject({ indentPx: 14, milestone: false, percent: 50 });
    expect(rows[0].dates).toMatch(/^2026-01-05 – 2026-01-0\d$/);
    expect(rows[2]).toMatchObject({ milestone: true, percent: null });
    expect(rows[2].dates).not.toContain("–");
  });

  it("is null for a note without a readable plan block", () => {
    expect(planRows("# Just a note\n\nvelmor-plan is mentioned here.\n")).toBeNull();
  });
});
