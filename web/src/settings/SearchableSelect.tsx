import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useVirtualizer } from "@tanstack/react-virtual";
import { IconCheck, IconChevronDown } from "@tabler/icons-react";
import { useEscape } from "../ui/useDismiss";
import { faceStyle, readyFaceStyle, useFacesInTurn } from "./fontFaces";
import { placeList, type ListPlacement } from "./selectPlacement";

export interface SelectOption {
  value: string;
  label: string;
  note?: string;
  /** A font family to show the label in (fontFaces.ts says when). */
  face?: string;
  /** Shown dimmed, and left out of search results. */
  quiet?: boolean;
}

export interface SearchableSelectProps {
  value: string;
  options: readonly SelectOption[];
  onChange(value: string): void;
  ariaLabel: string;
  disabled?: boolean;
  searchable?: boolean;
  searchPlaceholder?: string;
  customOption?: (typed: string) => SelectOption;
  display?: string;
  className?: string;
}

// Long lists (the machine's fonts, hundreds of families, each drawn in its
// own face) show only the rows in view, at a fixed height each: a face is
// looked up and drawn only for a row on screen.
const WINDOW_FROM = 50;
export const WINDOW_ROW_PX = 44;
const OVERSCAN = 4;
// The rows box's padding (settings.css), which the window's offsets count.
const ROWS_PADDING_PX = 4;

/**
 * The rows a search text leaves, with the typed text as an extra row when it
 * names no option. `lowered` is the labels in lower case, made once per list
 * so that a keystroke only compares.
 */
export function filterOptions(
  options: readonly SelectOption[],
  search: string,
  customOption?: (typed: string) => SelectOption,
  lowered: readonly string[] = lowerLabels(options),
): SelectOption[] {
  const typed = search.trim();
  if (!typed) return [...options];
  const needle = typed.toLowerCase();
  const rows = options.filter((o, i) => !o.quiet && lowered[i].includes(needle));
  if (customOption && !lowered.includes(needle)) rows.push(customOption(typed));
  return rows;
}

export const lowerLabels = (options: readonly SelectOption[]): string[] => options.map((o) => o.label.toLowerCase());

/** A select whose list floats above everything and, when asked, can be searched. */
export function SearchableSelect({
  value,
  options,
  onChange,
  ariaLabel,
  disabled,
  searchable,
  searchPlaceholder = "Search",
  customOption,
  display,
  className,
}: SearchableSelectProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [active, setActive] = useState(0);
  const [placement, setPlacement] = useState<ListPlacement | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const rowsBox = useRef<HTMLDivElement>(null);
  const listId = useId();

  const lowered = useMemo(() => lowerLabels(options), [options]);
  const rows = useMemo(() => filterOptions(options, search, customOption, lowered), [options, search, customOption, lowered]);
  const selected = options.find((o) => o.value === value);

  const close = (refocus: boolean) => {
    setOpen(false);
    setSearch("");
    if (refocus) trigger.current?.focus();
  };

  const openList = () => {
    if (disabled || !trigger.current) return;
    const at = options.findIndex((o) => o.value === value);
    setActive(at < 0 ? 0 : at);
    setSearch("");
    // Placed before its first layout, so that a long list is never laid out
    // at its full height, which would draw every row.
    setPlacement(placeList(trigger.current.getBoundingClientRect(), window.innerHeight, !!searchable));
    setOpen(true);
  };

  const choose = (option: SelectOption | undefined) => {
    if (!option) return;
    onChange(option.value);
    close(true);
  };

  useLayoutEffect(() => {
    if (open) (searchable ? searchField.current : list.current)?.focus();
  }, [open, searchable]);

  const windowed = rows.length > WINDOW_FROM;
  const rowWindow = useVirtualizer({
    count: rows.length,
    enabled: open && windowed,
    getScrollElement: () => rowsBox.current,
    estimateSize: () => WINDOW_ROW_PX,
    overscan: OVERSCAN,
    paddingStart: ROWS_PADDING_PX,
    paddingEnd: ROWS_PADDING_PX,
    // Keys move the window in the next render; forcing it at once would run inside React's own commits.
    useFlushSync: false,
  });
  useEffect(() => {
    if (!open) return;
    // The active row may not be drawn yet: the window scrolls by its place in the list.
    if (windowed) rowWindow.scrollToIndex(active, { align: "auto" });
    else list.current?.querySelector<HTMLElement>(`[data-row="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active, windowed, rowWindow]);
  const drawn = windowed ? rowWindow.getVirtualItems() : rows.map((_, index) => ({ index, start: 0, end: 0 }));
  useFacesInTurn(open, drawn.map(({ index }) => rows[index]?.face), rowsBox);
  const above = windowed && drawn.length > 0 ? drawn[0].start - ROWS_PADDING_PX : 0;
  const below = windowed ? rowWindow.getTotalSize() - ROWS_PADDING_PX - (drawn.at(-1)?.end ?? ROWS_PADDING_PX) : 0;

  // Escape belongs to the open list wherever the focus is: it closes the
  // list alone, before the dialog around it can hear the key.
  useEscape(open, () => close(true));

  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => {
      const t = e.target as Node | null;
      if (t && (list.current?.contains(t) || trigger.current?.contains(t))) return;
      close(false);
    };
    const onResize = () => close(false);
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("scroll", outside, true);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("scroll", outside, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open]);

  const onListKey = (e: ReactKeyboardEvent) => {
    switch (e.key) {
      case "ArrowDown":
        setActive((i) => Math.min(rows.length - 1, i + 1));
        break;
      case "ArrowUp":
        setActive((i) => Math.max(0, i - 1));
        break;
      case "Enter":
        choose(rows[active]);
        break;
      case "Tab":
        close(false);
        return;
      default:
        return;
    }
    e.preventDefault();
  };

  const label = display ?? selected?.label ?? value;
  const keys = new Set<string>();
  return (
    <>
      <button
        ref={trigger}
        type="button"
        className={`searchable-select${className ? ` ${className}` : ""}`}
        aria-label={ariaLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={disabled}
        onClick={() => (open ? close(true) : openList())}
        onKeyDown={(e) => {
          if (!open && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
            e.preventDefault();
            openList();
          }
        }}
      >
        <span className={selected?.quiet ? "quiet" : undefined} style={display === undefined && selected?.face ? faceStyle(selected.face) : undefined}>
          {label}
        </span>
        <IconChevronDown size={14} aria-hidden />
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            className="searchable-select-list"
            tabIndex={-1}
            style={{ position: "fixed", ...placement }}
            onKeyDown={onListKey}
          >
            {searchable && (
              <input
                ref={searchField}
                type="text"
                className="searchable-select-search"
                placeholder={searchPlaceholder}
                aria-label={searchPlaceholder}
                value={search}
                onChange={(e) => {
                  setSearch(e.target.value);
                  setActive(0);
                  if (rowsBox.current) rowsBox.current.scrollTop = 0;
                }}
              />
            )}
            <div
              ref={rowsBox}
              role="listbox"
              id={listId}
              aria-label={ariaLabel}
              className="searchable-select-rows"
            >
              {rows.length === 0 && <div className="searchable-select-empty">Nothing matches</div>}
              {windowed && <div aria-hidden style={{ height: above }} />}
              {drawn.map(({ index: i }) => {
                const o = rows[i];
                // By value, so that a row a search keeps is not made again; a repeated value is told apart by its place.
                const key = keys.has(o.value) ? `${o.value}\u0000${i}` : o.value;
                keys.add(o.value);
                return (
                <div
                  key={key}
                  role="option"
                  data-row={i}
                  style={windowed ? { height: WINDOW_ROW_PX, boxSizing: "border-box", overflow: "hidden" } : undefined}
                  aria-selected={o.value === value}
                  className={`searchable-select-row${i === active ? " active" : ""}${o.quiet ? " quiet" : ""}`}
                  onMouseEnter={() => setActive(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(o)}
                >
                  <span className="searchable-select-text">
                    <span style={readyFaceStyle(o.face)}>{o.label}</span>
                    {o.note && <small>{o.note}</small>}
                  </span>
                  {o.value === value && <IconCheck size={14} aria-hidden />}
                </div>
                );
              })}
              {windowed && <div aria-hidden style={{ height: below }} />}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
