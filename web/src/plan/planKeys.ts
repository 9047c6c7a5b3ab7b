// The keys the plan view answers itself, wherever the focus is inside it.
// Undo, redo and save act in every view; copy, paste and delete act on the
// selected rows of the task view, and leave a text field's own keys alone.

export type PlanKeyCommand = "undo" | "redo" | "save" | "saveAs" | "copy" | "paste" | "delete";

type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

/** What a key pressed in the view asks for; null for a key the view leaves to others. */
export function planKeyCommand(e: KeyPress, tasksShown: boolean, inTextField: boolean): PlanKeyCommand | null {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (mod && !e.altKey) {
    if (key === "z") return e.shiftKey ? "redo" : "undo";
    if (key === "y") return "redo";
    if (key === "s") return e.shiftKey ? "saveAs" : "save";
  }
  if (!tasksShown || inTextField) return null;
  if (mod && key === "c") return "copy";
  if (mod && key === "v") return "paste";
  if (e.key === "Delete") return "delete";
  return null;
}

/** Commands the window must not also see: the root would undo or save a second time. */
export function keptFromWindow(command: PlanKeyCommand): boolean {
  return command === "undo" || command === "redo" || command === "save" || command === "saveAs";
}
