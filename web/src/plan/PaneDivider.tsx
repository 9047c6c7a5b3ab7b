// The bar between two side-by-side panes that drags the left one's width.
// A drag the system cancels puts the width back where it was.

import { followPointer } from "./pointerDrag";

export interface PaneDividerProps {
  width: number;
  min: number;
  max: number;
  /** Every step of the drag. */
  onResize: (width: number) => void;
  /** The width a drag ended at, when it changed. */
  onResized?: (width: number) => void;
}

export function PaneDivider({ width, min, max, onResize, onResized }: PaneDividerProps) {
  return (
    <div
      className="plan-divider"
      title="Drag to resize"
      onPointerDown={(e) => {
        const x0 = e.clientX;
        let w = width;
        followPointer(e, {
          move: (ev) => {
            w = Math.min(max, Math.max(min, width + ev.clientX - x0));
            onResize(w);
          },
          end: (released) => {
            if (!released) onResize(width);
            else if (w !== width) onResized?.(w);
          },
        });
      }}
    />
  );
}
