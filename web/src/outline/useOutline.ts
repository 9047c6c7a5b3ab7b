// The window's outline state: the headings of the document shown, which one
// is being read, and a hold that keeps a jumped-to heading current until
// the user scrolls. The editor and the HTML preview feed it.

import { useState, useSyncExternalStore } from "react";
import type { OutlineFeed } from "./outlineHeadings";
import type { OutlineHeading } from "./outlineHeadings";
import { readingIndex } from "./outlineRows";

export interface PreviewOutlineFeed {
  onHeadings(headings: OutlineHeading[]): void;
  onActive(index: number): void;
  onUserScroll(): void;
}

/** What the outline shows; the panel follows it without the window around it rendering again. */
export interface ShownOutline {
  headings: OutlineHeading[];
  reading: number;
}

export interface OutlineState {
  headingsRef: { readonly current: OutlineHeading[] };
  /** For useShownOutline: a feed's report re-renders the panel that reads it, nothing else. */
  subscribe(listener: () => void): () => void;
  shown(): ShownOutline;
  editorFeed: OutlineFeed;
  previewFeed: PreviewOutlineFeed;
  resetOn(key: string): void;
  holdAt(index: number): void;
  releaseHold(): void;
}

/** The plain rules behind the hook, so they can be checked without React. */
export function outlineTracker(publish: (headings: OutlineHeading[], reading: number) => void) {
  let headings: OutlineHeading[] = [];
  let pos: number | null = null;
  let hold: number | null = null;
  let reading = -1;
  let context: string | null = null;
  const emit = (next: number) => {
    reading = next;
    publish(headings, reading);
  };
  const fromPosition = () => emit(hold ?? (pos === null ? -1 : readingIndex(headings, pos)));
  return {
    editorFeed: {
      onHeadings(list: OutlineHeading[]) {
        headings = list;
        fromPosition();
      },
      onReadingPos(p: number) {
        pos = p;
        fromPosition();
      },
      onUserScroll() {
        hold = null;
      },
    } satisfies OutlineFeed,
    previewFeed: {
      onHeadings(list: OutlineHeading[]) {
        headings = list;
        emit(hold ?? Math.min(reading, list.length - 1));
      },
      onActive(index: number) {
        if (hold === null) emit(index);
      },
      onUserScroll() {
        hold = null;
      },
    } satisfies PreviewOutlineFeed,
    holdAt(index: number) {
      hold = index;
      emit(index);
    },
    releaseHold() {
      hold = null;
    },
    resetOn(key: string) {
      if (key === context) return;
      context = key;
      hold = null;
      headings = [];
      pos = null;
      emit(-1);
    },
    headings: () => headings,
  };
}

export function useOutlineState(): OutlineState {
  const [state] = useState<OutlineState>(() => {
    let shown: ShownOutline = { headings: [], reading: -1 };
    const headingsRef = { current: [] as OutlineHeading[] };
    const listeners = new Set<() => void>();
    const tracker = outlineTracker((headings, reading) => {
      headingsRef.current = headings;
      if (shown.headings === headings && shown.reading === reading) return;
      shown = { headings, reading };
      for (const listener of [...listeners]) listener();
    });
    return {
      headingsRef,
      subscribe: (listener) => {
        listeners.add(listener);
        return () => void listeners.delete(listener);
      },
      shown: () => shown,
      editorFeed: tracker.editorFeed,
      previewFeed: tracker.previewFeed,
      resetOn: tracker.resetOn,
      holdAt: tracker.holdAt,
      releaseHold: tracker.releaseHold,
    };
  });
  return state;
}

/** The headings and the heading being read, for the panel that lists them. */
export function useShownOutline(outline: OutlineState): ShownOutline {
  return useSyncExternalStore(outline.subscribe, outline.shown);
}
