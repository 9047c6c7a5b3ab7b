// The values a plan note is made of. A plan is plain Markdown: a task table,
// a "velmor-plan" block (settings, outline, dependencies, view) and an
// optional "velmor-plan-notes" block with longer texts per task. These types
// are what the reader produces and the writer consumes; they carry no
// behaviour, so every screen and export can share them.

export type DependencyType = "FS" | "SS" | "FF" | "SF";

export interface TaskDependency {
  /** Id of the predecessor. */
  on: number;
  type: DependencyType;
  /** Working days, may be negative. */
  lag: number;
}

export type PlanZoom = "day" | "week" | "month";
export type DateFormat = "iso" | "dmy";

export interface PlanViewSettings {
  zoom: PlanZoom;
  /** Kept and written back; nothing in the program reads it. */
  critical: boolean;
  /** Dependency lines drawn; written only when false. */
  links: boolean;
  /** Percentage shown at the bar end; written only when false. */
  pct: boolean;
  /** Resource shown on the bar; written only when true. */
  res: boolean;
  cols?: Record<string, number>;
  colOrder?: string[];
  hidden?: string[];
  taskW?: number;
  collapsed?: number[];
  colors?: Record<number, string>;
}

export interface PlanConfig {
  version: number;
  /** ISO date, or empty for "today". Not checked when read. */
  start: string;
  /** Working weekdays, 0 = Sunday, in the order given. */
  workdays: number[];
  /** Non-working dates as ISO texts. */
  holidays: string[];
  /** Outline: owner id -> ordered child ids. */
  tree: Record<number, number[]>;
  deps: Record<number, TaskDependency[]>;
  view: PlanViewSettings;
  dateFormat: DateFormat;
}

export interface PlanTask {
  id: number;
  name: string;
  start: string | null;
  /** Working days; 0 makes a milestone; null counts as 1. */
  days: number | null;
  percent: number;
  resource: string | null;
  notes: string | null;
  /** Values of extra columns by column key; present only when one is non-empty. */
  extra?: Record<string, string>;
}

export interface ExtraColumn {
  key: string;
  /** Header text as written. */
  name: string;
  shown: boolean;
}

export interface TaskDetails {
  description: string;
  output: string;
  acceptance: string;
  risk: string;
}

/** [start, end) in UTF-16 code units of the note text. */
export type TextRange = [number, number];

export interface PlanNoteOk {
  ok: true;
  tasks: PlanTask[];
  config: PlanConfig;
  details: Record<number, TaskDetails>;
  tableRange: TextRange | null;
  blockRange: TextRange;
  notesRange: TextRange | null;
  extraColumns: ExtraColumn[];
  warnings: string[];
}

export interface PlanNoteError {
  ok: false;
  error: string;
}

export type PlanNote = PlanNoteOk | PlanNoteError;

export type TaskStatus = "milestone" | "done" | "overdue" | "lateStart" | "notStarted" | "inProgress";

export interface ScheduledTask extends PlanTask {
  computedStart: string;
  computedEnd: string;
  rollPercent: number;
  rollDays: number;
  status: TaskStatus;
  isSummary: boolean;
  isMilestone: boolean;
  depth: number;
}

/** What the outline operations work on. Details travel along so renumbering can carry them. */
export interface PlanState {
  tasks: PlanTask[];
  config: PlanConfig;
  details?: Record<number, TaskDetails>;
}

export interface ClipboardRow {
  name: string;
  start: string | null;
  days: number | null;
  percent: number;
  resource: string | null;
  notes: string | null;
  extra?: Record<string, string>;
  /** Depth relative to the shallowest copied row. */
  depth: number;
}

export const DEFAULT_WORKDAYS: readonly number[] = [1, 2, 3, 4, 5];

export function defaultPlanConfig(): PlanConfig {
  return {
    version: 1,
    start: "",
    workdays: [...DEFAULT_WORKDAYS],
    holidays: [],
    tree: {},
    deps: {},
    view: { zoom: "week", critical: false, links: true, pct: true, res: false },
    dateFormat: "iso",
  };
}

export function emptyDetails(): TaskDetails {
  return { description: "", output: "", acceptance: "", risk: "" };
}

export function detailsEmpty(d: TaskDetails): boolean {
  return !d.description.trim() && !d.output.trim() && !d.acceptance.trim() && !d.risk.trim();
}

/** Numeric keys of an id-keyed record, ascending. */
export function idKeys(record: Record<number, unknown>): number[] {
  return Object.keys(record)
    .map(Number)
    .sort((a, b) => a - b);
}

/**
 * Sets an own property even for names such as "__proto__", which a plain
 * assignment would turn into a prototype change and silently lose.
 */
export function setOwn<T>(target: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

/** A deep copy of a configuration, so operations never change their input. */
export function cloneConfig(config: PlanConfig): PlanConfig {
  const tree: Record<number, number[]> = {};
  for (const id of idKeys(config.tree)) tree[id] = [...config.tree[id]];
  const deps: Record<number, TaskDependency[]> = {};
  for (const id of idKeys(config.deps)) deps[id] = config.deps[id].map((d) => ({ ...d }));
  const v = config.view;
  const view: PlanViewSettings = { ...v };
  if (v.cols) {
    const cols: Record<string, number> = {};
    for (const key of Object.keys(v.cols)) setOwn(cols, key, v.cols[key]);
    view.cols = cols;
  }
  if (v.colOrder) view.colOrder = [...v.colOrder];
  if (v.hidden) view.hidden = [...v.hidden];
  if (v.collapsed) view.collapsed = [...v.collapsed];
  if (v.colors) view.colors = { ...v.colors };
  return { ...config, workdays: [...config.workdays], holidays: [...config.holidays], tree, deps, view };
}
