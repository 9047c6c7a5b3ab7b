// One modal dialog: the backdrop, the box with its role and name, Escape and
// a press on the backdrop asking it to close, and the keys of the window
// held back while it is open (it claims a key scope of its own, so Ctrl+W
// under a dialog closes no tab). Each dialog keeps its own content and
// looks; the classes default to the prompt's.

import { useId, type ElementType, type FormEvent, type ReactNode, type Ref } from "react";
import { useActions, useKeyScope, type Action } from "./actions";

export interface ModalProps {
  /** The dialog's accessible name; or `labelledBy`, the id of the heading that shows it. */
  label?: string;
  labelledBy?: string;
  /** Escape and a press on the backdrop; left out, neither closes it (a question that must be answered). */
  onClose?: () => void;
  /** False keeps a press on the backdrop from closing (Escape still does). */
  closeOnBackdrop?: boolean;
  role?: "dialog" | "alertdialog";
  backdropClassName?: string;
  className?: string;
  /** The box's element: a form makes Enter submit. */
  as?: ElementType;
  /** The form's submit; the page itself never navigates. */
  onSubmit?: () => void;
  boxRef?: Ref<HTMLElement>;
  /** Further keys that act inside the dialog (Enter on a list, arrows). */
  actions?: readonly Action[];
  testId?: string;
  tabIndex?: number;
  children: ReactNode;
}

export function Modal({
  label,
  labelledBy,
  onClose,
  closeOnBackdrop = true,
  role = "dialog",
  backdropClassName = "prompt-backdrop",
  className = "prompt-modal",
  as: Box = "div",
  onSubmit,
  boxRef,
  actions = [],
  testId,
  tabIndex,
  children,
}: ModalProps) {
  const scope = `modal:${useId()}`;
  useKeyScope(scope);
  useActions(scope, [...(onClose ? [{ id: "modal.close", keys: ["Escape"], run: () => onClose() }] : []), ...actions]);
  const submit =
    onSubmit &&
    ((e: FormEvent) => {
      e.preventDefault();
      onSubmit();
    });
  return (
    <div
      className={backdropClassName}
      data-testid={testId}
      onMouseDown={(e) => {
        if (closeOnBackdrop && onClose && e.target === e.currentTarget) onClose();
      }}
    >
      <Box
        ref={boxRef}
        className={className}
        role={role}
        aria-modal="true"
        aria-label={labelledBy ? undefined : label}
        aria-labelledby={labelledBy}
        onSubmit={submit}
        tabIndex={tabIndex}
      >
        {children}
      </Box>
    </div>
  );
}
