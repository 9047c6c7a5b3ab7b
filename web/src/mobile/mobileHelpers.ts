// Small rules of the phone layout, as plain functions: kinds and names of
// listed files, date labels, new-file names, the light or dark look.

import type { MobileEntry } from "../platform/commands";
import { readSetting, writeSetting } from "../prefs/settingKeys";

export type FileKind = "plan" | "note" | "file";
export type ListIcon = "plan" | "note" | "code" | "file";

export function fileKind(entry: Pick<MobileEntry, "name" | "isPlan">): FileKind {
  if (entry.isPlan) return "plan";
  return /\.(md|markdown|txt)$/i.test(entry.name) ? "note" : "file";
}

const CODE = /\.(js|ts|tsx|jsx|json|py|rs|go|css|htm|html|yml|yaml|sh|toml|xml)$/i;

export function listIcon(entry: Pick<MobileEntry, "name" | "isPlan">): ListIcon {
  if (entry.isPlan) return "plan";
  if (/\.md$/i.test(entry.name)) return "note";
  return CODE.test(entry.name) ? "code" : "file";
}

/** The name as listed: without a final ".md" or ".markdown". */
export function shownName(name: string): string {
  return name.replace(/\.(md|markdown)$/i, "");
}

/**
 * The listing after the note at `path` was saved: its time and plan flag as
 * they are now, and its place among the others as the core orders a listing
 * (folders first, then the newest first). Null when the listing does not hold
 * it, so the caller lists the folder again.
 */
export function withSavedNote(entries: readonly MobileEntry[], path: string, mtimeMs: number, isPlan: boolean): MobileEntry[] | null {
  const at = entries.findIndex((e) => e.path === path && !e.isDir);
  if (at < 0) return null;
  const saved = { ...entries[at], mtimeMs, isPlan };
  const rest = entries.filter((_, i) => i !== at);
  // Before the first file it is newer than; among equal times it stays after them, as a stable sort leaves it.
  let to = rest.findIndex((e) => !e.isDir && e.mtimeMs < mtimeMs);
  if (to < 0) to = rest.length;
  rest.splice(to, 0, saved);
  return rest;
}

const two = (n: number) => String(n).padStart(2, "0");

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "Today, HH:MM", "Yesterday", "3 Mar" or "3 Mar 2025"; "" for no time. */
export function dateLabel(ms: number, now: Date = new Date()): string {
  if (!Number.isFinite(ms) || ms <= 0) return "";
  const d = new Date(ms);
  if (sameDay(d, now)) return `Today, ${two(d.getHours())}:${two(d.getMinutes())}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return "Yesterday";
  const month = d.toLocaleString("en-GB", { month: "short" });
  return d.getFullYear() === now.getFullYear() ? `${d.getDate()} ${month}` : `${d.getDate()} ${month} ${d.getFullYear()}`;
}

/** "note-20261217-091502" for a new note made at that local time. */
export function stampedName(prefix: string, at: Date = new Date()): string {
  const date = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  return `${prefix}-${date}-${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
}

/** The name without its last extension; "" for none left. */
export function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// ---------------------------------------------------------------------------
// The look.

export type Look = "auto" | "light" | "dark";

export function readLook(): Look {
  try {
    return readSetting("mobileAppearance");
  } catch {
    return "auto";
  }
}

export function saveLook(look: Look): void {
  try {
    writeSetting("mobileAppearance", look);
  } catch {
    // the look still applies for this page
  }
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemIsDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function resolveLook(look: Look): "light" | "dark" {
  if (look === "auto") return systemIsDark() ? "dark" : "light";
  return look;
}

export function applyLook(look: Look): void {
  document.documentElement.dataset.theme = resolveLook(look) === "dark" ? "mobile-dark" : "mobile-light";
}

/** While the saved look is "auto", a change of the system's scheme applies at once. Returns the stop. */
export function followSystemLook(): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const onChange = () => {
    const look = readLook();
    if (look === "auto") applyLook(look);
  };
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

export function applyFontStack(stack: string): void {
  document.documentElement.dataset.fontStack = stack === "noto" || stack === "inter" ? stack : "system";
}

/** The extension Save As keeps: the current one in lower case, "md" when there is none. */
export function saveAsExtension(path: string | null): string {
  const name = path ? path.slice(path.lastIndexOf("/") + 1) : "";
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : "md";
}

// ---------------------------------------------------------------------------
// Fonts.

/**
 * The first candidate the machine has, by family name, ignoring case; null
 * when it has none of them or its list is unknown (empty). The machine's own
 * list is asked, not a measured sample: the font configuration stands a
 * look-alike in for a missing family, and its widths would pass it as there.
 */
export function firstInstalledFont(candidates: readonly string[], installed: readonly string[]): string | null {
  const have = new Set(installed.map((f) => f.toLowerCase()));
  return candidates.find((c) => have.has(c.toLowerCase())) ?? null;
}
