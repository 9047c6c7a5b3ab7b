import type { FontStack, ThemeName } from "../prefs/settingKeys";

/** "warm" is the base look of the style sheet, so it is the absence of the attribute. */
export function applyTheme(theme: ThemeName, root: HTMLElement = document.documentElement): void {
  if (theme === "warm") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}

export function applyFontStack(stack: FontStack, root: HTMLElement = document.documentElement): void {
  root.setAttribute("data-font-stack", stack);
}
