// Shortcut texts as the global-shortcut service takes them ("Control+Alt+N",
// "CommandOrControl+Alt+L") and as the settings show them.

const MODIFIER_KEYS = new Set(["Control", "Meta", "Alt", "Shift", "OS"]);

const KEY_NAMES: Record<string, string> = {
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  " ": "Space",
  Spacebar: "Space",
};

export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/**
 * The shortcut a key press makes, or null for a press that makes none: no
 * modifier held (a bare letter would take the key from every other program),
 * or the key itself a modifier (the user is still building the combination).
 */
export function shortcutFromKeyEvent(e: ShortcutKeyEvent): string | null {
  const mods: string[] = [];
  if (e.ctrlKey) mods.push("Control");
  if (e.metaKey) mods.push("Super");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  if (!mods.length || !e.key || MODIFIER_KEYS.has(e.key) || e.key === "Dead" || e.key === "Unidentified") return null;
  const key = KEY_NAMES[e.key] ?? ([...e.key].length === 1 ? e.key.toUpperCase() : e.key);
  return [...mods, key].join("+");
}

/** The shortcut as a label: "Ctrl + Alt + N" here, "Cmd + Alt + N" on a Mac. */
export function formatShortcut(shortcut: string, mac: boolean): string {
  return shortcut
    .split("+")
    .map((part) => {
      if (part === "CommandOrControl") return mac ? "Cmd" : "Ctrl";
      if (part === "Control") return "Ctrl";
      if (part === "Super") return mac ? "Cmd" : "Win";
      return part;
    })
    .join(" + ");
}
