// Plan benchmark body, shared by the Node run and the run in the program's
// window: a generated plan of 2,000 tasks (200 summaries, 3,000 dependencies,
// three years of holidays, 20 resources), timed through what the plan view
// does on opening, on one cell change and for the Resources view, and once
// more with a calendar that has no working day at all.

import { parsePlanNote, writePlanNote } from "../../web/src/plan/planNote";
import { groupByResource } from "../../web/src/plan/planResources";
import { schedulePlan } from "../../web/src/plan/planSchedule";
import type { PlanNoteOk } from "../../web/src/plan/planTypes";
import { BENCH_SIZES, generateLargePlan } from "../../web/src/plan/testing/planGenerator";
import { SeededRandom } from "../../web/src/plan/testing/seededRandom";

const TODAY = "2026-03-02";
const SEED = 2026;
const WARMUP = 3;

export interface Figure {
  label: string;
  /** The least disturbed run: on a busy machine the closest to the work itself. */
  minMs: number;
  medianMs: number;
  maxMs: number;
  goalMs: number;
}

export interface PlanBenchResult {
  engine: string;
  noteBytes: number;
  sizes: typeof BENCH_SIZES;
  runs: number;
  figures: Figure[];
}

function open(text: string): PlanNoteOk {
  const p = parsePlanNote(text, TODAY);
  if (!p.ok) throw new Error(p.error);
  return p;
}

function measure(label: string, goalMs: number, runs: number, work: (run: number) => unknown): Figure {
  const times: number[] = [];
  for (let i = 0; i < WARMUP + runs; i++) {
    const start = performance.now();
    work(i);
    if (i >= WARMUP) times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const round = (n: number) => Number(n.toFixed(2));
  return { label, minMs: round(times[0]), medianMs: round(times[Math.floor(times.length / 2)]), maxMs: round(times[times.length - 1]), goalMs };
}

export function runPlanBench(engine: string, runs = 21): PlanBenchResult {
  const note = generateLargePlan(new SeededRandom(SEED));
  const idle = generateLargePlan(new SeededRandom(SEED), BENCH_SIZES, []);
  const parsed = open(note);
  if (parsed.tasks.length !== BENCH_SIZES.tasks) throw new Error(`generated ${parsed.tasks.length} tasks`);
  const scheduled = schedulePlan(parsed.tasks, parsed.config, TODAY);
  if (scheduled.warnings.length) throw new Error(`the generated plan warns: ${scheduled.warnings[0]}`);

  const figures = [
    measure("parsePlanNote + schedulePlan", 50, runs, () => {
      const p = open(note);
      return schedulePlan(p.tasks, p.config, TODAY);
    }),
    measure("one cell change (writePlanNote, parse, schedule)", 50, runs, (run) => {
      // A different leaf's Days cell each time, as a user editing down the table would.
      const at = 1 + ((run * 37) % (parsed.tasks.length - 1));
      const tasks = parsed.tasks.map((t, i) => (i === at ? { ...t, days: (t.days ?? 1) + 1 } : t));
      const p = open(writePlanNote(note, parsed, tasks, parsed.config));
      return schedulePlan(p.tasks, p.config, TODAY);
    }),
    measure("groupByResource", 20, runs, () => groupByResource(scheduled.tasks, parsed.config)),
    measure("parsePlanNote + schedulePlan, workdays: []", 200, runs, () => {
      const p = open(idle);
      return schedulePlan(p.tasks, p.config, TODAY);
    }),
  ];
  return { engine, noteBytes: note.length, sizes: BENCH_SIZES, runs, figures };
}
