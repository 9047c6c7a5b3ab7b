// The menu a right-click on a table row opens at the pointer. It acts on the
// selection the right-click left (the row itself unless it was already part
// of a larger selection), so the counts shown are the selection's.

import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { IconClipboard, IconCopy, IconIndentDecrease, IconIndentIncrease, IconRowInsertBottom, IconRowInsertTop, IconTrash } from "@tabler/icons-react";
import { useEscape } from "../ui/useDismiss";

const ICON = { size: 14, stroke: 1.8, "aria-hidden": true } as const;

export type RowCommand = "insertAbove" | "insertBelow" | "indent" | "outdent" | "copy" | "paste" | "delete";

export interface RowMenuProps {
  x: number;
  y: number;
  /** Rows the commands act on. */
  count: number;
  canPaste: boolean;
  onCommand: (command: RowCommand) => void;
  onClose: () => void;
}

const MARGIN = 8;

/** The menu's corner at the pointer, moved left or up so that it stays inside the window. */
export function rowMenuPlace(x: number, y: number, w: number, h: number, viewW: number, viewH: number): { left: number; top: number } {
  return {
    left: Math.max(MARGIN, Math.min(x, viewW - MARGIN - w)),
    top: Math.max(MARGIN, Math.min(y, viewH - MARGIN - h)),
  };
}

export function RowMenu({ x, y, count, canPaste, onCommand, onClose }: RowMenuProps) {
  // Escape closes this before the window's own Escape (leaving focus mode) hears it.
  useEscape(true, onClose);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    setPlace(rowMenuPlace(x, y, el?.offsetWidth ?? 0, el?.offsetHeight ?? 0, window.innerWidth, window.innerHeight));
    el?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus({ preventScroll: true });
  }, [x, y]);

  const rows = count > 1 ? ` ${count} rows` : "";
  const item = (command: RowCommand, icon: ReactNode, label: string, disabled = false, className?: string) => (
    <button
      type="button"
      role="menuitem"
      className={className}
      disabled={disabled}
      onClick={() => {
        onClose();
        onCommand(command);
      }}
    >
      <span className="plan-menu-icon" aria-hidden>
        {icon}
      </span>
      {label}
    </button>
  );
  return (
    <>
      <div className="plan-menu-backdrop plan-row-menu-backdrop" onPointerDown={onClose} onContextMenu={(e) => e.preventDefault()} />
      <div
        ref={box}
        className="plan-menu plan-row-menu"
        role="menu"
        aria-label="Row actions"
        style={{ position: "fixed", left: place?.left ?? x, top: place?.top ?? y, visibility: place ? "visible" : "hidden" }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const items = [...(box.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
            const at = items.indexOf(document.activeElement as HTMLButtonElement);
            const next = items[(at + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length];
            next?.focus();
          }
        }}
      >
        {item("insertAbove", <IconRowInsertTop {...ICON} />, " Insert above")}
        {item("insertBelow", <IconRowInsertBottom {...ICON} />, " Insert below")}
        <hr />
        {item("indent", <IconIndentIncrease {...ICON} />, " Indent")}
        {item("outdent", <IconIndentDecrease {...ICON} />, " Outdent")}
        <hr />
        {item("copy", <IconCopy {...ICON} />, ` Copy${rows}`)}
        {item("paste", <IconClipboard {...ICON} />, " Paste", !canPaste)}
        <hr />
        {item("delete", <IconTrash {...ICON} />, ` Delete${rows}`, false, "plan-menu-danger")}
      </div>
    </>
  );
}
