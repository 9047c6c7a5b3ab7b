// Files dragged from other programs onto the window. Drags inside the page,
// and drags of text or links, stay ordinary page events.

import { listen, type UnlistenFn } from "./core";

export const DRAG_DROP_EVENT = "velmor://drag-drop";

export interface DropPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: DropPosition }
  | { type: "over"; position: DropPosition }
  | { type: "drop"; paths: string[]; position: DropPosition }
  | { type: "leave" };

export class MainWebview {
  readonly label = "main";

  /** `handler` receives {payload} for every enter, over, drop and leave. */
  onDragDropEvent(handler: (event: { payload: DragDropEvent }) => void): Promise<UnlistenFn> {
    return listen<DragDropEvent>(DRAG_DROP_EVENT, (e) => handler({ payload: e.payload }));
  }
}

const current = new MainWebview();

export function getCurrentWebview(): MainWebview {
  return current;
}
