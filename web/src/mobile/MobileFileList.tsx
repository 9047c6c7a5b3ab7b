// The phone's file list. A folder of thousands of notes draws only the rows
// near the view: drawing every row made each filter keystroke and each
// listing hold the window for a long time. Short folders are drawn whole, as
// there is nothing to gain.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";

/** From this many rows on, only those near the view are drawn. */
export const WINDOWED_FROM = 200;
const ROW_ESTIMATE = 49;
const OVERSCAN = 12;

export interface MobileFileListProps<T> {
  items: readonly T[];
  keyOf(item: T): string;
  /** The row's content; the list gives it its `li`. */
  row(item: T): ReactNode;
  /** The screen that scrolls the list. */
  scroller: RefObject<HTMLElement | null>;
  /** Shown alone when there are no items. */
  empty: ReactNode;
  /**
   * Whether only the rows near the view are drawn; by default, from WINDOWED_FROM
   * items on. A filtered list passes its whole folder's answer, so that a query
   * does not flip the list from one form to the other, drawing every row anew.
   */
  windowed?: boolean;
}

// A row is drawn again only when its item or the way rows are drawn changed:
// a key in the filter leaves the rows it keeps as they were.
const Row = memo(function Row<T>({ item, row }: { item: T; row(item: T): ReactNode }) {
  return row(item);
}) as <T>(props: { item: T; row(item: T): ReactNode }) => ReactNode;

export function MobileFileList<T>({ items, keyOf, row, scroller, empty, windowed = items.length >= WINDOWED_FROM }: MobileFileListProps<T>) {
  // `data-rows` says how many rows the list holds, drawn or not, for whoever drives the window.
  if (items.length === 0) return <ul className="mobile-list" data-rows={0}>{empty}</ul>;
  if (!windowed)
    return (
      <ul className="mobile-list" data-rows={items.length}>
        {items.map((item) => (
          <li key={keyOf(item)}>
            <Row item={item} row={row} />
          </li>
        ))}
      </ul>
    );
  return <WindowedList items={items} row={row} scroller={scroller} />;
}

/**
 * How many slots the drawn rows take turns in: a power of two at least as
 * large as the rows drawn, so that rows in a run of consecutive indices never
 * share one.
 */
export function slotCount(drawn: number): number {
  let slots = 32;
  while (slots < drawn) slots *= 2;
  return slots;
}

/** The part of the list the screen shows: from `top` px below the list's own top, `height` px tall. */
interface View {
  top: number;
  height: number;
}

/** The rows to draw, [first, end), for a view over `count` rows of `rowHeight` px. */
export function rowsInView(view: View, rowHeight: number, count: number): [first: number, end: number] {
  const clamp = (i: number) => Math.min(count, Math.max(0, i));
  return [clamp(Math.floor(view.top / rowHeight) - OVERSCAN), clamp(Math.ceil((view.top + view.height) / rowHeight) + OVERSCAN)];
}

// Every row has one height, so the rows in view are worked out from the
// scroll offset alone. A windowing library that places each row on its own
// went through the whole folder on each filter key and each listing.
function WindowedList<T>({ items, row, scroller }: Omit<MobileFileListProps<T>, "empty" | "windowed" | "keyOf">) {
  const list = useRef<HTMLUListElement>(null);
  // Taken from a drawn row: the phone's font setting can change it.
  const [rowHeight, setRowHeight] = useState(ROW_ESTIMATE);
  // Until the screen is read, the window's height stands in for its own.
  const [view, setView] = useState<View>(() => ({ top: 0, height: scroller.current?.clientHeight || window.innerHeight }));
  const shape = useRef({ rowHeight, count: items.length });
  shape.current = { rowHeight, count: items.length };

  // Reads the view; draws again only when other rows come into it.
  const read = useCallback(() => {
    const screen = scroller.current;
    if (!screen) return;
    // What sits above the list in the screen (header, menus, filter) moves it down.
    const next = { top: screen.scrollTop - (list.current?.offsetTop ?? 0), height: screen.clientHeight || window.innerHeight };
    setView((was) => {
      const { rowHeight: h, count } = shape.current;
      const [a, b] = rowsInView(was, h, count);
      const [c, d] = rowsInView(next, h, count);
      return a === c && b === d ? was : next;
    });
  }, [scroller]);

  useLayoutEffect(() => {
    const drawn = list.current?.firstElementChild?.getBoundingClientRect().height ?? 0;
    if (drawn > 0 && Math.abs(drawn - rowHeight) > 0.5) setRowHeight(drawn);
    read();
  });
  // The screen's ref is set after this list's first layout, so it is found here.
  useEffect(() => {
    const screen = scroller.current;
    if (!screen) return;
    read();
    screen.addEventListener("scroll", read, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    resized?.observe(screen);
    return () => {
      screen.removeEventListener("scroll", read);
      resized?.disconnect();
    };
  }, [scroller, read]);

  const [first, end] = rowsInView(view, rowHeight, items.length);
  const slots = slotCount(end - first);
  return (
    <ul ref={list} className="mobile-list mobile-list-windowed" data-rows={items.length} style={{ height: items.length * rowHeight }}>
      {items.slice(first, end).map((item, k) => {
        const i = first + k;
        return (
          // Keyed by its slot, not its item: a filter key that brings other
          // items into view then fills the rows already drawn instead of
          // building every one anew, and a scroll still moves only the rows
          // that come and go.
          <li key={i % slots} style={{ transform: `translateY(${i * rowHeight}px)` }}>
            <Row item={item} row={row} />
          </li>
        );
      })}
    </ul>
  );
}
