// The knowledge-base settings: its folder and the global shortcut that
// captures the clipboard into it.

import { settingsStore } from "../prefs/settingsStore";
import { isInsideFolder } from "../base/paths";

export const DEFAULT_KB_HOTKEY = "CommandOrControl+Alt+K";

export interface KbSettings {
  root: string;
  hotkey: string;
  hotkeyEnabled: boolean;
}

export function loadKbSettings(): KbSettings {
  return {
    root: settingsStore.getString("kb.root", ""),
    hotkey: settingsStore.getString("kb.hotkey", "") || DEFAULT_KB_HOTKEY,
    hotkeyEnabled: settingsStore.getBool("kb.hotkeyEnabled", true),
  };
}

export function saveKbSettings(s: KbSettings): void {
  settingsStore.setString("kb.root", s.root);
  settingsStore.setString("kb.hotkey", s.hotkey);
  settingsStore.setBool("kb.hotkeyEnabled", s.hotkeyEnabled);
}

/** Whether `path` is `folder` or lies inside it; paths compare exactly here. */
export function isPathInside(path: string, folder: string): boolean {
  if (!path || !folder) return false;
  return isInsideFolder(path, folder);
}
