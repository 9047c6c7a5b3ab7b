// Where the list of a select opens: below its trigger, or above when the
// room below is short and there is more above.

export interface ListPlacement {
  left: number;
  minWidth: number;
  maxWidth: number;
  maxHeight: number;
  /** Distance from the viewport's top (opening down) or bottom (opening up). */
  top?: number;
  bottom?: number;
}

const GAP = 4;
const EDGE = 12;
const ROOM_NEEDED = 260;

export function placeList(trigger: { left: number; top: number; bottom: number; width: number }, viewportHeight: number, searchable: boolean): ListPlacement {
  const below = viewportHeight - trigger.bottom;
  const above = trigger.top;
  const up = below < ROOM_NEEDED && above > below;
  const tallest = searchable ? 344 : 300;
  const room = (up ? above : below) - GAP - EDGE;
  const base = { left: trigger.left, minWidth: trigger.width, maxWidth: Math.max(trigger.width, 360), maxHeight: Math.max(0, Math.min(tallest, room)) };
  return up ? { ...base, bottom: viewportHeight - trigger.top + GAP } : { ...base, top: trigger.bottom + GAP };
}
