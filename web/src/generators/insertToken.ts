// A generated token goes where the user is typing (a focused table cell, else
// the editor's caret) and onto the clipboard; the answer is the line that
// tells the user which of the two happened.

import type { NoteEditorHandle } from "../editor/NoteEditor";
import { cellSelection, focusedTableCell, replaceInCell } from "../editor/inlineFormat";
import { writeText } from "../platform/clipboard";

export async function insertToken(text: string, editor: NoteEditorHandle | null): Promise<string> {
  let inserted = false;
  const cell = focusedTableCell();
  const sel = cell ? cellSelection(cell) : null;
  if (cell && sel) {
    replaceInCell(cell, sel.a, sel.b, text);
    inserted = true;
  } else if (editor) {
    editor.insertText(text);
    inserted = true;
  }
  let copied = true;
  try {
    await writeText(text);
  } catch {
    copied = false;
  }
  return copied && inserted ? "Generated, inserted and copied" : copied ? "Generated and copied to the clipboard" : inserted ? "Generated and inserted (could not copy it)" : "Could not copy";
}
