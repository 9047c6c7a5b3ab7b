// The status bar along the bottom of the window: the status message, the
// active document's path, the backup chip, the word count, the font and
// theme cycles, the outline toggle and the editing-mode switch.

import { useEffect, useState, type ReactNode } from "react";
import type { EditingMode as EditorMode } from "../tabs/workspaceStore";
import type { FontStack, ThemeName } from "../prefs/settingKeys";
import { countWords } from "./wordCount";

export const FONT_ORDER: readonly FontStack[] = ["system", "inter", "noto"];
export const THEME_ORDER: readonly ThemeName[] = ["clean", "warm", "nord", "solarized"];
const FONT_LABELS: Record<FontStack, string> = { system: "System", inter: "Inter", noto: "Noto" };
const THEME_LABELS: Record<ThemeName, string> = { clean: "Clean", warm: "Warm", nord: "Nord", solarized: "Solar" };
const MODES: readonly [EditorMode, string][] = [
  ["live", "Live"],
  ["source", "Source"],
  ["reading", "Reading"],
];

export const WORD_COUNT_DELAY_MS = 300;

/** The next entry after `current`, wrapping; the first for an unknown one. */
export function cycle<T>(order: readonly T[], current: T): T {
  return order[(order.indexOf(current) + 1) % order.length];
}

/** The path shown for the active tab: its path, "Untitled buffer" without one, nothing without a tab. */
export function statusPath(tab: { path: string | null } | null): string {
  if (!tab) return "";
  return tab.path ?? "Untitled buffer";
}

/** "1 word", "0 words", "1,204 words". */
export function wordCountLabel(n: number): string {
  return `${n.toLocaleString()} ${n === 1 ? "word" : "words"}`;
}

const WORD_COUNTS_KEPT = 64;

/** A text to count and where it comes from: read now, and told of every change. */
export interface CountedSource {
  read(): { id: string | null; text: string };
  subscribe(listener: () => void): () => void;
}

/**
 * The words of the active text: counted as soon as another document shows
 * (in the task after its first frame, so a large note's count never holds
 * up the switch), and 300 ms after the last change of its text while
 * typing. A document shown again with the text it was counted with takes
 * its count from memory. The source is followed outside React, so a key
 * typed re-renders nothing here; only a new count does.
 */
export function useWordCount(source: CountedSource): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    const counted = new Map<string | null, { text: string; count: number }>();
    const slices: SliceCounts = { counts: new Map() };
    let shown: { id: string | null | undefined; text: string | undefined } = { id: undefined, text: undefined };
    let stop: (() => void) | null = null;
    const follow = () => {
      const { id, text } = source.read();
      if (id === shown.id && text === shown.text) return;
      const switched = id !== shown.id;
      shown = { id, text };
      stop?.();
      stop = null;
      const known = counted.get(id);
      if (known && known.text === text) {
        setCount(known.count);
        return;
      }
      stop = countWordsInSlices(text, switched ? 0 : WORD_COUNT_DELAY_MS, (n) => {
        counted.delete(id);
        counted.set(id, { text, count: n });
        if (counted.size > WORD_COUNTS_KEPT) counted.delete(counted.keys().next().value as string | null);
        setCount(n);
      }, slices);
    };
    follow();
    const unsubscribe = source.subscribe(follow);
    return () => {
      unsubscribe();
      stop?.();
    };
  }, [source]);
  return count;
}

/** Text counted in one task; a longer text is counted a slice per task, so no frame waits for it. */
export const WORD_SLICE_CHARS = 8 * 1024;

/**
 * The end of the slice starting at `from`: a line end at least `size`
 * characters on (in a very long line, a space), and never inside a fenced
 * block (code is not counted, and a fence cut in two would be counted as
 * prose).
 */
export function sliceEnd(text: string, from: number, size = WORD_SLICE_CHARS): number {
  if (from + size >= text.length) return text.length;
  let end = text.indexOf("\n", from + size);
  if (end < 0 || end > from + 4 * size) {
    // One very long line: cut at a space, else anywhere but inside a character.
    const space = text.lastIndexOf(" ", from + size);
    let cut = space > from ? space : from + size;
    const unit = text.charCodeAt(cut);
    if (unit >= 0xdc00 && unit <= 0xdfff) cut++;
    // The slice ends before `cut` (below, a slice ends after `end`).
    end = cut - 1;
  }
  let fences = 0;
  for (let at = text.indexOf("```", from); at >= 0 && at < end; at = text.indexOf("```", at + 3)) fences++;
  if (fences % 2 === 1) {
    const close = text.indexOf("```", end);
    if (close < 0) return text.length;
    end = text.indexOf("\n", close + 3);
    if (end < 0) return text.length;
  }
  return end + 1;
}

/** The counts of the slices of the text last counted: a recount after an edit counts again only the slices the edit changed. */
export interface SliceCounts {
  counts: Map<string, number>;
}

// A task of slices already counted stops after this long, so a long note found unchanged still leaves the frames alone.
const KNOWN_SLICES_MS = 4;

/**
 * Counts the words of `text` after `delayMs`, a slice at a time with a task
 * between slices (slices known from `known` go several to a task), and calls
 * `done` with the total. Returns the function that stops the count.
 */
export function countWordsInSlices(text: string, delayMs: number, done: (count: number) => void, known: SliceCounts = { counts: new Map() }): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let total = 0;
  const counts = new Map<string, number>();
  const step = (start: number) => {
    const began = performance.now();
    for (let from = start; ; ) {
      const end = sliceEnd(text, from);
      const slice = from === 0 && end === text.length ? text : text.slice(from, end);
      const before = known.counts.get(slice);
      const n = before ?? countWords(slice);
      counts.set(slice, n);
      total += n;
      if (end >= text.length) {
        known.counts = counts;
        done(total);
        return;
      }
      from = end;
      if (before === undefined || performance.now() - began > KNOWN_SLICES_MS) {
        timer = setTimeout(() => step(from), 0);
        return;
      }
    }
  };
  timer = setTimeout(() => step(0), delayMs);
  return () => clearTimeout(timer);
}

export interface OutlineToggle {
  pressed: boolean;
  /** Null while the document has an outline; otherwise why not. */
  unavailable: string | null;
  onToggle(): void;
}

export interface StatusBarProps {
  message: string;
  path: string;
  backupChip: ReactNode;
  words: number;
  fontStack: FontStack;
  theme: ThemeName;
  onCycleFont(): void;
  onCycleTheme(): void;
  /** Absent: no button (no tab active and no knowledge-base panel). */
  outline: OutlineToggle | null;
  /** Absent: no switch (the active document is not Markdown). */
  mode: EditorMode | null;
  onMode(mode: EditorMode): void;
}

export function StatusBar(p: StatusBarProps) {
  return (
    <footer className="statusbar">
      <span className="status-message" data-testid="status">
        {p.message}
      </span>
      {/* Cut from the left, so the file's name stays in sight; the path itself reads left to right. */}
      <span className="status-path" title={p.path || undefined}>
        <span dir="ltr">{p.path}</span>
      </span>
      {p.backupChip}
      <span className="status-meta">{wordCountLabel(p.words)}</span>
      <button type="button" className="status-font-toggle" title="Cycle font (System → Inter → Noto)" aria-label="Cycle font stack" onMouseDown={(e) => e.preventDefault()} onClick={p.onCycleFont}>
        {FONT_LABELS[p.fontStack]}
      </button>
      <button
        type="button"
        className="status-font-toggle status-theme-toggle"
        title="Cycle theme (Clean → Warm → Nord → Solarized)"
        aria-label="Cycle color theme"
        onMouseDown={(e) => e.preventDefault()}
        onClick={p.onCycleTheme}
      >
        <span className={`status-theme-dot status-theme-dot-${p.theme}`} aria-hidden="true" />
        {THEME_LABELS[p.theme]}
      </button>
      {p.outline && (
        <button
          type="button"
          className="status-font-toggle status-outline-toggle"
          aria-pressed={p.outline.pressed}
          aria-keyshortcuts="Control+Shift+I Meta+Shift+I"
          disabled={p.outline.unavailable !== null}
          title={p.outline.unavailable ?? (p.outline.pressed ? "Hide outline (Ctrl+Shift+I)" : "Show outline (Ctrl+Shift+I)")}
          onMouseDown={(e) => e.preventDefault()}
          onClick={p.outline.onToggle}
        >
          <svg className="icon" width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
            <path d="M9 6l11 0" />
            <path d="M9 12l11 0" />
            <path d="M9 18l11 0" />
            <path d="M5 6l0 .01" />
            <path d="M5 12l0 .01" />
            <path d="M5 18l0 .01" />
          </svg>
          Outline
        </button>
      )}
      {p.mode && (
        <div className="segmented" role="group" aria-label="Editor mode">
          {MODES.map(([mode, label]) => (
            <button key={mode} type="button" className={mode === p.mode ? "active" : undefined} aria-pressed={mode === p.mode} onMouseDown={(e) => e.preventDefault()} onClick={() => p.onMode(mode)}>
              {label}
            </button>
          ))}
        </div>
      )}
    </footer>
  );
}
