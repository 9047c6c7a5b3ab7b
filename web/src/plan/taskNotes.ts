// The "velmor-plan-notes" block: four longer texts per task under "## <id>"
// and "### <field>" headings. Free text cannot be allowed to read as
// structure, or one save would move or cut it: a text line that would read
// as a task heading, a field heading or a fence (three backticks, which would
// also end the block) is written with one more backslash in front of its
// first non-space character, and reading takes exactly one off again.

import { detailsEmpty, emptyDetails, type TaskDetails } from "./planTypes";

type Field = keyof TaskDetails;

const FIELDS: [Field, string][] = [
  ["description", "Description"],
  ["output", "Output"],
  ["acceptance", "Acceptance Criteria"],
  ["risk", "Risk"],
];

const TASK_HEADING = /^##\s+(\d+)\s*$/;
const FIELD_HEADING = /^###\s+(.+)$/s;

function fieldOfTitle(title: string): Field | null {
  switch (title.trim().toLowerCase()) {
    case "description":
      return "description";
    case "output":
      return "output";
    case "acceptance criteria":
    case "acceptance":
      return "acceptance";
    case "risk":
      return "risk";
    default:
      return null;
  }
}

/** Whether a line (from its first non-space character) would be read as structure. */
function structural(rest: string): boolean {
  const t = rest.trim();
  return TASK_HEADING.test(t) || FIELD_HEADING.test(t) || rest.startsWith("```");
}

const LINE_PARTS = /^(\s*)(\\*)(.*)$/s;

export function escapeNoteLine(line: string): string {
  const [, space, slashes, rest] = LINE_PARTS.exec(line)!;
  return structural(rest) ? `${space}\\${slashes}${rest}` : line;
}

export function unescapeNoteLine(line: string): string {
  const [, space, slashes, rest] = LINE_PARTS.exec(line)!;
  return slashes.length > 0 && structural(rest) ? space + slashes.slice(1) + rest : line;
}

export function parseTaskNotes(content: string): Record<number, TaskDetails> {
  const out: Record<number, TaskDetails> = {};
  let id: number | null = null;
  let field: Field | null = null;
  let lines: string[] = [];

  const flush = () => {
    if (id !== null && field !== null) {
      const text = lines.join("\n").replace(/^\n+/, "").trimEnd();
      (out[id] ??= emptyDetails())[field] = text;
    }
    lines = [];
  };

  for (const line of content.split("\n")) {
    const t = line.trim();
    const task = TASK_HEADING.exec(t);
    if (task) {
      flush();
      id = Number(task[1]);
      field = null;
      continue;
    }
    const heading = FIELD_HEADING.exec(t);
    if (heading) {
      flush();
      field = fieldOfTitle(heading[1]);
      continue;
    }
    lines.push(unescapeNoteLine(line));
  }
  flush();
  for (const key of Object.keys(out)) if (detailsEmpty(out[Number(key)])) delete out[Number(key)];
  return out;
}

/** The block's content for the given ids in order; empty when none has details. */
export function writeTaskNotes(details: Record<number, TaskDetails>, ids: readonly number[]): string {
  const parts: string[] = [];
  const seen = new Set<number>();
  for (const id of ids) {
    if (seen.has(id)) continue;
    seen.add(id);
    const d = Object.prototype.hasOwnProperty.call(details, id) ? details[id] : undefined;
    if (!d || detailsEmpty(d)) continue;
    parts.push(`## ${id}`);
    for (const [field, title] of FIELDS) {
      const text = d[field].trim();
      if (text) parts.push(`### ${title}\n${text.split("\n").map(escapeNoteLine).join("\n")}`);
    }
  }
  return parts.join("\n\n");
}
