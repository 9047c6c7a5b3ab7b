// Actions the window's keys and status bar name but other feature areas
// carry out (the outline panel, the generators, the beautifier, the plan
// view's history, table-cell formatting, the picture viewer). The root owns
// one registry; an area registers its handler (and the facts the keyboard
// map asks about, such as "is a floating outline open") when it mounts, and
// removes them when it goes. A name with no handler does nothing.

import { createContext, useContext, useEffect } from "react";

export type PluggedAction =
  | "toggleOutline"
  | "closeFloatingOutline"
  | "generateToken"
  | "beautify"
  | "tableCellBold"
  | "tableCellItalic"
  | "planUndo"
  | "planRedo";

export type PluggedFact = "floatingOutlineOpen" | "diagramViewerOpen" | "outlineOpen" | "planShown";

export interface ActionRegistry {
  /** Installs the handler for `name`; the returned function removes it (and only it). */
  register(name: PluggedAction, handler: () => void): () => void;
  /** Runs the handler; false when none is installed. */
  run(name: PluggedAction): boolean;
  provide(name: PluggedFact, read: () => boolean): () => void;
  /** The fact as its provider reads it now; false without one. */
  fact(name: PluggedFact): boolean;
}

export function createActionRegistry(): ActionRegistry {
  const handlers = new Map<PluggedAction, () => void>();
  const facts = new Map<PluggedFact, () => boolean>();
  const install = <K, V>(map: Map<K, V>, key: K, value: V) => {
    map.set(key, value);
    return () => {
      if (map.get(key) === value) map.delete(key);
    };
  };
  return {
    register: (name, handler) => install(handlers, name, handler),
    run(name) {
      const handler = handlers.get(name);
      if (!handler) return false;
      handler();
      return true;
    },
    provide: (name, read) => install(facts, name, read),
    fact(name) {
      try {
        return facts.get(name)?.() ?? false;
      } catch {
        return false;
      }
    },
  };
}

export const ActionRegistryContext = createContext<ActionRegistry | null>(null);

/** Registers `handler` under `name` for as long as the calling component is mounted. */
export function useAppAction(name: PluggedAction, handler: () => void): void {
  const registry = useContext(ActionRegistryContext);
  useEffect(() => registry?.register(name, handler), [registry, name, handler]);
}
