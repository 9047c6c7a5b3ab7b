// The plan exports over the generated 2,000-task plan, bundled for Node: the
// workbook by week and the stand-alone page, each timed over several runs.
import { writeFileSync } from "node:fs";
import { buildPlanHtml } from "../../web/src/plan/exportPlanHtml";
import { scheduledPlanOf } from "../../web/src/plan/planExport";
import { buildPlanWorkbookBytes } from "../../web/src/plan/planWorkbook";
import { largePlanNote } from "./largePlanNote";

export interface ExportBenchResult {
  tasks: number;
  workbookMs: number[];
  workbookBytes: number;
  htmlMs: number[];
  htmlBytes: number;
}

const TODAY = "2026-06-15";

/** Times both exports; the last workbook is written to `workbookPath` for the peer to copy. */
export async function runExportBench(workbookPath: string, runs = 5): Promise<ExportBenchResult> {
  const note = largePlanNote();
  const workbookMs: number[] = [];
  let bytes: Uint8Array | null = null;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    bytes = await buildPlanWorkbookBytes(note, "Large plan", "tasks", null, "week", { today: TODAY, locale: "en" });
    workbookMs.push(performance.now() - t0);
  }
  writeFileSync(workbookPath, bytes!);
  const htmlMs: number[] = [];
  let html = "";
  for (let i = 0; i < runs * 2; i++) {
    const t0 = performance.now();
    html = buildPlanHtml(note, "Large plan", TODAY, { mode: "tasks", zoom: "week" }, "en")!;
    htmlMs.push(performance.now() - t0);
  }
  const tasks = scheduledPlanOf(note, TODAY)!.tasks.length;
  return { tasks, workbookMs, workbookBytes: bytes!.length, htmlMs, htmlBytes: html.length };
}

/** The generated plan and its exported page, for the window benchmark. */
export function largePlanPage(): { note: string; html: string } {
  const note = largePlanNote();
  return { note, html: buildPlanHtml(note, "Large plan", TODAY, { mode: "tasks", zoom: "week" }, "en")! };
}
