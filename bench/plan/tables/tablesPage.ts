// The plan modules' test tables in the program's own web view. The flow
// starts the program in a chosen time zone, opens this page and reads the
// report from window.__velmorPlanTables.

import { beginFile, endFile, runAll } from "./vitestShim";
import { todayIso } from "../../../web/src/plan/planDates";

const files: [string, () => Promise<unknown>][] = [
  ["planDates", () => import("../../../web/src/plan/planDates.test")],
  ["planNote", () => import("../../../web/src/plan/planNote.test")],
  ["planRoundTrip", () => import("../../../web/src/plan/planRoundTrip.test")],
  ["planSchedule", () => import("../../../web/src/plan/planSchedule.test")],
  ["planResources", () => import("../../../web/src/plan/planResources.test")],
  ["planOutline", () => import("../../../web/src/plan/planOutline.test")],
  ["holidaySets", () => import("../../../web/src/plan/holidaySets.test")],
];

async function main() {
  for (const [name, load] of files) {
    beginFile(name);
    await load();
    endFile();
  }
  const report = await runAll();
  const result = {
    ...report,
    files: files.map(([name]) => name),
    todayIso: todayIso(),
    timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    offsetMinutes: new Date().getTimezoneOffset(),
  };
  (window as unknown as { __velmorPlanTables?: unknown }).__velmorPlanTables = result;
  const out = document.createElement("pre");
  out.textContent = `${report.passed} passed, ${report.failed.length} failed in ${result.timeZone} (today ${result.todayIso})\n` +
    report.failed.map((f) => `✗ ${f.name}\n  ${f.error}`).join("\n");
  document.body.append(out);
}

main().catch((e) => {
  (window as unknown as { __velmorPlanTables?: unknown }).__velmorPlanTables = { passed: 0, failed: [{ name: "page", error: String(e) }] };
});
