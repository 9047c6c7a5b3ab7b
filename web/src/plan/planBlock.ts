// The "velmor-plan" block: settings, outline, dependencies and view, one
// "key: value" line each. Reading is forgiving (unknown keys and values of
// the wrong kind are skipped, so a hand-edited block still opens); writing
// is canonical, so a save always produces the same text for the same plan.

import {
  defaultPlanConfig,
  idKeys,
  setOwn,
  type DependencyType,
  type PlanConfig,
  type PlanViewSettings,
  type TaskDependency,
} from "./planTypes";
import {
  isRelaxedObject,
  readRelaxedValue,
  relaxedInteger,
  relaxedText,
  type RelaxedObject,
  type RelaxedValue,
} from "./relaxedValue";

export const DAY_NAMES = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"] as const;

export const NO_START_WARNING = "No start date in the plan block, so today is used";

export function newerVersionWarning(version: number): string {
  return `This plan was made with a newer Velmor (format v${version}). Saving over it may drop fields this version does not know`;
}

function integerKeyed(value: RelaxedObject): [number, RelaxedValue][] {
  const out: [number, RelaxedValue][] = [];
  for (const key of Object.keys(value)) {
    const id = relaxedInteger(key);
    if (id !== null) out.push([id, value[key]]);
  }
  return out;
}

function readDependency(item: RelaxedValue): TaskDependency | null {
  if (!isRelaxedObject(item)) return null;
  const on = relaxedInteger(item.on);
  if (on === null) return null;
  const t = item.type;
  const type: DependencyType = t === "SS" || t === "FF" || t === "SF" ? t : "FS";
  return { on, type, lag: relaxedInteger(item.lag) ?? 0 };
}

function readView(view: PlanViewSettings, value: RelaxedObject): void {
  const zoom = value.zoom;
  if (zoom === "day" || zoom === "week" || zoom === "month") view.zoom = zoom;
  view.critical = value.critical === true;
  view.links = value.links !== false;
  view.pct = value.pct !== false;
  view.res = value.res === true;

  const cols = value.cols;
  if (isRelaxedObject(cols)) {
    const taken: Record<string, number> = {};
    let any = false;
    for (const key of Object.keys(cols)) {
      const width = relaxedInteger(cols[key]);
      if (width !== null) {
        setOwn(taken, key, width);
        any = true;
      }
    }
    if (any) view.cols = taken;
  }
  const colOrder = value.colOrder;
  if (Array.isArray(colOrder)) view.colOrder = colOrder.map(relaxedText);
  const hidden = value.hidden;
  if (Array.isArray(hidden)) view.hidden = hidden.map(relaxedText);
  const taskW = relaxedInteger(value.taskW);
  if (taskW !== null) view.taskW = taskW;
  const collapsed = value.collapsed;
  if (Array.isArray(collapsed)) {
    view.collapsed = collapsed.map(relaxedInteger).filter((n): n is number => n !== null);
  }
  const colors = value.colors;
  if (isRelaxedObject(colors)) {
    const taken: Record<number, string> = {};
    let any = false;
    for (const [id, v] of integerKeyed(colors)) {
      if (typeof v === "string" && v !== "") {
        taken[id] = v;
        any = true;
      }
    }
    if (any) view.colors = taken;
  }
}

/** Reads the block's content; warnings are appended to `warnings`. */
export function parsePlanBlock(content: string, warnings: string[]): PlanConfig {
  const config = defaultPlanConfig();
  let versionRead = 1;
  for (const raw of content.split("\n")) {
    const hash = raw.indexOf("#");
    const line = (hash >= 0 ? raw.slice(0, hash) : raw).trim();
    const m = /^([A-Za-z][A-Za-z0-9_]*):\s*(.*)$/s.exec(line);
    if (!m) continue;
    const key = m[1];
    const value = readRelaxedValue(m[2]);
    switch (key) {
      case "version": {
        const v = relaxedInteger(value);
        if (v !== null && v > 0) versionRead = v;
        break;
      }
      case "start":
        if (typeof value === "string") config.start = value;
        break;
      case "workdays":
        if (Array.isArray(value)) {
          config.workdays = value
            .map((item) => (DAY_NAMES as readonly string[]).indexOf(relaxedText(item).slice(0, 3).toLowerCase()))
            .filter((d) => d >= 0);
        }
        break;
      case "holidays":
        if (Array.isArray(value)) config.holidays = value.map(relaxedText);
        break;
      case "dateFormat":
        if (value === "dmy" || value === "iso") config.dateFormat = value;
        break;
      case "view":
        if (isRelaxedObject(value)) readView(config.view, value);
        break;
      case "tree":
        if (isRelaxedObject(value)) {
          for (const [id, list] of integerKeyed(value)) {
            if (Array.isArray(list)) config.tree[id] = list.map(relaxedInteger).filter((n): n is number => n !== null);
          }
        }
        break;
      case "deps":
        if (isRelaxedObject(value)) {
          for (const [id, list] of integerKeyed(value)) {
            if (Array.isArray(list)) config.deps[id] = list.map(readDependency).filter((d): d is TaskDependency => d !== null);
          }
        }
        break;
    }
  }
  config.version = 1;
  if (!config.start) warnings.push(NO_START_WARNING);
  if (versionRead > 1) warnings.push(newerVersionWarning(versionRead));
  return config;
}

function viewLine(view: PlanViewSettings): string {
  let s = `view: { zoom: ${view.zoom}, critical: ${view.critical ? "true" : "false"}`;
  const cols = view.cols ? Object.keys(view.cols) : [];
  if (view.cols && cols.length) s += `, cols: { ${cols.map((k) => `${k}: ${Math.round(view.cols![k])}`).join(", ")} }`;
  if (view.colOrder?.length) s += `, colOrder: [${view.colOrder.join(", ")}]`;
  if (view.hidden?.length) s += `, hidden: [${view.hidden.join(", ")}]`;
  if (view.taskW) s += `, taskW: ${Math.round(view.taskW)}`;
  if (view.links === false) s += ", links: false";
  if (view.pct === false) s += ", pct: false";
  if (view.res === true) s += ", res: true";
  if (view.collapsed?.length) s += `, collapsed: [${view.collapsed.join(", ")}]`;
  const colors = view.colors ? idKeys(view.colors) : [];
  if (view.colors && colors.length) s += `, colors: { ${colors.map((id) => `${id}: ${view.colors![id]}`).join(", ")} }`;
  return s + " }";
}

/** The block's lines, without the fences. */
export function writePlanBlock(config: PlanConfig): string[] {
  const lines = [
    "version: 1",
    `start: ${config.start}`,
    `workdays: [${config.workdays.map((d) => DAY_NAMES[d] ?? "").join(", ")}]`,
    `holidays: [${config.holidays.join(", ")}]`,
    viewLine(config.view),
  ];
  const tree = idKeys(config.tree).filter((id) => config.tree[id].length > 0);
  if (tree.length) lines.push(`tree: { ${tree.map((id) => `${id}: [${config.tree[id].join(", ")}]`).join(", ")} }`);
  const deps = idKeys(config.deps).filter((id) => config.deps[id].length > 0);
  if (deps.length) {
    const entry = (id: number) =>
      `${id}: [${config.deps[id].map((d) => `{ on: ${d.on}, type: ${d.type}, lag: ${d.lag} }`).join(", ")}]`;
    lines.push(`deps: { ${deps.map(entry).join(", ")} }`);
  }
  if (config.dateFormat === "dmy") lines.push("dateFormat: dmy");
  return lines;
}
