// The phone's file list. A folder of thousands of notes draws only the rows
// near the view: drawing every row made each filter keystroke and each
// listing hold the window for a long time. Short folders are drawn whole, as
// there is nothing to gain.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";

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
  return <WindowedList items={items} keyOf={keyOf} row={row} scroller={scroller} />;
}

function WindowedList<T>({ items, keyOf, row, scroller }: Omit<MobileFileListProps<T>, "empty" | "windowed">) {
  const list = useRef<HTMLUListElement>(null);
  const [margin, setMargin] = useState(0);
  // Every row has one height, taken from a drawn row: the phone's font setting can change it.
  const [rowHeight, setRowHeight] = useState(ROW_ESTIMATE);
  // What sits above the list in the screen (header, menus, filter) can change its place.
  useLayoutEffect(() => {
    const top = list.current?.offsetTop ?? 0;
    if (top !== margin) setMargin(top);
    const drawn = list.current?.firstElementChild?.getBoundingClientRect().height ?? 0;
    if (drawn > 0 && Math.abs(drawn - rowHeight) > 0.5) setRowHeight(drawn);
  });
  // The same function while the items stay: a new one makes every row's place be worked out again.
  const itemKey = useCallback((i: number) => keyOf(items[i]), [items, keyOf]);
  const rows = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    getItemKey: itemKey,
    overscan: OVERSCAN,
    scrollMargin: margin,
    // Until the screen's size is read, the window's height stands in for it.
    initialRect: { width: 0, height: scroller.current?.clientHeight || window.innerHeight },
  });
  // The screen's ref is set after this list's first layout: one more render lets the rows find it.
  const [, seen] = useState(false);
  useEffect(() => seen(true), []);
  return (
    <ul ref={list} className="mobile-list mobile-list-windowed" data-rows={items.length} style={{ height: rows.getTotalSize() }}>
      {rows.getVirtualItems().map((v) => (
        <li key={v.key} style={{ transform: `translateY(${v.start - margin}px)` }}>
          <Row item={items[v.index]} row={row} />
        </li>
      ))}
    </ul>
  );
}
