// Markdown tables as the live preview edits them: the string form (for
// structural edits), the positioned form (for drawing and cell editing),
// the structural changes, and the writing back.

export type Align = "left" | "right" | "center" | "";

export interface TableModel {
  header: string[];
  align: Align[];
  rows: string[][];
}

export interface PositionedCell {
  text: string;
  from: number;
  to: number;
}

export interface PositionedTable {
  header: PositionedCell[];
  align: Align[];
  rows: PositionedCell[][];
}

const DELIMITER_ROW = /^\|?[\s:|-]*-[\s:|-]*\|?$/;

function alignOf(cell: string): Align {
  const c = cell.trim();
  const left = c.startsWith(":");
  const right = c.endsWith(":");
  if (left && right) return "center";
  if (right) return "right";
  if (left) return "left";
  return "";
}

/** One line's cells: outer pipes dropped, "\|" kept as a literal "|", every cell trimmed. */
export function splitRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|")) s = s.slice(0, -1);
  const cells: string[] = [];
  let cur = "";
  for (let i = 0; i < s.length; i++) {
    if (s[i] === "\\" && s[i + 1] === "|") {
      cur += "|";
      i++;
    } else if (s[i] === "|") {
      cells.push(cur.trim());
      cur = "";
    } else cur += s[i];
  }
  cells.push(cur.trim());
  return cells;
}

/** The string form of a table's text, or null when it is no table. */
export function parseTable(text: string): TableModel | null {
  const lines = text.split("\n").filter((l) => l.trim() !== "");
  if (lines.length < 2 || !DELIMITER_ROW.test(lines[1].trim())) return null;
  return { header: splitRow(lines[0]), align: splitRow(lines[1]).map(alignOf), rows: lines.slice(2).map(splitRow) };
}

/** One line's cells with their absolute ranges; a "|" after a backslash does not split. */
function splitPositioned(line: string, start: number): PositionedCell[] {
  let a = 0;
  let b = line.length;
  while (a < b && line[a] === " ") a++;
  if (line[a] === "|") a++;
  while (b > a && /\s/.test(line[b - 1])) b--;
  if (b > a && line[b - 1] === "|") b--;
  const cells: PositionedCell[] = [];
  let cellStart = a;
  const push = (end: number) => {
    let s = cellStart;
    let e = end;
    while (s < e && line[s] === " ") s++;
    while (e > s && line[e - 1] === " ") e--;
    cells.push({ text: line.slice(s, e), from: start + s, to: start + e });
  };
  for (let i = a; i < b; i++) {
    if (line[i] === "|" && line[i - 1] !== "\\") {
      push(i);
      cellStart = i + 1;
    }
  }
  push(b);
  return cells;
}

/** The positioned form of a table's text starting at `start`, or null when it is no table. */
export function parseTablePositioned(text: string, start: number): PositionedTable | null {
  const lines: Array<{ text: string; from: number }> = [];
  let pos = start;
  for (const line of text.split("\n")) {
    lines.push({ text: line, from: pos });
    pos += line.length + 1;
  }
  const nonBlank = lines.filter((l) => l.text.trim() !== "");
  if (nonBlank.length < 2 || !DELIMITER_ROW.test(nonBlank[1].text.trim())) return null;
  return {
    header: splitPositioned(nonBlank[0].text, nonBlank[0].from),
    align: splitRow(nonBlank[1].text).map(alignOf),
    rows: nonBlank.slice(2).map((l) => splitPositioned(l.text, l.from)),
  };
}

const escapeCell = (cell: string) => cell.replace(/\|/g, "\\|");
const DELIMITER: Record<Align, string> = { center: ":---:", right: "---:", left: ":---", "": "---" };

/** A table written out whole: spacing and the delimiter row normalised, rows fitted to the header. */
export function serializeTable(model: TableModel): string {
  const width = model.header.length;
  const line = (cells: string[]) => "| " + cells.map(escapeCell).join(" | ") + " |";
  const fit = (row: string[]) => Array.from({ length: width }, (_, i) => row[i] ?? "");
  return [
    line(model.header),
    "| " + Array.from({ length: width }, (_, i) => DELIMITER[model.align[i] ?? ""]).join(" | ") + " |",
    ...model.rows.map((r) => line(fit(r))),
  ].join("\n");
}

export type TableChange =
  | { kind: "deleteColumn"; index: number }
  | { kind: "moveColumn"; from: number; to: number }
  | { kind: "deleteRow"; index: number }
  | { kind: "addColumn" }
  | { kind: "addRow" }
  | { kind: "deleteTable" };

const pad = (model: TableModel) => model.rows.map((r) => (r.length < model.header.length ? [...r, ...Array(model.header.length - r.length).fill("")] : [...r]));

/**
 * A structural change of a copy of the model: the new model, "none" to
 * delete the table, or null when the change is refused.
 */
export function changeTable(model: TableModel, change: TableChange): TableModel | "none" | null {
  const width = model.header.length;
  switch (change.kind) {
    case "deleteColumn": {
      if (width <= 1 || change.index < 0 || change.index >= width) return null;
      const drop = <T,>(list: T[]) => list.filter((_, i) => i !== change.index);
      return { header: drop(model.header), align: drop(model.align), rows: pad(model).map(drop) };
    }
    case "moveColumn": {
      const { from, to } = change;
      if (from === to || from < 0 || to < 0 || from >= width || to >= width) return null;
      const move = <T,>(list: T[]) => {
        const out = [...list];
        const [item] = out.splice(from, 1);
        out.splice(to, 0, item);
        return out;
      };
      return { header: move(model.header), align: move(model.align), rows: pad(model).map(move) };
    }
    case "deleteRow":
      if (change.index < 0 || change.index >= model.rows.length) return null;
      return { ...model, rows: model.rows.filter((_, i) => i !== change.index) };
    case "addColumn":
      return { header: [...model.header, "Column"], align: [...model.align, ""], rows: pad(model).map((r) => [...r, ""]) };
    case "addRow":
      return { ...model, rows: [...model.rows, Array(width).fill("")] };
    case "deleteTable":
      return "none";
  }
}

/** The end of a table that starts on the line at `lineFrom`: the end of the last following line that holds a "|". */
export function tableEnd(lineAt: (n: number) => { text: string; to: number } | null, firstLine: number): { lastLine: number; to: number } {
  let n = firstLine;
  let to = lineAt(n)!.to;
  for (let next = lineAt(n + 1); next && next.text.includes("|"); next = lineAt(++n + 1)) to = next.to;
  return { lastLine: n, to };
}
