// A list row that slides sideways to show an action: left for Delete, right
// for a secondary action when there is one. Touch and mouse alike, through
// pointer events; a vertical move is left to the list's own scrolling.

import { useRef, useState, type PointerEvent, type ReactNode } from "react";

export type Reveal = "none" | "left" | "right";

export const ACTION_WIDTH = 76;
const DECIDE_PX = 6;

function restOf(reveal: Reveal): number {
  return reveal === "left" ? -ACTION_WIDTH : reveal === "right" ? ACTION_WIDTH : 0;
}

/** Where the face stands while dragged `dx` from its revealed position. */
export function dragOffset(reveal: Reveal, dx: number, hasSecondary: boolean): number {
  return Math.max(-ACTION_WIDTH, Math.min(hasSecondary ? ACTION_WIDTH : 0, restOf(reveal) + dx));
}

/** What a release at `offset` reveals. */
export function releaseReveal(offset: number, hasSecondary: boolean): Reveal {
  if (offset < -ACTION_WIDTH / 2) return "left";
  if (offset > ACTION_WIDTH / 2 && hasSecondary) return "right";
  return "none";
}

export interface SwipeRowProps {
  reveal: Reveal;
  onReveal(side: Reveal): void;
  onOpen(): void;
  onDelete(): void;
  onSecondary?: () => void;
  secondaryIcon?: ReactNode;
  secondaryLabel?: string;
  /** Of the front face. */
  className?: string;
  children: ReactNode;
}

interface Gesture {
  x: number;
  y: number;
  axis: "open" | "x" | "y";
  id: number;
}

export function SwipeRow(p: SwipeRowProps) {
  const hasSecondary = !!p.onSecondary;
  const gesture = useRef<Gesture | null>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const offset = drag ?? restOf(p.reveal);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    gesture.current = { x: e.clientX, y: e.clientY, axis: "open", id: e.pointerId };
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g) return;
    const dx = e.clientX - g.x;
    const dy = e.clientY - g.y;
    if (g.axis === "open") {
      if (Math.abs(dx) < DECIDE_PX && Math.abs(dy) < DECIDE_PX) return;
      g.axis = Math.abs(dx) > Math.abs(dy) ? "x" : "y";
      if (g.axis === "x") e.currentTarget.setPointerCapture?.(e.pointerId);
    }
    if (g.axis === "x") setDrag(dragOffset(p.reveal, dx, hasSecondary));
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    gesture.current = null;
    if (!g) return;
    if (g.axis === "x") {
      const at = dragOffset(p.reveal, e.clientX - g.x, hasSecondary);
      setDrag(null);
      p.onReveal(releaseReveal(at, hasSecondary));
      return;
    }
    setDrag(null);
    if (g.axis === "y") return;
    // A tap: it closes a revealed action, else it opens the row.
    if (p.reveal !== "none") p.onReveal("none");
    else p.onOpen();
  };
  const cancel = () => {
    gesture.current = null;
    setDrag(null);
  };

  return (
    <div className="swipe-row">
      {offset > 0 && hasSecondary && (
        <button type="button" className="swipe-action swipe-secondary" aria-label={p.secondaryLabel ?? "New KB entry"} onClick={() => p.onSecondary?.()}>
          {p.secondaryIcon ?? p.secondaryLabel ?? "New KB entry"}
        </button>
      )}
      {offset < 0 && (
        <button type="button" className="swipe-action swipe-delete" aria-label="Delete" onClick={() => p.onDelete()}>
          Delete
        </button>
      )}
      <div
        className={`swipe-face ${p.className ?? ""}`}
        role="button"
        tabIndex={0}
        style={{ transform: `translateX(${offset}px)`, transition: drag === null ? "transform 160ms ease" : "none" }}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={cancel}
        onKeyDown={(e) => {
          if (e.key === "Enter") p.onOpen();
        }}
      >
        {p.children}
      </div>
    </div>
  );
}
