// Where a toolbar format goes: into the focused table cell of the live
// preview when there is one, else to the editor. "image" is handed to the
// owner's picture road, which knows where pictures of this document live.

import type { FormatCommand, NoteEditorHandle } from "../editor/NoteEditor";
import { focusedTableCell, formatTableCell } from "../editor/inlineFormat";
import type { FORMAT_STATUS } from "./toolbarModel";

/** Applies `format`; answers which status line fits, or null when nothing was formatted here. */
export function dispatchFormat(editor: NoteEditorHandle | null, format: FormatCommand, onInsertImage?: () => void): keyof typeof FORMAT_STATUS | null {
  if (!editor) return null;
  const cell = focusedTableCell();
  if (format === "image" && (cell || onInsertImage)) {
    onInsertImage?.();
    return null;
  }
  if (cell) {
    formatTableCell(cell, format);
    return "cell";
  }
  editor.applyFormat(format);
  return format === "fixNumbering" ? "fixNumbering" : "other";
}
