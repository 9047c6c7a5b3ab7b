import { describe, expect, it } from "vitest";
import { parsePlanNote, writePlanNote } from "./planNote";
import { editTaskRow } from "./planRowEdit";
import type { PlanNoteOk, PlanTask } from "./planTypes";
import { SeededRandom } from "./testing/seededRandom";

const TODAY = "2026-03-10";

function open(text: string): PlanNoteOk {
  const p = parsePlanNote(text, TODAY);
  if (!p.ok) throw new Error(p.error);
  return p;
}

/** Prose, the task table with an extra column, the plan block, a notes block and an ordinary table below. */
const NOTE = [
  "# Launch",
  "",
  "Some prose | with a bar.",
  "",
  "| # | Task | Start | Days | % | Resource | Notes | Phase |",
  "| --- | --- | --- | --- | --- | --- | --- | --- |",
  "| 1 | Phase 1 | | | | | | A |",
  "| 2 | Kickoff | 2026-03-02 | 0 | | Ann | | A |",
  "| 3 | Write the scope | | 3 | 20 | Bo | first \\| draft | B |",
  "| 4 | Review | | 2 | | | | |",
  "",
  "```velmor-plan",
  "version: 1",
  "start: 2026-03-02",
  "tree: { 1: [2, 3] }",
  "deps: { 3: [{ on: 2, type: FS, lag: 0 }] }",
  "```",
  "",
  "```velmor-plan-notes",
  "## 3",
  "### Risk",
  "late",
  "```",
  "",
  "| Other | Table |",
  "| --- | --- |",
  "| x | y |",
  "",
].join("\n");

type Field = "name" | "resource" | "notes" | "days" | "percent" | "start";

/** One task changed as a cell edit changes it: the same objects for every other task. */
function edited(tasks: readonly PlanTask[], at: number, field: Field, value: string): PlanTask[] {
  const out = tasks.slice();
  const t = { ...tasks[at] };
  if (field === "name") t.name = value;
  else if (field === "resource") t.resource = value || null;
  else if (field === "notes") t.notes = value || null;
  else if (field === "days") t.days = value === "" ? null : Number(value);
  else if (field === "percent") t.percent = Number(value);
  else t.start = value || null;
  out[at] = t;
  return out;
}

/** The full writer's answer beside the row edit's; both the text and its reading must agree. */
function step(text: string, parsed: PlanNoteOk, tasks: readonly PlanTask[]): { text: string; parsed: PlanNoteOk; fast: boolean } {
  const full = writePlanNote(text, parsed, tasks, parsed.config);
  const row = editTaskRow(text, parsed, tasks, TODAY);
  if (row) {
    expect(row.text).toBe(full);
    expect(row.parsed).toEqual(open(full));
  }
  return { text: full, parsed: row?.parsed ?? open(full), fast: row !== null };
}

const VALUES: Record<Field, readonly string[]> = {
  name: ["Write report", "Write ", "a|b", "back\\slash", "a\\|b", "Überprüfung 検査 ✓", "", "  padded  ", "x", "A much longer task name than any other in this table", "line\nbreak"],
  resource: ["Ann", "", "Bo|Cy", "Zoë", "Ann, Bo and the whole review board"],
  notes: ["", "see \\ notes", "a || b", "日本語のメモ", "n"],
  days: ["", "0", "1", "12", "365"],
  percent: ["0", "5", "50", "100"],
  start: ["", "2026-03-09", "2026-12-31"],
};

describe("a cell edit written as a row edit", () => {
  it("gives the full writer's bytes and reading over many random edits", () => {
    for (const seed of [1, 2, 3, 4, 5, 6]) {
      const random = new SeededRandom(seed);
      // The hand-written table is not in the written form yet: the first edit takes the full writer.
      let text = NOTE;
      let parsed = open(text);
      let fast = 0;
      for (let n = 0; n < 120; n++) {
        const field = random.pick(Object.keys(VALUES) as Field[]);
        const at = random.int(0, parsed.tasks.length - 1);
        const value = random.pick(VALUES[field]) + (field === "days" || field === "percent" || field === "start" ? "" : random.pick(["", " ", "z", "|"]));
        const r = step(text, parsed, edited(parsed.tasks, at, field, value));
        text = r.text;
        parsed = r.parsed;
        if (r.fast) fast++;
      }
      // The row path has to be the one mostly taken, or the comparison above proves little.
      expect(fast).toBeGreaterThan(60);
      // Every region outside the plan stays as the user wrote it.
      expect(text.startsWith("# Launch\n\nSome prose | with a bar.\n\n")).toBe(true);
      expect(text.endsWith("| Other | Table |\n| --- | --- |\n| x | y |\n")).toBe(true);
    }
  });

  it.each<[string, Field, string]>([
    ["a name that fits the column", "name", "Scope"],
    ["a name wider than the column", "name", "A name wider than every other one in the table"],
    ["a cell with a bar and a backslash", "notes", "a\\|b | c \\"],
    ["a non-ASCII resource", "resource", "Zoë 検査"],
    ["an emptied cell", "notes", ""],
    ["a duration", "days", "7"],
  ])("takes the row path for %s", (_name, field, value) => {
    const text = writePlanNote(NOTE, open(NOTE), open(NOTE).tasks, open(NOTE).config);
    const parsed = open(text);
    const r = step(text, parsed, edited(parsed.tasks, 2, field, value));
    expect(r.fast).toBe(true);
  });

  it("narrows a column when its widest cell gets shorter", () => {
    const wide = writePlanNote(NOTE, open(NOTE), edited(open(NOTE).tasks, 3, "name", "The only very long name here"), open(NOTE).config);
    const p = open(wide);
    const r = step(wide, p, edited(p.tasks, 3, "name", "Short"));
    expect(r.fast).toBe(true);
    expect(r.text).toContain("| 4   | Short           |");
  });

  it("leaves to the full writer what it cannot show to be the same", () => {
    const written = writePlanNote(NOTE, open(NOTE), open(NOTE).tasks, open(NOTE).config);
    const p = open(written);
    const cases: [string, string, PlanNoteOk, PlanTask[]][] = [
      ["a hand-written table", NOTE, open(NOTE), edited(open(NOTE).tasks, 1, "name", "Go")],
      ["two tasks changed", written, p, edited(edited(p.tasks, 1, "name", "Go"), 2, "name", "On")],
      ["nothing changed", written, p, p.tasks.slice()],
      ["a changed id", written, p, p.tasks.map((t, i) => (i === 1 ? { ...t, id: 9 } : t))],
      ["a changed extra column", written, p, p.tasks.map((t, i) => (i === 1 ? { ...t, extra: { ...t.extra } } : t))],
    ];
    const block = written.replace("version: 1\n", "version:  1\n");
    cases.push(["a hand-written block", block, open(block), edited(open(block).tasks, 1, "name", "Go")]);
    for (const [name, text, parsed, tasks] of cases) expect(editTaskRow(text, parsed, tasks, TODAY), name).toBeNull();
  });
});
