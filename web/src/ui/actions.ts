// The window's one action and key registry. Each area contributes actions
// (an id, the keys that ask for it, when it applies, what it does) while it
// is mounted; one capture-phase listener on the window runs the one action a
// key asks for before any editor or field sees the key. A key that two live
// actions of one scope claim is refused (and logged in development builds)
// rather than given to whichever registered first. A modal view (a dialog,
// the picture viewer) claims a scope: while it is the newest claim, only its
// own actions run, so Ctrl+W under a dialog leaves the tabs alone.
//
// Editors keep in their own keymaps only what the editor alone owns (caret
// motion, its own undo, formatting); a key is bound in one place.

import { createContext, useContext, useEffect, useRef } from "react";

/** The scope of the workspace's own actions: live whenever no modal view claims the keys. */
export const WINDOW_SCOPE = "window";

export interface Action {
  /** Unique within its scope: "tabs.close", "file.save". */
  id: string;
  /**
   * Chords, modifiers first: "Mod-s", "Mod-Shift-Tab", "Alt-Shift-f", "F11",
   * "Escape", "+". "Mod" is Ctrl or the Super/Command key. A letter or digit
   * matches the character typed or the physical key, so shortcuts work on
   * layouts whose letters differ; a single symbol ("+", "-") ignores Shift,
   * which some layouts need to type it.
   */
  keys?: readonly string[];
  /** Whether the action applies now; true when left out. */
  when?: (event: KeyboardEvent | null) => boolean;
  run: (event: KeyboardEvent | null) => void;
}

export interface ClaimOptions {
  /**
   * Keys the scope has no action for are kept from the page too (the
   * picture viewer: nothing reaches the note under it). Without it they go on
   * to the focused field, as in a dialog with a text box.
   */
  swallow?: boolean;
  /**
   * Sees the keys the scope has no action for, before the page does (a
   * shortcut recorder takes any chord). Returning true keeps the key from
   * the page.
   */
  take?: (event: KeyboardEvent) => boolean;
  /**
   * Keys the scope has no action for go on to the scope under it, as if the
   * claim were not there: an open menu takes Escape, and Ctrl+S still saves.
   */
  through?: boolean;
}

interface Chord {
  mod: boolean;
  shift: boolean;
  alt: boolean;
  /** Lower-case letter or digit, or the key's name ("Escape", "Tab", "F11", "+"). */
  key: string;
}

export function parseChord(text: string): Chord {
  // "-" and "Mod--" name the minus key itself.
  const minus = text === "-" || text.endsWith("--");
  const parts = (minus ? text.slice(0, -1) : text).split("-");
  const key = minus ? "-" : parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1));
  for (const m of mods) if (m !== "Mod" && m !== "Shift" && m !== "Alt") throw new Error(`Unknown modifier ${m} in ${text}`);
  return { mod: mods.has("Mod"), shift: mods.has("Shift"), alt: mods.has("Alt"), key: key.length === 1 ? key.toLowerCase() : key };
}

type KeyPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

function namesKey(press: KeyPress, key: string): boolean {
  if (/^[a-z0-9]$/.test(key)) {
    if (press.key.toLowerCase() === key) return true;
    return /^\d$/.test(key) ? press.code === `Digit${key}` : press.code === `Key${key.toUpperCase()}`;
  }
  return press.key === key || (key === "Tab" && press.code === "Tab");
}

export function chordMatches(chord: Chord, press: KeyPress): boolean {
  if ((press.ctrlKey || press.metaKey) !== chord.mod || press.altKey !== chord.alt) return false;
  const symbol = chord.key.length === 1 && !/^[a-z0-9]$/.test(chord.key);
  if (!symbol && press.shiftKey !== chord.shift) return false;
  return namesKey(press, chord.key);
}

interface Entry {
  scope: string;
  action: Action;
  chords: Chord[];
}

interface Claim {
  scope: string;
  options: ClaimOptions;
}

export interface ListedAction {
  scope: string;
  id: string;
  keys: readonly string[];
}

/** Where a refused key is reported; the development build prints it. */
export type ConflictReport = (key: string, scope: string, ids: string[]) => void;

export class ActionRegistry {
  private entries: Entry[] = [];
  private claims: Claim[] = [];
  private readonly listening = new Map<object, { count: number; stop: () => void }>();

  constructor(private readonly onConflict: ConflictReport = () => undefined) {}

  /** Adds actions to a scope; the returned function takes exactly these away again. */
  add(scope: string, actions: readonly Action[]): () => void {
    const added = actions.map((action) => ({ scope, action, chords: (action.keys ?? []).map(parseChord) }));
    this.entries.push(...added);
    return () => {
      this.entries = this.entries.filter((e) => !added.includes(e));
    };
  }

  /** Makes `scope` the one whose keys run, until the returned function is called. */
  claim(scope: string, options: ClaimOptions = {}): () => void {
    const claim = { scope, options };
    this.claims.push(claim);
    return () => {
      this.claims = this.claims.filter((c) => c !== claim);
    };
  }

  /** The scope keys go to now: the newest claim's, else the window's. */
  activeScope(): string {
    return this.claims[this.claims.length - 1]?.scope ?? WINDOW_SCOPE;
  }

  private live(entry: Entry, event: KeyboardEvent | null): boolean {
    try {
      return entry.action.when ? entry.action.when(event) : true;
    } catch {
      return false;
    }
  }

  /** The live actions of `scope` that `event` asks for. */
  private matching(event: KeyboardEvent, scope: string): Entry[] {
    return this.entries.filter((e) => e.scope === scope && e.chords.some((c) => chordMatches(c, event)) && this.live(e, event));
  }

  /**
   * The window's keydown, in the capture phase: runs the one live action the
   * key asks for and keeps the key from everything else. Two live actions
   * for one key run neither.
   */
  dispatch(event: KeyboardEvent): void {
    if (event.defaultPrevented) return;
    for (let i = this.claims.length - 1; i >= -1; i--) {
      const claim = i >= 0 ? this.claims[i] : undefined;
      const scope = claim?.scope ?? WINDOW_SCOPE;
      const found = this.matching(event, scope);
      if (found.length === 1) {
        event.preventDefault();
        event.stopImmediatePropagation();
        found[0].action.run(event);
        return;
      }
      if (found.length > 1) {
        event.preventDefault();
        event.stopImmediatePropagation();
        this.onConflict(event.key, scope, found.map((e) => e.action.id));
        return;
      }
      if (claim?.options.take?.(event) || claim?.options.swallow) {
        event.preventDefault();
        event.stopImmediatePropagation();
        return;
      }
      if (!claim?.options.through) return;
    }
  }

  /** Runs an action by its id (a button, the status bar), in the active scope or the window's; false when none applies. */
  run(id: string): boolean {
    const scope = this.activeScope();
    const entry =
      this.entries.find((e) => e.scope === scope && e.action.id === id && this.live(e, null)) ??
      this.entries.find((e) => e.scope === WINDOW_SCOPE && e.action.id === id && this.live(e, null));
    if (!entry) return false;
    entry.action.run(null);
    return true;
  }

  /** Every action with its keys, for the tests that hold the table of keys. */
  list(): ListedAction[] {
    return this.entries.map((e) => ({ scope: e.scope, id: e.action.id, keys: e.action.keys ?? [] }));
  }

  /**
   * Keys that two actions of one scope claim and that both apply to now,
   * each as "scope: key -> id, id". Empty in every state of a sound window.
   */
  conflicts(): string[] {
    const out: string[] = [];
    const scopes = new Set(this.entries.map((e) => e.scope));
    for (const scope of scopes) {
      const byKey = new Map<string, string[]>();
      for (const e of this.entries) {
        if (e.scope !== scope || !this.live(e, null)) continue;
        for (const key of e.action.keys ?? []) byKey.set(key, [...(byKey.get(key) ?? []), e.action.id]);
      }
      for (const [key, ids] of byKey) if (ids.length > 1) out.push(`${scope}: ${key} -> ${ids.join(", ")}`);
    }
    return out;
  }

  /**
   * Listens on `target` (the window) until the returned function is called.
   * Attaching twice to one target listens once, so a key is never run twice.
   */
  attach(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
    let entry = this.listening.get(target);
    if (!entry) {
      const onKey = (e: KeyboardEvent) => this.dispatch(e);
      target.addEventListener("keydown", onKey, true);
      entry = { count: 0, stop: () => target.removeEventListener("keydown", onKey, true) };
      this.listening.set(target, entry);
    }
    entry.count++;
    let attached = true;
    return () => {
      if (!attached) return;
      attached = false;
      if (--entry.count === 0) {
        entry.stop();
        this.listening.delete(target);
      }
    };
  }
}

/** A registry that reports refused keys on the console of a development build. */
export function createActionRegistry(): ActionRegistry {
  return new ActionRegistry((key, scope, ids) => {
    if (import.meta.env?.DEV) console.warn(`Key ${key} in ${scope} matches ${ids.join(" and ")}; none of them ran`);
  });
}

export const ActionsContext = createContext<ActionRegistry | null>(null);

export function useActionRegistry(): ActionRegistry {
  const registry = useContext(ActionsContext);
  if (!registry) throw new Error("No action registry above this component");
  return registry;
}

/**
 * Contributes `actions` to `scope` while the component is mounted. The
 * actions read the newest props through a ref, so they are added once and
 * not re-added on every render.
 */
export function useActions(scope: string, actions: readonly Action[]): void {
  const registry = useContext(ActionsContext);
  const latest = useRef(actions);
  latest.current = actions;
  const ids = actions.map((a) => `${a.id}:${(a.keys ?? []).join(",")}`).join("|");
  useEffect(() => {
    if (!registry) return;
    const stable = latest.current.map(
      (a, i): Action => ({
        id: a.id,
        keys: a.keys,
        when: a.when ? (e) => latest.current[i]?.when?.(e) ?? false : undefined,
        run: (e) => latest.current[i]?.run(e),
      }),
    );
    return registry.add(scope, stable);
  }, [registry, scope, ids]);
}

/**
 * Claims `scope` for the keys while the component is mounted and `active`
 * holds (a modal view, a recorder while it listens).
 */
export function useKeyScope(scope: string, options: ClaimOptions = {}, active = true): void {
  const registry = useContext(ActionsContext);
  const swallow = !!options.swallow;
  const through = !!options.through;
  const take = useRef(options.take);
  take.current = options.take;
  const takes = !!options.take;
  useEffect(() => {
    if (!registry || !active) return;
    return registry.claim(scope, { swallow, through, take: takes ? (e) => take.current?.(e) ?? false : undefined });
  }, [registry, scope, swallow, through, takes, active]);
}
