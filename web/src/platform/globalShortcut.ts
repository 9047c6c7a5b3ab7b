// Key combinations that reach the program while another one has the focus
// ("CommandOrControl+Alt+N"). Registering fails with the reason where the
// desktop offers no such thing, or another program holds the combination.

import { invoke, listen, type UnlistenFn } from "./core";

export const GLOBAL_SHORTCUT_EVENT = "velmor://global-shortcut";

export interface ShortcutEvent {
  shortcut: string;
  state: "Pressed" | "Released";
}

type ShortcutHandler = (event: ShortcutEvent) => void;

// Handlers by the shortcut's text as the page registered it; the host sends
// that same text back.
const handlers = new Map<string, ShortcutHandler>();
let listening: Promise<UnlistenFn> | null = null;

function listOf(shortcuts: string | string[]): string[] {
  return Array.isArray(shortcuts) ? shortcuts : [shortcuts];
}

export async function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  if (!listening) {
    listening = listen<ShortcutEvent>(GLOBAL_SHORTCUT_EVENT, (e) => handlers.get(e.payload.shortcut)?.(e.payload));
  }
  await listening;
  const list = listOf(shortcuts);
  await invoke("plugin:global-shortcut|register", { shortcuts: list });
  for (const s of list) handlers.set(s, handler);
}

export async function unregister(shortcuts: string | string[]): Promise<void> {
  const list = listOf(shortcuts);
  await invoke("plugin:global-shortcut|unregister", { shortcuts: list });
  for (const s of list) handlers.delete(s);
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>("plugin:global-shortcut|is_registered", { shortcut });
}
