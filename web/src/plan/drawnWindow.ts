// Which rows and day columns of a large plan are drawn. The window moves in
// steps as the panes scroll, so most scroll events fall inside what is
// already drawn and render nothing; a slack on each side is drawn once the
// first frame is painted.

import { HEADER_HEIGHT, ROW_HEIGHT } from "./ganttGeometry";

/** Rows drawn beyond the screen on each side. */
export const ROW_SLACK = 16;
/** The drawn rows move in steps of this many rows. */
export const ROW_STEP = 8;
/** The drawn day columns move in steps of this many pixels, with a step's slack on each side. */
export const COL_STEP = 512;
/** Where today stands when the chart scrolls to it: this share of the pane's width from its left edge. */
const TODAY_AT = 0.35;

/** The first row of the step a pane scrolled to `scrollTop` shows. */
export function rowStep(scrollTop: number): number {
  return Math.floor(scrollTop / ROW_HEIGHT / ROW_STEP) * ROW_STEP;
}

/** The first pixel of the step a pane scrolled to `scrollLeft` shows. */
export function colStep(scrollLeft: number): number {
  return Math.floor(scrollLeft / COL_STEP) * COL_STEP;
}

/** Rows [from, to) drawn from the step at `rowStart` in a pane `paneHeight` high. */
export function drawnRows(rowStart: number, paneHeight: number, slack: boolean): readonly [number, number] {
  const inView = Math.ceil(Math.max(0, paneHeight - HEADER_HEIGHT) / ROW_HEIGHT);
  return [Math.max(0, rowStart - (slack ? ROW_SLACK : 0)), rowStart + inView + (slack ? ROW_STEP + ROW_SLACK : 0)];
}

/** Pixels [from, to) whose days are drawn from the step at `colStart` in a pane `paneWidth` wide. */
export function drawnCols(colStart: number, paneWidth: number, slack: boolean): readonly [number, number] {
  return [Math.max(0, colStart - (slack ? COL_STEP : 0)), colStart + paneWidth + (slack ? 2 : 1) * COL_STEP];
}

/** The chart's scroll position that shows today at `todayX` in a pane `paneWidth` wide. */
export function todayScrollLeft(todayX: number, paneWidth: number): number {
  return Math.max(0, todayX - TODAY_AT * paneWidth);
}

/** The scroll position that brings `row` into a pane `paneHeight` high (its header included), moving as little as it can. */
export function scrollTopShowing(row: number, scrollTop: number, paneHeight: number): number {
  const top = row * ROW_HEIGHT;
  const visible = paneHeight - HEADER_HEIGHT;
  if (top < scrollTop) return top;
  if (top + ROW_HEIGHT > scrollTop + visible) return top + ROW_HEIGHT - visible;
  return scrollTop;
}
