// Generated plan notes for the round-trip tests and the benchmarks. Texts
// are chosen to stress the format: "|" and "\" in cells, backticks, Thai,
// extra columns, dmy dates, and task details with lines that look like the
// notes block's own headings and fences.

import { isoFromDay, dayNumber } from "../planDates";
import { parsePlanNote, writePlanNote } from "../planNote";
import {
  defaultPlanConfig,
  type DependencyType,
  type ExtraColumn,
  type PlanConfig,
  type PlanTask,
  type TaskDetails,
} from "../planTypes";
import type { SeededRandom } from "./seededRandom";

const WORDS = ["Design", "Build", "Test", "ทดสอบ", "วันหยุด", "a|b", "back\\slash", "`code`", "```fence", "#7", "**bold**", "-", "x\\|y", "🙂", "ends\\"];
const PEOPLE = ["Ann", "Bo", "Chai", "Dao", "Eve"];
const DETAIL_LINES = ["## 12", "### Risk", "```js", "\\## 3", "  ```", "~~~", "| a | b |", "| --- | --- |", "##7", " ### Output ", "Plain words", "ข้อความไทย", "\\\\### Risk", "    ## 4  ", "```velmor-plan", "```", ""];
const COLOURS = ["red", "green", "amber", "blue"];
const EXTRA_NAMES = ["Phase", "Cost | EUR", "ราคา", "", "End", "phase", "Pred", "Budget `k`"];

function words(r: SeededRandom, max: number): string {
  return Array.from({ length: r.int(1, max) }, () => r.pick(WORDS)).join(" ");
}

function date(r: SeededRandom): string {
  return isoFromDay(dayNumber("2025-06-01") + r.int(0, 900));
}

function details(r: SeededRandom): TaskDetails {
  const field = () => (r.chance(0.4) ? "" : Array.from({ length: r.int(1, 5) }, () => r.pick(DETAIL_LINES)).join("\n"));
  return { description: field(), output: field(), acceptance: field(), risk: field() };
}

/** A table header with the known columns in any order and some extra columns. */
function baseTable(r: SeededRandom): string {
  const known = r.shuffle(["#", "Task", "Start", "Days", "%", r.chance(0.3) ? "Owner" : "Resource", "Notes"].filter((n) => n === "Task" || r.chance(0.85)));
  const extras = r.shuffle(EXTRA_NAMES).slice(0, r.int(0, 4));
  const header = r.shuffle([...known, ...extras]);
  const row = () => header.map((h) => (h === "" ? "seed" : r.chance(0.5) ? "" : "old")).join(" | ");
  const esc = (s: string) => s.replace(/\|/g, "\\|");
  return [`| ${header.map(esc).join(" | ")} |`, `|${header.map(() => " --- ").join("|")}|`, ...Array.from({ length: r.int(0, 3) }, () => `| ${row()} |`)].join("\n");
}

const PROSE = [
  "# Project",
  "Some prose with a | pipe and a ```velmor-plan mention mid-line.",
  "This file has a ```velmor-plan block",
  "```md\n| example | table |\n| --- | --- |\n| 1 | 2 |\n```",
  "~~~\n```\n| inside | tilde |\n|---|---|\n~~~",
  "> quoted | text",
  "วันนี้ทำงาน",
  "",
];

export interface RoundTripCase {
  /** The note before the plan is written into it. */
  base: string;
  tasks: PlanTask[];
  config: PlanConfig;
  details: Record<number, TaskDetails>;
}

export function generateRoundTripCase(r: SeededRandom): RoundTripCase {
  const parts: string[] = [];
  for (let i = r.int(0, 3); i > 0; i--) parts.push(r.pick(PROSE));
  const tableAbove = r.chance(0.7);
  if (tableAbove) parts.push(baseTable(r));
  if (r.chance(0.3)) parts.push("```md\n| example | between |\n| --- | --- |\n| 3 | 4 |\n```");
  const info = r.chance(0.3) ? " draft words" : "";
  const indent = " ".repeat(r.int(0, 3));
  parts.push(`${indent}\`\`\`velmor-plan${info}\nversion: 1 # a comment\nstart: 2026-01-05\nunknown: [1, 2]\n\`\`\``);
  if (r.chance(0.4)) parts.push("```velmor-plan-notes\n## 1\n### Description\nold text\n```");
  // Without a table above, one below would be taken as the task table.
  if (tableAbove && r.chance(0.3)) parts.push("| below | table |\n| --- | --- |\n| stays | here |");
  if (r.chance(0.2)) parts.push("```\nunclosed fence\n| a | b |\n|---|---|");
  else for (let i = r.int(0, 2); i > 0; i--) parts.push(r.pick(PROSE));
  const base = parts.join("\n\n") + (r.chance(0.5) ? "\n" : "");

  const parsed = parsePlanNote(base, "2026-01-05");
  if (!parsed.ok) throw new Error("generated base note does not open: " + parsed.error);
  const columns: ExtraColumn[] = parsed.extraColumns;

  const count = r.int(columns.some((c) => c.name === "") ? 1 : 0, 12);
  const ids = r.shuffle(Array.from({ length: count }, (_, i) => i + 1 + (r.chance(0.2) ? 100 : 0))).filter((id, i, all) => all.indexOf(id) === i);
  const tasks: PlanTask[] = ids.map((id, i) => {
    const t: PlanTask = {
      id,
      name: r.chance(0.1) ? "" : words(r, 4),
      start: r.chance(0.4) ? date(r) : null,
      days: r.chance(0.2) ? null : r.int(0, 30),
      percent: r.int(0, 100),
      resource: r.chance(0.3) ? null : r.shuffle(PEOPLE).slice(0, r.int(1, 2)).join(", "),
      notes: r.chance(0.6) ? null : words(r, 3),
    };
    for (const c of columns) {
      if ((c.name === "" && i === 0) || r.chance(0.5)) (t.extra ??= {})[c.key] = words(r, 2);
    }
    return t;
  });

  const config = defaultPlanConfig();
  config.start = r.chance(0.9) ? date(r) : "";
  config.workdays = r.shuffle([0, 1, 2, 3, 4, 5, 6]).slice(0, r.int(0, 7));
  config.holidays = Array.from({ length: r.int(0, 5) }, () => date(r));
  config.dateFormat = r.chance(0.5) ? "dmy" : "iso";
  for (const id of ids) {
    if (r.chance(0.25)) config.tree[id] = r.shuffle(ids).slice(0, r.int(1, 3));
    if (r.chance(0.4)) {
      config.deps[id] = Array.from({ length: r.int(1, 3) }, () => ({
        on: r.pick(ids),
        type: r.pick<DependencyType>(["FS", "SS", "FF", "SF"]),
        lag: r.int(-3, 3),
      }));
    }
  }
  const keys = ["task", "days", "start", "id", ...columns.map((c) => c.key)];
  const view = config.view;
  view.zoom = r.pick(["day", "week", "month"] as const);
  view.critical = r.chance(0.5);
  view.links = r.chance(0.7);
  view.pct = r.chance(0.7);
  view.res = r.chance(0.3);
  if (r.chance(0.5)) view.cols = Object.fromEntries(r.shuffle(keys).slice(0, r.int(1, 3)).map((k) => [k, r.int(20, 400)]));
  if (r.chance(0.5)) view.colOrder = r.shuffle(keys);
  if (r.chance(0.3)) view.hidden = r.shuffle(keys).slice(0, r.int(1, 2));
  if (r.chance(0.5)) view.taskW = r.int(200, 900);
  if (ids.length && r.chance(0.4)) view.collapsed = r.shuffle(ids).slice(0, r.int(1, 2));
  if (ids.length && r.chance(0.4)) view.colors = Object.fromEntries(r.shuffle(ids).slice(0, r.int(1, 3)).map((id) => [id, r.pick(COLOURS)]));

  const detailMap: Record<number, TaskDetails> = {};
  for (const id of ids) if (r.chance(0.5)) detailMap[id] = details(r);
  if (r.chance(0.2)) detailMap[999] = details(r);
  return { base, tasks, config, details: detailMap };
}

export interface LargePlanSizes {
  tasks: number;
  summaries: number;
  dependencies: number;
  holidayYears: number;
  resources: number;
}

export const BENCH_SIZES: LargePlanSizes = { tasks: 2000, summaries: 200, dependencies: 3000, holidayYears: 3, resources: 20 };

/**
 * A large plan note: summaries each followed by their leaf tasks, forward
 * dependencies of every type between leaves, a few holidays a month over
 * the given years, and tasks shared out among the resources.
 */
export function generateLargePlan(r: SeededRandom, sizes: LargePlanSizes = BENCH_SIZES, workdays: number[] = [1, 2, 3, 4, 5]): string {
  const tasks: PlanTask[] = [];
  const config = defaultPlanConfig();
  config.start = "2026-01-05";
  config.workdays = workdays;
  const perSummary = Math.floor(sizes.tasks / sizes.summaries) - 1;
  const leaves: number[] = [];
  const people = Array.from({ length: sizes.resources }, (_, i) => `Person ${i + 1}`);
  let id = 1;
  for (let s = 0; s < sizes.summaries; s++) {
    const owner = id++;
    tasks.push({ id: owner, name: `Phase ${s + 1}`, start: null, days: null, percent: 0, resource: null, notes: null });
    config.tree[owner] = [];
    for (let c = 0; c < perSummary && tasks.length < sizes.tasks; c++) {
      const leaf = id++;
      config.tree[owner].push(leaf);
      leaves.push(leaf);
      tasks.push({
        id: leaf,
        name: `Task ${leaf} ${r.pick(WORDS)}`,
        start: r.chance(0.02) ? date(r) : null,
        days: r.chance(0.05) ? 0 : r.int(1, 15),
        percent: r.pick([0, 0, 25, 50, 100]),
        resource: r.chance(0.1) ? null : r.shuffle(people).slice(0, r.chance(0.2) ? 2 : 1).join(", "),
        notes: r.chance(0.2) ? words(r, 3) : null,
      });
    }
  }
  for (let d = 0; d < sizes.dependencies; d++) {
    const to = r.int(1, leaves.length - 1);
    const from = leaves[Math.max(0, to - r.int(1, 40))];
    (config.deps[leaves[to]] ??= []).push({ on: from, type: r.pick<DependencyType>(["FS", "FS", "FS", "SS", "FF", "SF"]), lag: r.int(-1, 3) });
  }
  for (let y = 0; y < sizes.holidayYears; y++) {
    for (let m = 1; m <= 12; m++) {
      for (const day of [1, 13, 14, 15]) config.holidays.push(`${2026 + y}-${String(m).padStart(2, "0")}-${String(day).padStart(2, "0")}`);
    }
  }
  const base = "# Generated plan\n\n```velmor-plan\nversion: 1\n```\n";
  const parsed = parsePlanNote(base, "2026-01-05");
  return writePlanNote(base, parsed, tasks, config, {});
}
