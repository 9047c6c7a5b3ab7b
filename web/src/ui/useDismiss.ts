import { useEffect, useId } from "react";
import { useActions, useKeyScope } from "./actions";

/**
 * While `active`, Escape runs `onEscape` and nothing under it hears the key:
 * an open list inside a dialog closes alone, the dialog stays. Every other
 * key goes where it would have gone without it (Ctrl+S under an open menu
 * still saves).
 */
export function useEscape(active: boolean, onEscape: () => void): void {
  const scope = `escape:${useId()}`;
  useKeyScope(scope, { through: true }, active);
  useActions(scope, [{ id: "escape", keys: ["Escape"], run: () => onEscape() }]);
}

/** Closes a menu on a press outside `selector` and on Escape, while it is open. */
export function useDismiss(open: boolean, selector: string, close: () => void): void {
  useEscape(open, close);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest(selector)) close();
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [open, selector, close]);
}
