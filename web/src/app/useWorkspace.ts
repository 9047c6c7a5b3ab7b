// The window's own switches: focus mode, full screen (as the window reports
// it), the drop overlay, and the font and theme cycles, which are kept in
// the settings and applied to the page at once.

import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopRuntime } from "../platform/core";
import { applyFontStack, applyTheme } from "../ui/theme";
import { readSetting, writeSetting, type FontStack, type TabLayout, type ThemeName } from "../prefs/settingKeys";
import { cycle, FONT_ORDER, THEME_ORDER } from "./StatusBar";

export interface Workspace {
  focusMode: boolean;
  setFocusMode(next: boolean | ((on: boolean) => boolean)): void;
  fullscreen: boolean;
  toggleFullscreen(): Promise<void>;
  dropOverlay: boolean;
  setDropOverlay(on: boolean): void;
  fontStack: FontStack;
  cycleFont(): void;
  theme: ThemeName;
  cycleTheme(): void;
  /** The settings dialog's choices: stored and applied at once, like the cycles. */
  setFontStack(next: FontStack): void;
  setTheme(next: ThemeName): void;
  /** Tabs in one scrolling row, or wrapped over several. */
  tabLayout: TabLayout;
  toggleTabLayout(): void;
}

export function useWorkspace(): Workspace {
  const [focusMode, setFocusMode] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [dropOverlay, setDropOverlay] = useState(false);
  const [fontStack, setFontStack] = useState(() => readSetting("fontStack"));
  const [theme, setTheme] = useState(() => readSetting("theme"));
  const [tabLayout, setTabLayout] = useState(() => readSetting("uiTabLayout"));
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    applyTheme(readSetting("theme"));
    applyFontStack(readSetting("fontStack"));
    return () => {
      alive.current = false;
    };
  }, []);

  /** The window's own word: a window manager may refuse or leave full screen by itself. */
  const syncFullscreen = useCallback(async () => {
    if (!isDesktopRuntime()) return;
    try {
      const { getCurrentWindow } = await import("../platform/window");
      const on = await getCurrentWindow().isFullscreen();
      if (alive.current) setFullscreen(on);
    } catch {
      // The window cannot say: the class stays as it was.
    }
  }, []);

  const toggleFullscreen = useCallback(async () => {
    if (!isDesktopRuntime()) return;
    try {
      const { getCurrentWindow } = await import("../platform/window");
      const win = getCurrentWindow();
      await win.setFullscreen(!(await win.isFullscreen()));
    } catch {
      // A refused request changes nothing and says nothing.
    }
    await syncFullscreen();
  }, [syncFullscreen]);

  // Full screen entered or left another way (the window manager's own keys) shows as a new size.
  useEffect(() => {
    const onResize = () => void syncFullscreen();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [syncFullscreen]);

  const cycleFont = useCallback(() => {
    setFontStack((current) => {
      const next = cycle(FONT_ORDER, current);
      writeSetting("fontStack", next);
      applyFontStack(next);
      return next;
    });
  }, []);

  const cycleTheme = useCallback(() => {
    setTheme((current) => {
      const next = cycle(THEME_ORDER, current);
      writeSetting("theme", next);
      applyTheme(next);
      return next;
    });
  }, []);

  const chooseFont = useCallback((next: FontStack) => {
    setFontStack(next);
    writeSetting("fontStack", next);
    applyFontStack(next);
  }, []);

  const chooseTheme = useCallback((next: ThemeName) => {
    setTheme(next);
    writeSetting("theme", next);
    applyTheme(next);
  }, []);

  const toggleTabLayout = useCallback(() => {
    setTabLayout((current) => {
      const next = current === "multi" ? "single" : "multi";
      writeSetting("uiTabLayout", next);
      return next;
    });
  }, []);

  return {
    tabLayout,
    toggleTabLayout,
    focusMode,
    setFocusMode,
    fullscreen,
    toggleFullscreen,
    dropOverlay,
    setDropOverlay,
    fontStack,
    cycleFont,
    theme,
    cycleTheme,
    setFontStack: chooseFont,
    setTheme: chooseTheme,
  };
}
