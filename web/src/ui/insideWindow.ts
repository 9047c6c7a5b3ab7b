// Popovers and menus open below their button, which may sit near the
// window's edge: once drawn, they are moved back so all of them shows.

import { useCallback } from "react";

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Keeps this much room between a moved popover and the window's edge. */
export const WINDOW_MARGIN = 8;

/**
 * How far to move `box` so it lies inside a window of `width` × `height`.
 * One larger than the window keeps its left or top edge in sight, where its
 * content begins.
 */
export function nudgeInside(box: Box, width: number, height: number, margin = WINDOW_MARGIN): { x: number; y: number } {
  const along = (start: number, end: number, size: number) => {
    let d = 0;
    if (end > size - margin) d = size - margin - end;
    if (start + d < margin) d = margin - start;
    return d;
  };
  return { x: along(box.left, box.right, width), y: along(box.top, box.bottom, height) };
}

/** A ref for a popover that moves it inside the window when it first shows. */
export function useInsideWindow<T extends HTMLElement>(): (el: T | null) => void {
  return useCallback((el: T | null) => {
    if (!el) return;
    el.style.translate = "";
    const { x, y } = nudgeInside(el.getBoundingClientRect(), window.innerWidth, window.innerHeight);
    if (x || y) el.style.translate = `${x}px ${y}px`;
  }, []);
}
