// A plan as one stand-alone, read-only HTML page: its style sheet, the plan
// as a JSON record and a small viewer that draws from it. The page loads
// nothing, and its policy forbids it to, so it opens the same offline, in a
// mail attachment or on a file share. Loaded as a chunk of its own.

import { call } from "../platform/commands";
import { save } from "../platform/dialog";
import { defaultExportPath } from "../documents/documents";
import { HIGHLIGHT_COLOURS, isHighlightColour } from "./planColours";
import { todayIso } from "./planDates";
import { exportColumnOrder, exportFileName, isPlanZoom, pageCollator, resourceGroups, scheduledPlanOf, type PlanExportOptions } from "./planExport";
import { planPageViewer } from "./planPageViewer";
import { formatPlanDate, formatPredecessors } from "./planText";
import type { PlanZoom, ScheduledTask } from "./planTypes";

export interface PlanPageRow {
  id: number;
  name: string;
  depth: number;
  isSummary: boolean;
  isMilestone: boolean;
  status: string;
  percent: number;
  dispPercent: number;
  dispDays: string;
  startDisp: string;
  endDisp: string;
  cs: string;
  ce: string;
  resource: string;
  notes: string;
  predText: string;
  deps: { on: number; type: string }[];
  extra: Record<string, string>;
}

export type PlanPageLabel =
  | { kind: "group"; id: number; name: string; days: number; count: number; conflict: boolean }
  | { kind: "task"; id: number; name: string; milestone: boolean; parent?: string };

export interface PlanPageRecord {
  baseName: string;
  today: string;
  mode: "tasks" | "resources";
  dateFormat: string;
  configStart: string;
  workdays: number[];
  holidays: string[];
  zoom: PlanZoom;
  showLinks: boolean;
  showPct: boolean;
  showRes: boolean;
  collapsed: number[];
  cols: Record<string, number>;
  colOrder: string[];
  extraLabels: Record<string, string>;
  taskW: number;
  tasks: PlanPageRow[];
  labels: PlanPageLabel[];
  conflictRanges: { row: number; s: string; e: string }[];
  colors: Record<string, string>;
}

const DEFAULT_WIDTHS: Readonly<Record<string, number>> = { id: 30, task: 200, start: 96, end: 96, days: 48, percent: 54, predecessor: 112, resource: 90, notes: 160 };
const EXTRA_WIDTH = 120;
const TASK_PANE_WIDTH = 480;

/** An own property, even for a key such as "__proto__". */
function put<T>(target: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

/** The data record the page draws from, or null when the note has no plan block. */
export function planPageRecord(text: string, baseName: string, today: string, options: PlanExportOptions = {}, locale?: string): PlanPageRecord | null {
  const plan = scheduledPlanOf(text, today);
  if (!plan) return null;
  const { config, extraColumns } = plan.note;
  const view = config.view;
  const mode = options.mode === "resources" ? "resources" : "tasks";
  const shownExtras = extraColumns.filter((e) => e.shown);

  const cols: Record<string, number> = {};
  for (const [k, w] of Object.entries(DEFAULT_WIDTHS)) put(cols, k, w);
  for (const e of shownExtras) put(cols, e.key, EXTRA_WIDTH);
  const stored = view.cols ?? {};
  for (const k of Object.keys(stored)) {
    const w = stored[k];
    if (Object.prototype.hasOwnProperty.call(cols, k) && typeof w === "number" && Number.isFinite(w) && w > 0) put(cols, k, w);
  }
  const extraLabels: Record<string, string> = {};
  for (const e of shownExtras) put(extraLabels, e.key, e.name);

  const colors: Record<string, string> = {};
  for (const [id, c] of Object.entries(view.colors ?? {})) if (isHighlightColour(c)) put(colors, id, c);

  const fmt = (iso: string) => formatPlanDate(iso, config.dateFormat);
  const rowOf = (t: ScheduledTask, id = t.id, depth = t.depth, withDeps = true): PlanPageRow => {
    const deps = withDeps && Object.prototype.hasOwnProperty.call(config.deps, t.id) ? config.deps[t.id] : [];
    return {
      id,
      name: t.name,
      depth,
      isSummary: t.isSummary,
      isMilestone: t.isMilestone,
      status: t.status,
      percent: t.percent,
      dispPercent: t.isSummary ? t.rollPercent : t.percent,
      dispDays: t.isSummary ? String(t.rollDays) : t.days === null ? "" : String(t.days),
      startDisp: fmt(t.computedStart),
      endDisp: fmt(t.computedEnd),
      cs: t.computedStart,
      ce: t.computedEnd,
      resource: t.resource ?? "",
      notes: t.notes ?? "",
      predText: withDeps ? formatPredecessors(deps) : "",
      deps: deps.map((d) => ({ on: d.on, type: d.type })),
      extra: { ...(t.extra ?? {}) },
    };
  };

  const tasks: PlanPageRow[] = [];
  const labels: PlanPageLabel[] = [];
  const conflictRanges: PlanPageRecord["conflictRanges"] = [];
  if (mode === "tasks") {
    for (const t of plan.tasks) tasks.push(rowOf(t));
  } else {
    for (const g of resourceGroups(plan, pageCollator(locale))) {
      tasks.push({
        id: g.rowId, name: g.name, depth: 0, isSummary: true, isMilestone: false, status: "notStarted", percent: 0, dispPercent: 0, dispDays: "",
        startDisp: "", endDisp: "", cs: g.start, ce: g.end, resource: "", notes: "", predText: "", deps: [], extra: {},
      });
      labels.push({ kind: "group", id: g.rowId, name: g.name, days: g.days, count: g.count, conflict: g.conflict });
      for (const m of g.members) {
        const row = tasks.length;
        tasks.push(rowOf(m.task, m.rowId, 1, false));
        labels.push(m.parent ? { kind: "task", id: m.rowId, name: m.task.name, milestone: m.task.isMilestone, parent: m.parent } : { kind: "task", id: m.rowId, name: m.task.name, milestone: m.task.isMilestone });
        for (const c of m.conflicts) conflictRanges.push({ row, s: c.start, e: c.end });
      }
    }
  }

  return {
    baseName,
    today,
    mode,
    dateFormat: config.dateFormat,
    configStart: config.start,
    workdays: [...config.workdays],
    holidays: [...config.holidays],
    zoom: isPlanZoom(options.zoom) ? options.zoom : isPlanZoom(view.zoom) ? view.zoom : "week",
    showLinks: view.links !== false,
    showPct: view.pct !== false,
    showRes: view.res === true,
    collapsed: [...(view.collapsed ?? [])],
    cols,
    colOrder: exportColumnOrder(view.colOrder, extraColumns, options.columns, true),
    extraLabels,
    taskW: typeof view.taskW === "number" && Number.isFinite(view.taskW) && view.taskW > 0 ? view.taskW : TASK_PANE_WIDTH,
    tasks,
    labels,
    conflictRanges,
    colors,
  };
}

/** The four characters that make markup or end an attribute. */
function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

const STYLE_RULES: readonly string[] = [
  ":root{--surface:#fffdf8;--surface-strong:#ece7dc;--text:#24211c;--muted:#746d61;--border:#ded6c8;--accent:#28666e;--accent-strong:#194f57;--accent-soft:#d8ecec}",
  "*{box-sizing:border-box}",
  "html,body{margin:0;height:100%}",
  'body{font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;color:var(--text);background:var(--surface);font-size:13px;display:flex;flex-direction:column;height:100vh}',
  ".plan-bar-export-head{display:flex;align-items:center;gap:12px;padding:8px 14px;border-bottom:1px solid var(--border);background:var(--surface);flex:0 0 auto}",
  ".plan-bar-export-head h1{font-size:15px;margin:0;font-weight:600}",
  ".plan-bar-export-head .grow{flex:1 1 auto}",
  ".plan-bar-export-head .meta{color:var(--muted);font-size:12px}",
  ".toolgroup{display:inline-flex;border:1px solid var(--border);border-radius:7px;overflow:hidden}",
  ".toolgroup button{border:0;background:var(--surface);color:var(--text);padding:5px 12px;cursor:pointer;font-size:12px;border-right:1px solid var(--border)}",
  ".toolgroup button:last-child{border-right:0}",
  ".toolgroup button.active{background:var(--accent);color:#fff}",
  ".btn{border:1px solid var(--border);background:var(--surface);color:var(--text);padding:5px 12px;border-radius:7px;cursor:pointer;font-size:12px}",
  ".btn:hover,.toolgroup button:hover:not(.active){background:var(--surface-strong)}",
  ".legend{display:flex;gap:14px;color:var(--muted);font-size:11.5px;align-items:center}",
  ".legend .sw{display:inline-block;width:11px;height:11px;border-radius:3px;margin-right:4px;vertical-align:-1px;border:1px solid rgba(0,0,0,.12)}",
  "#view{flex:1 1 auto;display:flex;min-height:0;overflow:hidden}",
  "#paneTask{overflow-x:auto;overflow-y:hidden;flex:0 0 auto}",
  "#paneGantt{flex:1 1 auto;overflow:auto}",
  ".plan-divider{flex:0 0 5px;cursor:col-resize;background:var(--border)}",
  ".plan-divider:hover{background:var(--accent)}",
  ".plan-gantt{position:relative}",
  ".plan-thead{display:flex;align-items:stretch;border-bottom:1px solid var(--border);background:var(--surface-strong);position:sticky;top:0;z-index:2}",
  ".plan-th-cell{display:flex;align-items:center;padding:0 6px;font-weight:600;color:var(--muted);font-size:11.5px;overflow:hidden;border-right:1px solid var(--border)}",
  ".plan-trow{display:flex;align-items:stretch;border-bottom:1px solid var(--border);cursor:pointer}",
  ".plan-trow:hover{background:rgba(0,0,0,.025)}",
  ...HIGHLIGHT_COLOURS.map((c) => `.plan-trow.hl-${c.name}{background:${c.tint}}`),
  ".plan-trow.selected{background:var(--accent-soft)}",
  ".plan-trow.summary,.plan-trow.summary .plan-row-num{font-weight:600}",
  ".plan-trow.status-milestone .plan-name-cell{color:#8b5cf6;font-weight:700}",
  ".plan-trow>span{display:flex;align-items:center;min-width:0;overflow:hidden;padding:0 6px;border-right:1px solid var(--border)}",
  ".plan-row-num{color:var(--muted);font-variant-numeric:tabular-nums}",
  ".plan-name-cell{flex:1 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}",
  ".plan-cell-text{overflow:hidden;text-overflow:ellipsis;white-space:nowrap;width:100%}",
  ".plan-num{text-align:right;font-variant-numeric:tabular-nums}",
  ".plan-collapse-btn,.plan-collapse-spacer{flex:0 0 auto;width:16px}",
  ".plan-collapse-btn{display:flex;align-items:center;justify-content:center;padding:0;border:0;background:transparent;color:var(--muted);cursor:pointer;border-radius:4px}",
  ".plan-collapse-btn:hover{color:var(--accent);background:var(--surface-strong)}",
  ".plan-alert-slot{flex:0 0 auto;width:18px;display:flex;align-items:center;justify-content:center}",
  ".plan-status-ic{flex:0 0 auto;display:flex;align-items:center}",
  ".plan-status-ic.overdue{color:#ef4444}",
  ".plan-status-ic.lateStart{color:#f59e0b}",
  ".plan-rsrc-headspacer{position:sticky;top:0;z-index:2;display:flex;align-items:center;padding:0 10px;font-size:12px;font-weight:600;color:var(--muted);background:var(--surface-strong);border-bottom:1px solid var(--border)}",
  ".plan-rsrc-row{display:flex;align-items:center;gap:6px;padding:0 10px;border-bottom:1px solid var(--border);overflow:hidden;cursor:pointer}",
  ".plan-rsrc-row:hover{background:rgba(0,0,0,.025)}",
  ".plan-rsrc-row.group{background:var(--accent-soft)}",
  ".plan-rsrc-row.selected{background:var(--accent-soft);box-shadow:inset 2px 0 0 var(--accent)}",
  ".plan-rsrc-gname{font-weight:700;color:var(--accent-strong);overflow:hidden;text-overflow:ellipsis;white-space:nowrap}",
  ".plan-rsrc-gstat{margin-left:auto;flex:0 0 auto;font-size:11px;color:var(--muted)}",
  ".plan-rsrc-tname{padding-left:14px;font-size:13px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}",
  ".plan-rsrc-parent{color:var(--muted);font-size:11px}",
  ".plan-gantt-header{display:block;position:sticky;top:0;z-index:3;background:var(--surface)}",
  ".plan-gantt-body{display:block}",
  ".plan-weekend{fill:rgba(128,128,128,0.10)}",
  ".plan-holiday{fill:rgba(226,80,74,0.13)}",
  ".plan-gridline{stroke:var(--border);stroke-width:1;opacity:0.45}",
  ".plan-gridline.strong{opacity:0.9}",
  ".plan-axis-month{fill:var(--text);font-size:11.5px;font-weight:500}",
  ".plan-axis-tick{fill:var(--muted);font-size:10px}",
  ".plan-today-line{stroke:#e2504a;stroke-width:1.3;stroke-dasharray:4 3}",
  ".plan-today-mark{fill:#e2504a}",
  ".plan-row-selected{fill:var(--accent-soft);opacity:0.55}",
  ".plan-milestone{fill:#8b5cf6}",
  ".plan-summary{fill:var(--muted)}",
  ".plan-bar{fill:#e6f1fb;stroke:#185fa5;stroke-width:1}",
  ".plan-bar-overdue{fill:#fbe3e1;stroke:#ef4444;stroke-width:1.5}",
  ".plan-bar-lateStart{fill:#fbeccf;stroke:#f59e0b;stroke-width:1.5}",
  ".plan-bar-label{fill:var(--muted);font-size:10.5px}",
  ".plan-bar-res{fill:var(--muted);font-size:11px}",
  ".plan-dep-link{fill:none;stroke:var(--muted);stroke-width:1.3;opacity:0.5}",
  ".plan-dep-link.active{stroke:var(--accent);stroke-width:2;opacity:1}",
  ".plan-dep-arrow{fill:var(--muted);opacity:0.7}",
  ".plan-dep-arrow-a{fill:var(--accent)}",
  ".plan-conflict-rect{stroke:#e2504a;stroke-width:1}",
];

// The page fetches nothing and runs only its own inline script; the policy
// holds that even for a page opened from a folder someone else can write to.
const PAGE_POLICY = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:";

/** The page's text; "<" in the record is escaped so no value can close the script. */
export function planPageHtml(record: PlanPageRecord): string {
  const name = escapeHtml(record.baseName);
  const zoomButton = (z: PlanZoom, label: string) => `<button type="button" data-zoom="${z}"${record.zoom === z ? ' class="active"' : ""}>${label}</button>`;
  const swatch = (bg: string, border: string, label: string) => `<span><span class="sw" style="background:${bg};border-color:${border}"></span>${label}</span>`;
  const data = JSON.stringify(record).replace(/</g, "\\u003c");
  return [
    "<!DOCTYPE html>",
    '<html lang="th">',
    "<head>",
    '<meta charset="utf-8">',
    `<meta http-equiv="Content-Security-Policy" content="${PAGE_POLICY}">`,
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${name}: Plan</title>`,
    `<style>${STYLE_RULES.join("\n")}</style>`,
    "</head>",
    "<body>",
    '<div class="plan-bar-export-head">',
    `<h1>${name}</h1>`,
    `<div class="toolgroup" role="group" aria-label="Zoom">${zoomButton("day", "Day")}${zoomButton("week", "Week")}${zoomButton("month", "Month")}</div>`,
    '<button type="button" id="btnToday" class="btn">Today</button>',
    '<span class="grow"></span>',
    `<div class="legend">${swatch("#e6f1fb", "#185fa5", "Task")}${swatch("#fbeccf", "#f59e0b", "Should have started")}${swatch("#fbe3e1", "#ef4444", "Overdue")}<span class="meta">${record.mode === "resources" ? "Resource view" : "Tasks view"} · read-only · ${escapeHtml(record.today)}</span></div>`,
    "</div>",
    '<div id="view">',
    `<div id="paneTask" style="width:${Number(record.taskW) || TASK_PANE_WIDTH}px"><div id="leftInner"></div></div>`,
    '<div id="divider" class="plan-divider" title="Drag to resize"></div>',
    '<div id="paneGantt"><div class="plan-gantt" id="ganttWrap"></div></div>',
    "</div>",
    `<script>window.__PLAN__ = ${data};\n(${planPageViewer.toString()})();</script>`,
    "</body>",
    "</html>",
    "",
  ].join("\n");
}

/** The exported page for the plan in `text`, or null when the note has no plan block. */
export function buildPlanHtml(text: string, baseName: string, today: string, options: PlanExportOptions = {}, locale?: string): string | null {
  const record = planPageRecord(text, baseName, today, options, locale);
  return record && planPageHtml(record);
}

export interface PlanHtmlExportOptions extends PlanExportOptions {
  sourcePath?: string | null;
}

/** Asks where to save the page and writes it there. */
export async function exportPlanHtml(text: string, baseName: string, options: PlanHtmlExportOptions = {}): Promise<"ok" | "cancelled" | "no-plan"> {
  const html = buildPlanHtml(text, baseName, todayIso(), options);
  if (html === null) return "no-plan";
  const chosen = await save({
    defaultPath: defaultExportPath(options.sourcePath, exportFileName(baseName, options.mode ?? "tasks", "html")),
    filters: [{ name: "HTML", extensions: ["html"] }],
  });
  if (!chosen) return "cancelled";
  await call("write_text_file", { path: chosen, content: html });
  return "ok";
}
