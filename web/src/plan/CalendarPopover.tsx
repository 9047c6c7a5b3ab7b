// A small month calendar that stands in for the system date picker where the
// web view has none. It opens on the given date and reports the day chosen.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useEscape } from "../ui/useDismiss";
import { dayNumber, isoFromDay, weekdayOf } from "./planDates";
import { MONTH_NAMES } from "./ganttGeometry";

export interface CalendarPopoverProps {
  anchor: HTMLElement;
  /** ISO date the calendar opens on. */
  value: string;
  onPick: (iso: string) => void;
  onClose: () => void;
}

function monthStart(iso: string): string {
  return `${iso.slice(0, 7)}-01`;
}

function shiftMonth(first: string, by: number): string {
  const y = Number(first.slice(0, 4));
  const m = Number(first.slice(5, 7)) - 1 + by;
  const year = y + Math.floor(m / 12);
  const month = ((m % 12) + 12) % 12;
  return `${String(year).padStart(4, "0")}-${String(month + 1).padStart(2, "0")}-01`;
}

export function CalendarPopover({ anchor, value, onPick, onClose }: CalendarPopoverProps) {
  // Escape closes this before the window's own Escape (leaving focus mode) hears it.
  useEscape(true, onClose);
  const [month, setMonth] = useState(() => monthStart(value));
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const r = anchor.getBoundingClientRect();
    const h = box.current?.offsetHeight ?? 0;
    const w = box.current?.offsetWidth ?? 0;
    let top = r.bottom + 4;
    if (top + h > window.innerHeight - 8) top = Math.max(8, r.top - 4 - h);
    setPlace({ left: Math.max(8, Math.min(r.left, window.innerWidth - 8 - w)), top });
    box.current?.querySelector<HTMLButtonElement>(`[data-date="${value}"]`)?.focus();
  }, [anchor, value]);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!box.current?.contains(t) && !anchor.contains(t)) onClose();
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [anchor, onClose]);

  // Six weeks from the Monday on or before the first of the month.
  const first = dayNumber(month) - ((weekdayOf(month) + 6) % 7);
  const days = Array.from({ length: 42 }, (_, i) => isoFromDay(first + i));
  return (
    <div
      ref={box}
      className="plan-calendar"
      role="dialog"
      aria-label="Pick a date"
      style={{ position: "fixed", left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      <div className="plan-calendar-head">
        <button type="button" aria-label="Previous month" onClick={() => setMonth(shiftMonth(month, -1))}>
          ‹
        </button>
        <span className="plan-calendar-month">
          {MONTH_NAMES[Number(month.slice(5, 7)) - 1]} {Number(month.slice(0, 4))}
        </span>
        <button type="button" aria-label="Next month" onClick={() => setMonth(shiftMonth(month, 1))}>
          ›
        </button>
      </div>
      <div className="plan-calendar-grid">
        {["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"].map((d) => (
          <span key={d} className="plan-calendar-dow">
            {d}
          </span>
        ))}
        {days.map((d) => (
          <button
            key={d}
            type="button"
            data-date={d}
            className={[d.slice(0, 7) === month.slice(0, 7) ? "" : "plan-calendar-other", d === value ? "plan-calendar-current" : ""].join(" ").trim() || undefined}
            onClick={() => {
              onPick(d);
              onClose();
            }}
          >
            {Number(d.slice(8, 10))}
          </button>
        ))}
      </div>
    </div>
  );
}

