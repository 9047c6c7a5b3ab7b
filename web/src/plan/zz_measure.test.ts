import { it } from "vitest";
import { parsePlanNote, writePlanNote } from "./planNote";
import { editTaskRow } from "./planRowEdit";
import { generateLargePlan } from "./testing/planGenerator";
import { SeededRandom } from "./testing/seededRandom";
import type { PlanNoteOk } from "./planTypes";
it("measure", () => {
  const T = "2026-03-10";
  let text = "# Large plan\n\n" + generateLargePlan(new SeededRandom(2026));
  let p = parsePlanNote(text, T) as PlanNoteOk;
  const at = 3;
  console.log("names", p.tasks.slice(0,6).map(t=>t.name), Math.max(...p.tasks.map(t=>t.name.length)), text.split("\n").slice(2,5).join("\n"));
  // first write to canonical
  text = writePlanNote(text, p, p.tasks.map((t, i) => (i === at ? { ...t, name: t.name + "x" } : t)), p.config);
  p = parsePlanNote(text, T) as PlanNoteOk;
  let t0 = performance.now();
  for (let k = 0; k < 10; k++) {
    const tasks = p.tasks.map((t, i) => (i === at ? { ...t, name: t.name + "y" } : t));
    text = writePlanNote(text, p, tasks, p.config);
    p = parsePlanNote(text, T) as PlanNoteOk;
  }
  console.log("full per key", (performance.now() - t0) / 10);
  t0 = performance.now();
  let hits = 0;
  for (let k = 0; k < 10; k++) {
    const tasks = p.tasks.map((t, i) => (i === at ? { ...t, name: t.name.slice(0, 8) + (k % 2 ? "a" : "bb") } : t));
    (globalThis as any).__m = [];
    const a = performance.now();
    const r = editTaskRow(text, p, tasks, T);
    console.log("one", performance.now() - a, JSON.stringify((globalThis as any).__m.map(([n, t]: [string, number]) => n + ":" + t.toFixed(2))));
    if (k === 0) t0 = performance.now();
    if (r) { hits++; text = r.text; p = r.parsed; } else { text = writePlanNote(text, p, tasks, p.config); p = parsePlanNote(text, T) as PlanNoteOk; }
  }
  console.log("row per key", (performance.now() - t0) / 9, hits, text.length);
});
