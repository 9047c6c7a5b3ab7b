// The HTML preview's plain rules: which tabs have one, the zoom steps, and
// what the page accepts from the preview frame (whose document is the file's
// own, so every message is checked before anything is believed).

import { HTML_ZOOM_STEPS } from "../prefs/settingKeys";
import type { OutlineHeading } from "../outline/outlineHeadings";

export type HtmlView = "source" | "preview" | "split";

export const HTML_UPDATE_DELAY_MS = 300;
export const MAX_HEADINGS = 5000;
export const MAX_HEADING_TEXT = 500;

/** An HTML file by its extension, in any letter case. */
export function isHtmlFile(name: string | null | undefined): boolean {
  return !!name && /\.html?$/i.test(name);
}

/** The tab's view; anything unknown (or nothing) shows the preview. */
export function htmlViewOf(value: string | undefined): HtmlView {
  return value === "source" || value === "split" ? value : "preview";
}

/** One zoom step in `dir` (1 in, -1 out) or back to 100 % (0). */
export function stepZoom(current: number, dir: number): number {
  if (dir === 0) return 1;
  const steps = HTML_ZOOM_STEPS as readonly number[];
  let at = steps.indexOf(current);
  if (at < 0) at = steps.indexOf(1);
  const next = Math.min(steps.length - 1, Math.max(0, at + dir));
  return steps[next];
}

/** "125%" for 1.25. */
export function zoomPercent(zoom: number): number {
  return Math.round(zoom * 100);
}

/** A zoom gesture's direction, or null for anything else. */
export function gestureDir(data: unknown): -1 | 0 | 1 | null {
  const dir = isObject(data) ? data.dir : undefined;
  return dir === 1 || dir === -1 || dir === 0 ? dir : null;
}

/**
 * The headings of a "velmor-outline" message: its first 5000 entries, each
 * with an integer level 1..6 and a text cut to 500 characters; null (the
 * whole message dropped) when the list is missing or any read entry is bad.
 */
export function headingsOf(data: unknown): OutlineHeading[] | null {
  if (!isObject(data) || !Array.isArray(data.headings)) return null;
  const read = data.headings.slice(0, MAX_HEADINGS);
  const out: OutlineHeading[] = [];
  for (const entry of read) {
    if (!isObject(entry)) return null;
    const { level, text } = entry;
    if (typeof level !== "number" || !Number.isInteger(level) || level < 1 || level > 6) return null;
    if (typeof text !== "string") return null;
    out.push({ level, text: text.slice(0, MAX_HEADING_TEXT) });
  }
  return out;
}

/** The active heading's index of a "velmor-outline-active" message, or null. */
export function activeIndexOf(data: unknown): number | null {
  const index = isObject(data) ? data.index : undefined;
  return typeof index === "number" && Number.isInteger(index) && index >= -1 && index < MAX_HEADINGS ? index : null;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
