// The window's outline state: the headings of the document shown, which one
// is being read, and a hold that keeps a jumped-to heading current until
// the user scrolls. The editor and the HTML preview feed it.

import { useMemo, useRef, useState } from "react";
import type { OutlineFeed } from "./outlineHeadings";
import type { OutlineHeading } from "./outlineHeadings";
import { readingIndex } from "./outlineRows";

export interface PreviewOutlineFeed {
  onHeadings(headings: OutlineHeading[]): void;
  onActive(index: number): void;
  onUserScroll(): void;
}

export interface OutlineState {
  headings: OutlineHeading[];
  headingsRef: { readonly current: OutlineHeading[] };
  reading: number;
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
  const [shown, setShown] = useState<{ headings: OutlineHeading[]; reading: number }>({ headings: [], reading: -1 });
  const headingsRef = useRef<OutlineHeading[]>([]);
  const tracker = useMemo(
    () =>
      outlineTracker((headings, reading) => {
        headingsRef.current = headings;
        setShown((s) => (s.headings === headings && s.reading === reading ? s : { headings, reading }));
      }),
    [],
  );
  return {
    headings: shown.headings,
    headingsRef,
    reading: shown.reading,
    editorFeed: tracker.editorFeed,
    previewFeed: tracker.previewFeed,
    resetOn: tracker.resetOn,
    holdAt: tracker.holdAt,
    releaseHold: tracker.releaseHold,
  };
}
