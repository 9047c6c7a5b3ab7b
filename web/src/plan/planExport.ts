// What the two plan exports (workbook and stand-alone page) read alike: the
// plan scheduled for one day, the table columns in export order, the
// resource groups with their double bookings, and the default file name.
// Plain values only, so the workbook can be built in a worker.

import { parsePlanNote } from "./planNote";
import { groupByResource, type ConflictRange } from "./planResources";
import { schedulePlan, schedulingParents } from "./planSchedule";
import { dayNumber } from "./planDates";
import type { ExtraColumn, PlanNoteOk, PlanZoom, ScheduledTask } from "./planTypes";

export type PlanExportMode = "tasks" | "resources";
export type PlanExportFormat = "plan-excel" | "plan-html";

export interface PlanExportOptions {
  mode?: PlanExportMode;
  /** Keys the user ticked in the export dialog; absent for every column. */
  columns?: readonly string[] | null;
  zoom?: PlanZoom | null;
}

/** The table's standard columns after "#", in their default order. */
export const STANDARD_EXPORT_COLUMNS = ["task", "days", "start", "end", "percent", "predecessor", "resource", "notes"] as const;
const STANDARD = new Set<string>(STANDARD_EXPORT_COLUMNS);

export function isPlanZoom(value: unknown): value is PlanZoom {
  return value === "day" || value === "week" || value === "month";
}

/**
 * The table columns after "#": the stored order with unknown and repeated
 * keys dropped, then the standard and shown extra keys it lacks; reduced to
 * the dialog's choice when there is one ("task" always stays).
 * `needsItems` treats an empty stored list as absent.
 */
export function exportColumnOrder(
  stored: unknown,
  extras: readonly ExtraColumn[],
  columns?: readonly string[] | null,
  needsItems = false,
): string[] {
  const shownExtras = extras.filter((e) => e.shown).map((e) => e.key);
  const allowed = new Set([...STANDARD, ...shownExtras]);
  const base = Array.isArray(stored) && (!needsItems || stored.length > 0) ? stored : STANDARD_EXPORT_COLUMNS;
  const out: string[] = [];
  for (const k of base) if (typeof k === "string" && allowed.has(k) && !out.includes(k)) out.push(k);
  for (const k of STANDARD_EXPORT_COLUMNS) if (!out.includes(k)) out.push(k);
  for (const k of shownExtras) if (!out.includes(k)) out.push(k);
  if (!columns) return out;
  const chosen = new Set(columns);
  return out.filter((k) => k === "task" || chosen.has(k));
}

export interface ScheduledPlan {
  note: PlanNoteOk;
  tasks: ScheduledTask[];
  today: string;
}

/** The plan read and scheduled as of `today`, or null when the note has no plan block. */
export function scheduledPlanOf(text: string, today: string): ScheduledPlan | null {
  const note = parsePlanNote(text, today);
  if (!note.ok) return null;
  return { note, tasks: schedulePlan(note.tasks, note.config, today).tasks, today };
}

/** The zoom the plan was saved with, "week" when the note does not read. */
export function savedZoom(text: string): PlanZoom {
  const note = parsePlanNote(text);
  return note.ok && isPlanZoom(note.config.view.zoom) ? note.config.view.zoom : "week";
}

/** The default name of an exported file. */
export function exportFileName(baseName: string, mode: PlanExportMode, extension: string): string {
  return `${baseName || "Plan"}${mode === "resources" ? "-resources" : ""}.${extension}`;
}

/** The comparison of names in the page's language. */
export function pageCollator(locale?: string): (a: string, b: string) => number {
  const lang = locale ?? (typeof document !== "undefined" ? document.documentElement.lang : "") ?? "";
  const tag = lang || (typeof navigator !== "undefined" ? navigator.language : undefined);
  try {
    return new Intl.Collator(tag).compare;
  } catch {
    return new Intl.Collator().compare;
  }
}

export interface ResourceMember {
  task: ScheduledTask;
  /** Negative row id, counted down from -1 over groups and members in output order. */
  rowId: number;
  /** Name of the task's outline parent, or empty. */
  parent: string;
  /** This task's overlaps with each other booking of the same person. */
  conflicts: ConflictRange[];
}

export interface ResourceGroupExport {
  name: string;
  rowId: number;
  /** Working days of its tasks that are not milestones. */
  days: number;
  count: number;
  conflict: boolean;
  start: string;
  end: string;
  members: ResourceMember[];
  /** Day numbers on which two of its bookings run at once. */
  overlapDays: Set<number>;
}

/** Tasks that are not summaries, grouped by each person named in their Resource cell. */
export function resourceGroups(plan: ScheduledPlan, compare: (a: string, b: string) => number): ResourceGroupExport[] {
  const view = groupByResource(plan.tasks, plan.note.config, compare);
  const parentOf = schedulingParents(plan.note.config.tree);
  const nameOf = new Map(plan.tasks.map((t) => [t.id, t.name]));
  const byId = new Map(plan.tasks.map((t) => [t.id, t]));
  const out: ResourceGroupExport[] = [];
  for (const row of view.rows) {
    if (row.kind === "group") {
      const g = view.groups[out.length];
      out.push({
        name: g.name,
        rowId: row.id,
        days: g.days,
        count: g.count,
        conflict: g.conflict,
        start: row.task.computedStart,
        end: row.task.computedEnd,
        members: [],
        overlapDays: new Set(),
      });
      continue;
    }
    const group = out[out.length - 1];
    const task = byId.get(row.taskId!)!;
    const owner = parentOf.get(task.id);
    group.members.push({ task, rowId: row.id, parent: owner === undefined ? "" : (nameOf.get(owner) ?? ""), conflicts: row.conflicts });
    for (const c of row.conflicts) {
      for (let d = dayNumber(c.start), e = dayNumber(c.end); d <= e; d++) group.overlapDays.add(d);
    }
  }
  return out;
}
