// The rows of a plan as the phone shows it, read only: one per scheduled
// task, indented by its depth, with its dates in the plan's own format.

import { parsePlanNote } from "../plan/planNote";
import { schedulePlan } from "../plan/planSchedule";
import { formatPlanDate } from "../plan/planText";

export interface PlanRow {
  key: number;
  indentPx: number;
  milestone: boolean;
  summary: boolean;
  name: string;
  dates: string;
  /** Rounded; null for a milestone, which draws no bar. */
  percent: number | null;
}

/** null when the text holds no readable plan block. */
export function planRows(text: string, today?: string): PlanRow[] | null {
  const plan = parsePlanNote(text, today);
  if (!plan.ok) return null;
  const format = plan.config.dateFormat;
  return schedulePlan(plan.tasks, plan.config, today).tasks.map((t) => {
    const start = formatPlanDate(t.computedStart, format);
    return {
      key: t.id,
      indentPx: 14 + 16 * t.depth,
      milestone: t.isMilestone,
      summary: t.isSummary,
      name: t.name || "(untitled)",
      dates: t.isMilestone ? start : `${start} – ${formatPlanDate(t.computedEnd, format)}`,
      percent: t.isMilestone ? null : Math.round(t.rollPercent),
    };
  });
}
