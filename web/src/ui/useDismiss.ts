import { useEffect, useId } from "react";
import { useActions, useKeyScope } from "./actions";

/**
 * While `active`, Escape runs `onEscape` and nothing under it hears the key:
 * an open list inside a dialog closes alone, the dialog stays. It claims a key
 * scope of its own, so the window's shortcuts wait until it lets go, as they
 * do under an open menu; other keys still reach the focused field.
 */
export function useEscape(active: boolean, onEscape: () => void): void {
  const scope = `escape:${useId()}`;
  useKeyScope(scope, {}, active);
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
