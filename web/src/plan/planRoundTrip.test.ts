import { describe, expect, it } from "vitest";
import { parsePlanNote, writePlanNote } from "./planNote";
import { detailsEmpty, idKeys, type PlanConfig, type PlanNoteOk, type PlanTask, type TaskDetails } from "./planTypes";
import { generateRoundTripCase } from "./testing/planGenerator";
import { SeededRandom } from "./testing/seededRandom";
import { skeletonAfter, skeletonBefore } from "./testing/regions";
import { writeTaskNotes } from "./taskNotes";

const TODAY = "2026-03-10";
const SEEDS = 400;

function open(text: string): PlanNoteOk {
  const p = parsePlanNote(text, TODAY);
  if (!p.ok) throw new Error(p.error);
  return p;
}

/** What a write and a read are allowed to change: the normalising the format documents. */
function expectedTasks(tasks: PlanTask[], before: PlanNoteOk, after: PlanNoteOk): PlanTask[] {
  // Columns keep their order among themselves; hidden ones are keyed by position, which moves.
  const written = before.extraColumns.filter((c) => c.name !== "" || tasks.some((t) => t.extra?.[c.key]));
  const rename = new Map(written.map((c, i) => [c.key, after.extraColumns[i].key]));
  return tasks.map((t) => {
    const out: PlanTask = { ...t };
    delete out.extra;
    for (const [key, value] of Object.entries(t.extra ?? {})) if (value.trim() && rename.has(key)) (out.extra ??= {})[rename.get(key)!] = value;
    return out;
  });
}

function expectedConfig(config: PlanConfig): PlanConfig {
  const out = structuredClone(config);
  for (const id of idKeys(out.tree)) if (!out.tree[id].length) delete out.tree[id];
  for (const id of idKeys(out.deps)) if (!out.deps[id].length) delete out.deps[id];
  if (!out.view.taskW) delete out.view.taskW;
  for (const key of ["colOrder", "hidden", "collapsed"] as const) if (out.view[key] && !out.view[key]!.length) delete out.view[key];
  return out;
}

function expectedDetails(details: Record<number, TaskDetails>, ids: number[]): Record<number, TaskDetails> {
  const out: Record<number, TaskDetails> = {};
  for (const id of ids) {
    const d = details[id];
    if (d && !detailsEmpty(d)) out[id] = { description: d.description.trim(), output: d.output.trim(), acceptance: d.acceptance.trim(), risk: d.risk.trim() };
  }
  return out;
}

describe("generated plans survive a save and a reopen", () => {
  it(`${SEEDS} seeded plans: write(parse(write(p))) is write(p), parse gives p back, and nothing outside the regions moves`, () => {
    for (let seed = 1; seed <= SEEDS; seed++) {
      const where = `seed ${seed}`;
      const { base, tasks, config, details } = generateRoundTripCase(new SeededRandom(seed));
      const before = open(base);

      const written = writePlanNote(base, before, tasks, config, details);
      const reopened = open(written);
      const ids = tasks.map((t) => t.id);
      const notes = writeTaskNotes(details, ids) ? "write" : "remove";
      expect(skeletonAfter(written, reopened), where).toBe(skeletonBefore(base, before, notes));

      expect(reopened.tasks, where).toEqual(expectedTasks(tasks, before, reopened));
      expect(reopened.config, where).toEqual(expectedConfig(config));
      expect(reopened.details, where).toEqual(expectedDetails(details, ids));
      expect(reopened.warnings.filter((w) => w.startsWith("Unreadable")), where).toEqual([]);

      const again = writePlanNote(written, reopened, reopened.tasks, reopened.config, reopened.details);
      expect(again, where).toBe(written);
    }
  });
});
