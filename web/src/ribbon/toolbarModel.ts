// Which toolbar sits above a document, and what each formatting button may
// do where the caret is.

import type { FormatCommand } from "../editor/NoteEditor";

export type ToolbarChoice = "none" | "html" | "plan" | "language" | "formatting";

export interface ToolbarContext {
  /** The document's kind as the editor takes it. */
  kind: "markdown" | "text";
  email: boolean;
  diagram: boolean;
  html: boolean;
  /** A note holding a plan block, and whether it is shown as the plan. */
  plan: boolean;
  planView: boolean;
  mode: "live" | "source" | "reading";
}

export function toolbarFor(c: ToolbarContext): ToolbarChoice {
  if (c.email || c.diagram) return "none";
  if (c.html) return "html";
  if (c.plan) return c.planView ? "none" : "plan";
  if (c.kind === "text") return "language";
  return c.mode === "reading" ? "none" : "formatting";
}

export function isMacAgent(agent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): boolean {
  return /Mac|iPhone|iPad/.test(agent);
}

/** Key labels as the platform writes them: "⌘⇧I" on a Mac, "Ctrl+Shift+I" elsewhere. */
export function shortcutLabel(keys: "sidebar" | "outline", mac = isMacAgent()): string {
  const letter = keys === "sidebar" ? "E" : "I";
  return mac ? `⌘⇧${letter}` : `Ctrl+Shift+${letter}`;
}

export const CELL_SUFFIX = " (not available in a table cell)";

/** The formats a table cell can take. */
const CELL_FORMATS = new Set<string>(["bold", "italic", "strike", "highlight", "inlineCode", "link", "image"]);

export type ToolbarControl = FormatCommand | "heading" | "qr" | "diagram" | "undo" | "redo" | "generator" | "outline" | "cellLineBreak";

/** Whether a control is usable: in a table cell only undo, redo, the inline formats, links, the generator and the outline stay. */
export function controlEnabled(control: ToolbarControl, inTableCell: boolean, hasImageHandler: boolean): boolean {
  if (!inTableCell) return true;
  if (control === "image") return !hasImageHandler;
  if (["undo", "redo", "generator", "outline", "cellLineBreak"].includes(control)) return true;
  return CELL_FORMATS.has(control);
}

/** A label or tooltip with the table-cell suffix when the control is off for that reason. */
export function controlTitle(title: string, enabled: boolean, inTableCell: boolean): string {
  return !enabled && inTableCell ? title + CELL_SUFFIX : title;
}

export function headingTriggerLabel(level: number): string {
  return level >= 1 && level <= 6 ? `Heading level: Heading ${level}` : "Heading level";
}

export const FORMAT_STATUS = {
  fixNumbering: "List numbering checked and fixed where needed (Ctrl+Z to undo)",
  other: "Inserted Markdown formatting",
  cell: "Formatted cell",
} as const;
