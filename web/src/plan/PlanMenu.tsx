// A menu of the plan's toolbar: its button, and below it while open the
// items, each with a tick where it is chosen. The toolbar decides which of
// its menus is open, so opening one closes the others.

import type { ReactNode } from "react";
import { useInsideWindow } from "../ui/insideWindow";

export interface PlanMenuProps {
  /** The button's text. */
  label: ReactNode;
  title: string;
  disabled?: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children: ReactNode;
}

export function PlanMenu({ label, title, disabled, open, onOpenChange, children }: PlanMenuProps) {
  const inside = useInsideWindow<HTMLDivElement>();
  return (
    <span className="plan-menu-anchor">
      <button type="button" title={title} disabled={disabled} onClick={() => onOpenChange(!open)}>
        {label}
      </button>
      {open && (
        <div ref={inside} className="plan-menu" role="menu">
          {children}
        </div>
      )}
    </span>
  );
}

export interface PlanMenuItemProps {
  checked: boolean;
  /** An item that switches something on or off, rather than choosing one of several. */
  toggle?: boolean;
  disabled?: boolean;
  title?: string;
  onClick: () => void;
  children: ReactNode;
}

export function PlanMenuItem({ checked, toggle, disabled, title, onClick, children }: PlanMenuItemProps) {
  return (
    <button
      type="button"
      role={toggle ? "menuitemcheckbox" : "menuitem"}
      aria-checked={toggle ? checked : undefined}
      disabled={disabled}
      title={title}
      onClick={onClick}
    >
      {checked ? "✓ " : "\u2003"}
      {children}
    </button>
  );
}
