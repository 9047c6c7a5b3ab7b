import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { IconCheck, IconChevronDown } from "@tabler/icons-react";
import { useEscape } from "../ui/useDismiss";
import { placeList, type ListPlacement } from "./selectPlacement";

export interface SelectOption {
  value: string;
  label: string;
  note?: string;
  style?: CSSProperties;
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
// own face) show only the rows in view, at a fixed height each.
const WINDOW_FROM = 50;
export const WINDOW_ROW_PX = 44;
const OVERSCAN = 6;

/** The rows a search text leaves, with the typed text as an extra row when it names no option. */
export function filterOptions(options: readonly SelectOption[], search: string, customOption?: (typed: string) => SelectOption): SelectOption[] {
  const typed = search.trim();
  if (!typed) return [...options];
  const needle = typed.toLowerCase();
  const rows = options.filter((o) => !o.quiet && o.label.toLowerCase().includes(needle));
  if (customOption && !options.some((o) => o.label.toLowerCase() === needle)) rows.push(customOption(typed));
  return rows;
}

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
  const [scrollTop, setScrollTop] = useState(0);
  const listId = useId();

  const rows = useMemo(() => filterOptions(options, search, customOption), [options, search, customOption]);
  const selected = options.find((o) => o.value === value);

  const close = (refocus: boolean) => {
    setOpen(false);
    setSearch("");
    if (refocus) trigger.current?.focus();
  };

  const openList = () => {
    if (disabled) return;
    const at = options.findIndex((o) => o.value === value);
    setActive(at < 0 ? 0 : at);
    setSearch("");
    setOpen(true);
  };

  const choose = (option: SelectOption | undefined) => {
    if (!option) return;
    onChange(option.value);
    close(true);
  };

  useLayoutEffect(() => {
    if (!open || !trigger.current) {
      setPlacement(null);
      return;
    }
    setPlacement(placeList(trigger.current.getBoundingClientRect(), window.innerHeight, !!searchable));
  }, [open, searchable]);

  // Focus only once the list is placed: a hidden element takes no focus.
  const placed = placement !== null;
  useLayoutEffect(() => {
    if (open && placed) (searchable ? searchField.current : list.current)?.focus();
  }, [open, placed, searchable]);

  const windowed = rows.length > WINDOW_FROM;
  useEffect(() => {
    if (!open) return;
    const box = rowsBox.current;
    if (windowed && box) {
      // The active row may not be drawn yet: scroll by its place in the list.
      const top = active * WINDOW_ROW_PX;
      const view = box.clientHeight || 320;
      if (top < box.scrollTop) box.scrollTop = top;
      else if (top + WINDOW_ROW_PX > box.scrollTop + view) box.scrollTop = top + WINDOW_ROW_PX - view;
      setScrollTop(box.scrollTop);
      return;
    }
    list.current?.querySelector<HTMLElement>(`[data-row="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active, windowed]);
  const viewHeight = rowsBox.current?.clientHeight || 320;
  const first = windowed ? Math.max(0, Math.floor(scrollTop / WINDOW_ROW_PX) - OVERSCAN) : 0;
  const last = windowed ? Math.min(rows.length, Math.ceil((scrollTop + viewHeight) / WINDOW_ROW_PX) + OVERSCAN) : rows.length;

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
        <span className={selected?.quiet ? "quiet" : undefined} style={display === undefined ? selected?.style : undefined}>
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
            style={{ position: "fixed", visibility: placement ? "visible" : "hidden", ...placement }}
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
                  setScrollTop(0);
                }}
              />
            )}
            <div
              ref={rowsBox}
              role="listbox"
              id={listId}
              aria-label={ariaLabel}
              className="searchable-select-rows"
              onScroll={windowed ? (e) => setScrollTop(e.currentTarget.scrollTop) : undefined}
            >
              {rows.length === 0 && <div className="searchable-select-empty">Nothing matches</div>}
              {windowed && <div aria-hidden style={{ height: first * WINDOW_ROW_PX }} />}
              {rows.slice(first, last).map((o, at) => {
                const i = first + at;
                return (
                <div
                  key={`${o.value}\u0000${i}`}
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
                    <span style={o.style}>{o.label}</span>
                    {o.note && <small>{o.note}</small>}
                  </span>
                  {o.value === value && <IconCheck size={14} aria-hidden />}
                </div>
                );
              })}
              {windowed && <div aria-hidden style={{ height: (rows.length - last) * WINDOW_ROW_PX }} />}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
