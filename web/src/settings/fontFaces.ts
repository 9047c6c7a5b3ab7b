// Names drawn in their own face (the machine's font families in a list).
// The first time the web view meets a family it looks it up among every
// installed font, which with hundreds of families holds the page for
// several milliseconds per face (10 to 20 on a busy machine). A list that showed a dozen new faces at once would stall
// the frame that opens it, and every keystroke that brings new names into
// view. So the names come in the page's own face first, and their faces
// follow once that frame is drawn, in short turns between frames. A face
// drawn once is drawn at once from then on: the web view keeps what it
// looked up.

import { useEffect, useReducer, type CSSProperties, type RefObject } from "react";
import { flushSync } from "react-dom";

// How long one turn may hold the page before the next frame's turn.
const TURN_MS = 8;
const SEPARATOR = "\u0000";

const drawnFaces = new Set<string>();

export const faceStyle = (face: string): CSSProperties => ({ fontFamily: `"${face.replace(/"/g, "")}"` });

/** The style of a name in `face`, once that face may be drawn; none before. */
export function readyFaceStyle(face: string | undefined): CSSProperties | undefined {
  return face && drawnFaces.has(face) ? faceStyle(face) : undefined;
}

/**
 * Gives the faces of the names shown (`faces`, top to bottom) to
 * `readyFaceStyle` in turns, while `active`. `box` holds the names: laying it
 * out is where the lookups happen, so that each turn can weigh them.
 */
export function useFacesInTurn(active: boolean, faces: readonly (string | undefined)[], box: RefObject<HTMLElement | null>): void {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // The names shown, not which of them have their face yet: drawing a face
  // leaves the turns running, new names start them again.
  const shown = active ? [...new Set(faces.filter((f): f is string => !!f))].join(SEPARATOR) : "";
  useEffect(() => {
    if (!shown) return;
    const waiting = shown.split(SEPARATOR).filter((f) => !drawnFaces.has(f));
    if (waiting.length === 0) return;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const turn = () => {
      const start = performance.now();
      while (waiting.length > 0) {
        drawnFaces.add(waiting.shift()!);
        flushSync(redraw);
        void box.current?.offsetHeight;
        if (performance.now() - start >= TURN_MS) break;
      }
      if (waiting.length > 0) timer = setTimeout(turn, 0);
    };
    // The first turn waits a frame more: the frame that shows the new names,
    // and whatever the page queued behind it, have the thread to themselves.
    frame = requestAnimationFrame(() => (frame = requestAnimationFrame(() => void (timer = setTimeout(turn, 0)))));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [shown, box]);
}

/** Forgets every face drawn, as a fresh page would have. For tests. */
export function forgetDrawnFaces(): void {
  drawnFaces.clear();
}
