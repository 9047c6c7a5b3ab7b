// What the generators do to the document being edited, for every screen
// that carries their buttons.

import type { NoteEditorHandle } from "../editor/NoteEditor";
import { cellSelection, focusedTableCell, replaceInCell } from "../editor/inlineFormat";
import { writeText } from "../platform/clipboard";
import { beautifyText, type BeautifyKind } from "../generators/beautify";

/**
 * Puts a generated token where the user is typing (a focused table cell, else
 * the editor's caret) and onto the clipboard; answers the line that tells the
 * user which of the two happened.
 */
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

/**
 * Formats the editor's whole text as one undoable change; throws the
 * formatter's complaint. False when the user typed while the formatter
 * loaded: the newer text wins over a result for the older one.
 */
export async function beautifyEditor(editor: NoteEditorHandle, kind: BeautifyKind): Promise<boolean> {
  const before = editor.getText();
  const after = await beautifyText(before, kind);
  if (editor.getText() !== before) return false;
  if (after !== before) editor.replaceDocument(after);
  return true;
}
