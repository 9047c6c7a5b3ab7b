// The predecessor list of one task, edited as text or by removing chips.
// It opens below its button, right edges aligned, and moves above the button
// when there is no room below; it stays invisible until placed.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useEscape } from "../ui/useDismiss";
import { formatPredecessors, parsePredecessors } from "./planText";

export const POPOVER_WIDTH = 256;
const GAP = 4;
const MARGIN = 8;

export function popoverPlace(button: DOMRect, height: number, viewW: number, viewH: number): { left: number; top: number } {
  let left = button.right - POPOVER_WIDTH;
  left = Math.max(MARGIN, Math.min(left, viewW - MARGIN - POPOVER_WIDTH));
  let top = button.bottom + GAP;
  if (top + height > viewH - MARGIN) top = Math.max(MARGIN, button.top - GAP - height);
  return { left, top };
}

export interface PredecessorPopoverProps {
  anchor: HTMLElement;
  text: string;
  /** Commits a text and returns what the field shows afterwards. */
  onCommit: (text: string) => string;
  onClose: () => void;
}

export function PredecessorPopover({ anchor, text, onCommit, onClose }: PredecessorPopoverProps) {
  // Escape closes this before the window's own Escape (leaving focus mode) hears it.
  useEscape(true, onClose);
  const [value, setValue] = useState(text);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const committed = useRef(text);

  useLayoutEffect(() => {
    const r = anchor.getBoundingClientRect();
    setPlace(popoverPlace(r, box.current?.offsetHeight ?? 0, window.innerWidth, window.innerHeight));
    input.current?.focus();
  }, [anchor]);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      const t = e.target as Node;
      if (box.current?.contains(t) || anchor.contains(t)) return;
      onClose();
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [anchor, onClose]);

  const commit = (t: string) => {
    const shown = onCommit(t);
    committed.current = shown;
    setValue(shown);
  };
  const deps = parsePredecessors(value);
  return (
    <div
      ref={box}
      className="plan-pred-popover"
      role="dialog"
      aria-label="Predecessor"
      style={{ position: "fixed", width: POPOVER_WIDTH, left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      <div className="plan-pred-title">Predecessor</div>
      <input
        ref={input}
        aria-label="Predecessor text"
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onBlur={() => value !== committed.current && commit(value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit(value);
            onClose();
          }
        }}
      />
      <div className="plan-pred-chips">
        {deps.map((d, i) => (
          <span key={`${d.on}-${i}`} className="plan-pred-chip">
            {formatPredecessors([d])}
            <button type="button" title="Remove" aria-label="Remove" onClick={() => commit(formatPredecessors(deps.filter((_, j) => j !== i)))}>
              ×
            </button>
          </span>
        ))}
      </div>
      <button
        type="button"
        onClick={() => {
          commit(value);
          onClose();
        }}
      >
        Save
      </button>
    </div>
  );
}
