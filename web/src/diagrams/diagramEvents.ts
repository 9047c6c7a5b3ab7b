// The requests between the desktop root and a diagram tab: open it straight
// into the editor, and save what the editor holds.

import { samePath } from "../base/paths";
import { fireWindowEvent } from "../platform/events";

export const DIAGRAM_EDIT_EVENT = "velmor-diagram-edit";
export const DIAGRAM_SAVE_EVENT = "velmor-diagram-save";

/** Paths asked to open in the editor whose tab has not taken the request yet. */
const pendingEdits = new Set<string>();

export function requestDiagramEdit(path: string): void {
  pendingEdits.add(path);
  fireWindowEvent(DIAGRAM_EDIT_EVENT, { path });
}

export function takeDiagramEditRequest(path: string): boolean {
  return pendingEdits.delete(path);
}

export function requestDiagramSave(path: string): void {
  fireWindowEvent(DIAGRAM_SAVE_EVENT, { path });
}

export { samePath };
export { diagramEditorAvailable } from "../platform/diagramEditor";
