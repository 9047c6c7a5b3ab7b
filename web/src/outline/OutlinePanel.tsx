import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { IconChevronRight, IconPin, IconPinnedOff, IconX } from "@tabler/icons-react";
import type { OutlineHeading } from "./outlineHeadings";
import { useShownOutline, type OutlineState } from "./useOutline";
import { currentRow, keepUnchangedRows, outlineFoot, outlineRowKeys, outlineRows, type OutlineRow } from "./outlineRows";
import "./outline.css";

export interface OutlinePanelProps {
  headings: readonly OutlineHeading[];
  reading: number;
  depth: number;
  onDepth(depth: number): void;
  pinned: boolean;
  onTogglePin(): void;
  canPin?: boolean;
  onClose(): void;
  onJump(index: number): void;
  folded: ReadonlySet<string>;
  onFolded(next: Set<string>): void;
  focusOnOpen?: boolean;
  width: number;
  onWidth?: (width: number) => void;
  variant?: "panel" | "sheet";
}

export const MIN_OUTLINE_WIDTH = 200;
const MAX_SHARE = 0.45;
/** A row's height until a drawn row is measured: rows are one line each, so one measure places them all. */
const ROW_ESTIMATE = 22;
/** Rows drawn beyond each edge of the view, so a quick scroll shows no gap. */
const OVERSCAN = 12;

interface RowProps {
  row: OutlineRow;
  current: boolean;
  tabbable: boolean;
  onJump(index: number): void;
  onToggle(index: number): void;
}

/** One row; rows whose facts did not change are not drawn again when the list updates. */
const Row = memo(function Row({ row, current, tabbable, onJump, onToggle }: RowProps) {
  return (
    <button
      type="button"
      className="outline-row"
      title={row.text}
      data-index={row.index}
      aria-current={current ? "true" : undefined}
      aria-expanded={row.hasChildren ? !row.collapsed : undefined}
      tabIndex={tabbable ? 0 : -1}
      style={{ paddingLeft: 4 + 14 * row.indent }}
      onClick={() => onJump(row.index)}
    >
      <span
        className={`outline-chevron${row.hasChildren ? "" : " is-empty"}${row.collapsed ? "" : " is-open"}`}
        role={row.hasChildren ? "button" : undefined}
        aria-label={row.hasChildren ? (row.collapsed ? "Expand" : "Collapse") : undefined}
        onClick={(e) => {
          if (!row.hasChildren) return;
          e.stopPropagation();
          onToggle(row.index);
        }}
      >
        <IconChevronRight size={12} stroke={2} />
      </span>
      <span className="outline-text">{row.text}</span>
      <span className="outline-level">H{row.level}</span>
    </button>
  );
});

/**
 * A floating outline lies over the document, never over the toolbars above
 * it: their buttons (an HTML file's refresh, "Open in browser", the outline
 * button itself) stay in reach while it is open.
 */
function useFloatingBelowToolbars(panel: { readonly current: HTMLElement | null }, floating: boolean) {
  useLayoutEffect(() => {
    const aside = panel.current;
    const host = aside?.parentElement;
    if (!floating || !aside || !host) return;
    const place = () => {
      const top = host.getBoundingClientRect().top;
      let below = 0;
      for (const bar of host.querySelectorAll<HTMLElement>("[role=toolbar]")) {
        if (aside.contains(bar) || bar.closest(".cm-editor")) continue;
        const box = bar.getBoundingClientRect();
        if (box.height > 0) below = Math.max(below, box.bottom - top);
      }
      aside.style.top = `${Math.max(0, Math.round(below))}px`;
    };
    place();
    if (typeof ResizeObserver !== "function") return;
    const watch = new ResizeObserver(place);
    watch.observe(host);
    for (const bar of host.querySelectorAll("[role=toolbar]")) watch.observe(bar);
    return () => watch.disconnect();
  }, [panel, floating]);
}

export function OutlinePanel(props: OutlinePanelProps) {
  const { headings, reading, depth, pinned, folded, width, variant = "panel", canPin = true } = props;
  const docked = variant !== "sheet" && pinned && canPin;
  const keys = useMemo(() => outlineRowKeys(headings), [headings]);
  const shownRows = useRef<Map<string, OutlineRow>>(new Map());
  const result = useMemo(() => {
    const fresh = outlineRows(headings, depth, folded, keys);
    const kept = keepUnchangedRows(shownRows.current, fresh.rows, keys);
    shownRows.current = kept.byKey;
    return { ...fresh, rows: kept.rows };
  }, [headings, depth, folded, keys]);
  const { rows } = result;
  const current = useMemo(() => currentRow(rows, headings, reading), [rows, headings, reading]);
  const positionOf = useMemo(() => new Map(rows.map((r, k) => [r.index, k])), [rows]);
  const listRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLElement>(null);
  const floating = variant !== "sheet" && !docked;
  useFloatingBelowToolbars(panelRef, floating);
  const propsRef = useRef(props);
  propsRef.current = props;

  // Thousands of rows as buttons make every update and every keystroke's layout slow: only the rows in view exist.
  const [rowHeight, setRowHeight] = useState(ROW_ESTIMATE);
  const list = useVirtualizer({
    count: rows.length,
    getScrollElement: () => listRef.current,
    estimateSize: () => rowHeight,
    getItemKey: (k) => keys[rows[k].index],
    overscan: OVERSCAN,
    // Scrolling redraws a few rows in the next render; forcing it at once would run inside React's own commits.
    useFlushSync: false,
  });
  useLayoutEffect(() => {
    const height = listRef.current?.querySelector(".outline-row")?.getBoundingClientRect().height;
    if (height && Math.abs(height - rowHeight) > 0.1) setRowHeight(height);
  });
  useLayoutEffect(() => list.measure(), [rowHeight]);
  const drawn = list.getVirtualItems();
  const wanted = current >= 0 ? current : (rows[0]?.index ?? -1);
  // The row in the tab order may be out of view and not drawn; then the first drawn row stands in, so Tab still reaches the list.
  const tabbable = drawn.some((item) => rows[item.index]?.index === wanted) ? wanted : (rows[drawn[0]?.index]?.index ?? wanted);

  const rowElement = (index: number) => listRef.current?.querySelector<HTMLElement>(`.outline-row[data-index="${index}"]`) ?? null;

  // A row asked for focus before it was drawn gets it once it is.
  const focusWanted = useRef<number | null>(null);
  const focusHeading = (index: number) => {
    const el = rowElement(index);
    if (el) {
      focusWanted.current = null;
      el.focus();
      return;
    }
    const position = positionOf.get(index);
    if (position === undefined) return;
    focusWanted.current = index;
    list.scrollToIndex(position, { align: "auto" });
  };
  useLayoutEffect(() => {
    if (focusWanted.current === null) return;
    const el = rowElement(focusWanted.current);
    if (!el) return;
    focusWanted.current = null;
    el.focus();
  });

  useEffect(() => {
    const position = current >= 0 ? positionOf.get(current) : undefined;
    if (position !== undefined) list.scrollToIndex(position, { align: "auto" });
  }, [current]);

  // Focus on opening goes to the row in the tab order once the first rows are there: the headings may arrive a moment after the panel.
  const focusPending = useRef(!!props.focusOnOpen);
  useEffect(() => {
    if (!focusPending.current || rows.length === 0) return;
    focusPending.current = false;
    focusHeading(positionOf.has(wanted) ? wanted : rows[0].index);
  }, [rows.length > 0]);

  const toggleStable = useRef((index: number) => {
    const p = propsRef.current;
    const key = outlineRowKeys(p.headings)[index];
    const next = new Set(p.folded);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    p.onFolded(next);
  }).current;
  const jumpStable = useRef((index: number) => propsRef.current.onJump(index)).current;

  const onListKey = (e: ReactKeyboardEvent) => {
    const focused = (e.target as HTMLElement).closest<HTMLElement>(".outline-row");
    const at = focused ? (positionOf.get(Number(focused.dataset.index)) ?? -1) : -1;
    const focusRow = (k: number) => {
      const row = rows[Math.max(0, Math.min(rows.length - 1, k))];
      if (row) focusHeading(row.index);
    };
    const row = rows[at];
    switch (e.key) {
      case "ArrowDown":
        focusRow(at + 1);
        break;
      case "ArrowUp":
        focusRow(at - 1);
        break;
      case "Home":
        focusRow(0);
        break;
      case "End":
        focusRow(rows.length - 1);
        break;
      case "ArrowRight":
        if (row?.hasChildren && row.collapsed) toggleStable(row.index);
        break;
      case "ArrowLeft":
        if (row?.hasChildren && !row.collapsed) toggleStable(row.index);
        else if (row && row.parent >= 0) focusHeading(row.parent);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  const onPanelKey = (e: ReactKeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.stopPropagation();
    e.nativeEvent.stopImmediatePropagation();
    if (!docked) props.onClose();
  };

  const startResize = (e: ReactPointerEvent<HTMLDivElement>) => {
    const onWidth = props.onWidth;
    if (!onWidth) return;
    e.preventDefault();
    const handle = e.currentTarget;
    const startX = e.clientX;
    const startWidth = width;
    const container = handle.closest(".outline-panel")?.parentElement?.getBoundingClientRect().width || 1200;
    handle.setPointerCapture?.(e.pointerId);
    const move = (ev: PointerEvent) => {
      const next = Math.round(startWidth + (startX - ev.clientX));
      onWidth(Math.min(Math.max(MIN_OUTLINE_WIDTH, Math.floor(container * MAX_SHARE)), Math.max(MIN_OUTLINE_WIDTH, next)));
    };
    const end = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };

  const variantClass = variant === "sheet" ? "outline-panel--sheet" : docked ? "outline-panel--docked" : "outline-panel--floating";
  return (
    <aside ref={panelRef} aria-label="Outline" className={`outline-panel ${variantClass}`} style={variant === "sheet" ? undefined : { width }} onKeyDown={onPanelKey}>
      {docked && props.onWidth && <div className="outline-resize" role="separator" aria-orientation="vertical" aria-label="Resize outline" onPointerDown={startResize} />}
      <div className="outline-head">
        <span className="outline-title">Outline</span>
        <select aria-label="How deep the outline goes" value={depth} onChange={(e) => props.onDepth(Number(e.target.value))}>
          {[1, 2, 3, 4, 5, 6].map((n) => (
            <option key={n} value={n}>
              {n === 1 ? "H1 only" : `Up to H${n}`}
            </option>
          ))}
        </select>
        {canPin && variant !== "sheet" && (
          <button
            type="button"
            className="outline-icon-button"
            title={pinned ? "Unpin: hide after choosing a heading" : "Pin: keep the outline open"}
            aria-label={pinned ? "Unpin: hide after choosing a heading" : "Pin: keep the outline open"}
            aria-pressed={pinned}
            onClick={props.onTogglePin}
          >
            {pinned ? <IconPinnedOff size={15} stroke={2} /> : <IconPin size={15} stroke={2} />}
          </button>
        )}
        <button type="button" className="outline-icon-button" title={docked ? "Close" : "Close (Esc)"} aria-label={docked ? "Close" : "Close (Esc)"} onClick={props.onClose}>
          <IconX size={15} stroke={2} />
        </button>
      </div>
      {headings.length === 0 ? (
        <p className="outline-message">No headings yet. Lines that start with # appear here.</p>
      ) : rows.length === 0 ? (
        <p className="outline-message">Nothing at this depth. Try a deeper level.</p>
      ) : (
        <div className="outline-list" ref={listRef} onKeyDown={onListKey}>
          <div className="outline-space" style={{ height: list.getTotalSize() }}>
            <div className="outline-drawn" style={{ top: drawn[0]?.start ?? 0 }}>
              {drawn.map((item) => {
                const row = rows[item.index];
                return (
                  <Row
                    key={item.key}
                    row={row}
                    current={row.index === current}
                    tabbable={row.index === tabbable}
                    onJump={jumpStable}
                    onToggle={toggleStable}
                  />
                );
              })}
            </div>
          </div>
        </div>
      )}
      <div className="outline-foot">
        <span data-testid="outline-count">{outlineFoot(headings.length, result)}</span>
        {variant !== "sheet" && (
          <span className="outline-keys" aria-hidden="true">
            <kbd>↑</kbd>
            <kbd>↓</kbd>
            <kbd>Enter</kbd>
          </span>
        )}
      </div>
    </aside>
  );
}

/** The panel over the headings a feed reports: a report re-renders this panel, never the window around it. */
export function FollowingOutline({ outline, ...props }: Omit<OutlinePanelProps, "headings" | "reading"> & { outline: OutlineState }) {
  const { headings, reading } = useShownOutline(outline);
  return <OutlinePanel {...props} headings={headings} reading={reading} />;
}
