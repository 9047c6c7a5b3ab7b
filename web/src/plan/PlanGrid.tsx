// The task table of the plan view. Rows are 32 pixels high and line up with
// the chart beside it; only the rows in `rowWindow` are drawn, inside a body
// of the full height. A focused field shows the user's own text and reports
// each change; it takes the note's value again when it loses the focus or
// when the note changes from elsewhere (`outsideVersion`).

import { IconLock } from "@tabler/icons-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { HEADER_HEIGHT, ROW_HEIGHT } from "./ganttGeometry";
import { formatPlanDate, formatPredecessors } from "./planText";
import { HIGHLIGHT_COLOURS } from "./planColours";
import { followPointer } from "./pointerDrag";
import { ID_COLUMN, PLAN_COLUMNS, columnDropIndex, reorderColumns, resizedColumnWidth } from "./planView";
import { detailsEmpty, type ExtraColumn, type PlanConfig, type ScheduledTask, type TaskDependency, type TaskDetails } from "./planTypes";

const NO_DEPS: readonly TaskDependency[] = [];

export { HIGHLIGHT_COLOURS };

export type TypedKey = "task" | "resource" | "notes" | "days" | "percent";

export interface PlanGridProps {
  rows: readonly ScheduledTask[];
  order: readonly string[];
  hidden: ReadonlySet<string>;
  widths: Readonly<Record<string, number>>;
  extras: readonly ExtraColumn[];
  config: PlanConfig;
  details: Readonly<Record<number, TaskDetails>>;
  selected: ReadonlySet<number>;
  predHighlight: ReadonlySet<number>;
  rowWindow: readonly [number, number];
  outsideVersion: number;
  onRowPress: (id: number, mods: { shift: boolean; ctrl: boolean }) => void;
  /** A right-click on a row outside its text fields, at the pointer. */
  onRowMenu: (id: number, x: number, y: number) => void;
  onType: (id: number, key: TypedKey, text: string) => void;
  onStart: (id: number, text: string) => void;
  onEnd: (id: number, text: string) => void;
  onPred: (id: number, text: string) => string;
  onToggleCollapse: (id: number) => void;
  onDetails: (id: number) => void;
  onInsertBelow: (id: number) => void;
  onEnter: (row: number, col: string, addBelow: boolean) => void;
  onPickDate: (anchor: HTMLElement, iso: string, commit: (iso: string) => void) => void;
  onPredButton: (anchor: HTMLElement, id: number) => void;
  onPredHover: (id: number | null) => void;
  /** A header's width handle was released: the widths of "#" and every shown column. */
  onColumnWidths: (widths: Record<string, number>) => void;
  /** A header was dragged to another place: the whole new order. */
  onColumnOrder: (order: string[]) => void;
}

interface FieldProps {
  value: string;
  /** What shows while the field is not focused, when it differs from the value. */
  display?: string;
  placeholder?: string;
  version: number;
  commitOnType: boolean;
  onCommit: (text: string) => void;
  onEnter: (e: KeyboardEvent<HTMLInputElement>) => void;
  label: string;
  className?: string;
  numeric?: boolean;
  hover: HoverSlot;
}

/** Where the caret goes when a plain-text cell becomes a field: all selected (as Tab gives), the end, or an offset. */
type Caret = "all" | "end" | number;

/**
 * The one field of a table made for the pointer resting over it: the field
 * that takes its place puts it back to plain text.
 */
interface HoverSlot {
  release: (() => void) | null;
}

/** Set on a plain-text cell while it is focused from code, for the field it becomes. */
const CARET_AT_END = "caretEnd";

/**
 * Moves the focus into a cell's field with the caret at the end, making the
 * field first if the cell shows plain text.
 */
export function focusCellField(el: HTMLElement): void {
  if (el instanceof HTMLInputElement) {
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    return;
  }
  el.dataset[CARET_AT_END] = "";
  el.focus();
  delete el.dataset[CARET_AT_END];
}

/** The text offset under a point of a plain-text cell, so the field puts its caret where the press was. */
function offsetAt(el: HTMLElement, x: number, y: number): Caret {
  const doc = el.ownerDocument as Document & { caretRangeFromPoint?: (x: number, y: number) => Range | null };
  const range = doc.caretRangeFromPoint?.(x, y);
  if (!range || !el.contains(range.startContainer)) return "end";
  return range.startContainer.nodeType === Node.TEXT_NODE ? range.startOffset : "end";
}

/**
 * A cell's text. Most cells on screen are never edited, and a text field is
 * far dearer for the web view to make and lay out than plain text, so the
 * cell shows plain text of the same look and becomes a real field while the
 * pointer rests over it or the focus is in it. The plain text keeps the
 * field's role, label and place in the Tab order.
 */
function CellField({ value, display, placeholder, version, commitOnType, onCommit, onEnter, label, className, numeric, hover }: FieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const [hovered, setHovered] = useState(false);
  const [focusing, setFocusing] = useState(false);
  const focused = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const caret = useRef<Caret | null>(null);
  // A change from elsewhere replaces what the field shows, also while it has the focus.
  const firstVersion = useRef(version);
  useEffect(() => {
    if (version === firstVersion.current) return;
    firstVersion.current = version;
    setDraft(null);
  }, [version]);
  const release = useRef(() => setHovered(false));
  useEffect(
    () => () => {
      if (hover.release === release.current) hover.release = null;
    },
    [hover],
  );
  // The field made for a focus or a press takes the focus the plain text had, with its caret.
  useLayoutEffect(() => {
    const el = input.current;
    const want = caret.current;
    if (!el || want === null) return;
    caret.current = null;
    el.focus();
    if (want === "all") el.select();
    else {
      const at = want === "end" ? el.value.length : Math.min(want, el.value.length);
      el.setSelectionRange(at, at);
    }
  });

  const shown = draft ?? (focused.current || focusing ? value : display ?? value);
  const fieldClass = className ? `plan-field ${className}` : "plan-field";
  if (!hovered && !focusing && !focused.current && draft === null) {
    const become = (at: Caret) => {
      caret.current = at;
      setFocusing(true);
    };
    return (
      <span
        className={fieldClass}
        role="textbox"
        tabIndex={0}
        aria-label={label}
        aria-placeholder={placeholder || undefined}
        onPointerEnter={(e) => {
          if (e.pointerType !== "mouse") return;
          hover.release?.();
          hover.release = release.current;
          setHovered(true);
        }}
        onMouseDown={(e) => {
          // The field is made here and takes the focus itself; the press must not focus the plain text.
          e.preventDefault();
          become(display !== undefined && display !== value ? "end" : offsetAt(e.currentTarget, e.clientX, e.clientY));
        }}
        onFocus={(e) => become(CARET_AT_END in e.currentTarget.dataset ? "end" : "all")}
      >
        {shown}
      </span>
    );
  }
  return (
    <input
      ref={input}
      className={fieldClass}
      aria-label={label}
      value={shown}
      placeholder={placeholder}
      inputMode={numeric ? "numeric" : undefined}
      spellCheck={false}
      onPointerLeave={() => {
        if (hover.release === release.current) hover.release = null;
        setHovered(false);
      }}
      onFocus={() => {
        focused.current = true;
        setFocusing(false);
        setDraft(value);
      }}
      onChange={(e) => {
        setDraft(e.target.value);
        if (commitOnType) onCommit(e.target.value);
      }}
      onBlur={() => {
        focused.current = false;
        if (!commitOnType && draft !== null && draft !== value) onCommit(draft);
        setDraft(null);
      }}
      onKeyDown={(e) => {
        if (e.key !== "Enter") return;
        e.preventDefault();
        if (!commitOnType && draft !== null && draft !== value) {
          onCommit(draft);
          setDraft(null);
        }
        onEnter(e);
      }}
    />
  );
}

function cellFor(r: RowProps, key: string): ReactNode {
const { t, i, h } = r;
  const enter = (e: KeyboardEvent<HTMLInputElement>) => h.onEnter(i, key, e.shiftKey || e.ctrlKey || e.metaKey);
  const field = (value: string, commitOnType: boolean, onCommit: (s: string) => void, more: Partial<FieldProps> = {}) => (
    <CellField
      value={value}
      version={r.version}
      commitOnType={commitOnType}
      onCommit={onCommit}
      onEnter={enter}
      label={`${key} of task ${t.id}`}
      hover={r.hover}
      {...more}
    />
  );
  const fmt = (iso: string) => formatPlanDate(iso, r.dateFormat);
  switch (key) {
    case "task": {
      const has = r.hasDetails;
      const collapsed = r.collapsed;
      return (
        <div className="plan-task-cell" style={{ paddingLeft: 4 + 13 * Math.min(t.depth, 6) }}>
          {t.isSummary ? (
            <button type="button" className="plan-collapse" title={collapsed ? "Expand" : "Collapse"} onClick={() => h.onToggleCollapse(t.id)}>
              {collapsed ? "▸" : "▾"}
            </button>
          ) : (
            <span className="plan-collapse-space" />
          )}
          {field(t.name, true, (s) => h.onType(t.id, "task", s), { className: "plan-name" })}
          <button
            type="button"
            className={has ? "plan-details plan-details-has" : "plan-details"}
            title={has ? "Edit details (has content)" : "Add details / output"}
            onClick={() => h.onDetails(t.id)}
          >
            ☰
          </button>
          {t.status === "overdue" && (
            <span className="plan-alert plan-alert-overdue" title="Overdue: past End and not 100%">
              !
            </span>
          )}
          {t.status === "lateStart" && (
            <span className="plan-alert plan-alert-late" title="Should have started: past Start and still 0%">
              !
            </span>
          )}
        </div>
      );
    }
    case "start": {
      if (t.isSummary) return <span className="plan-readonly">{fmt(t.computedStart)}</span>;
      const deps = r.deps;
      return (
        <div className="plan-date-cell">
          {field(t.start ? fmt(t.start) : "", false, (s) => h.onStart(t.id, s), { placeholder: fmt(t.computedStart) })}
          <button
            type="button"
            className="plan-pick"
            title="Pick a date"
            onClick={(e) => h.onPickDate(e.currentTarget, t.start ?? t.computedStart, (iso) => h.onStart(t.id, iso))}
          >
            ▦
          </button>
          <button
            type="button"
            className={deps.length ? "plan-pred-button plan-pred-set" : "plan-pred-button"}
            title={deps.length ? `Predecessor: ${formatPredecessors(deps)}` : "Set predecessor"}
            onPointerEnter={() => h.onPredHover(t.id)}
            onPointerLeave={() => h.onPredHover(null)}
            onClick={(e) => h.onPredButton(e.currentTarget, t.id)}
          >
            ↤
          </button>
        </div>
      );
    }
    case "end": {
      if (t.isSummary || t.isMilestone) return <span className="plan-readonly">{fmt(t.computedEnd)}</span>;
      return (
        <div className="plan-date-cell">
          {field(fmt(t.computedEnd), false, (s) => h.onEnd(t.id, s), { placeholder: fmt(t.computedEnd) })}
          <button type="button" className="plan-pick" title="Pick a date" onClick={(e) => h.onPickDate(e.currentTarget, t.computedEnd, (iso) => h.onEnd(t.id, iso))}>
            ▦
          </button>
        </div>
      );
    }
    case "days":
      if (t.isSummary)
        return (
          <span className="plan-readonly" title="Rolled up from subtasks (working days)">
            {t.rollDays}
          </span>
        );
      return field(t.days === null ? "" : String(t.days), true, (s) => h.onType(t.id, "days", s), { numeric: true });
    case "percent":
      if (t.isSummary)
        return (
          <span className="plan-readonly" title="Calculated from subtasks">
            {t.rollPercent}%
          </span>
        );
      return field(String(t.percent), true, (s) => h.onType(t.id, "percent", s), { display: `${t.percent}%`, numeric: true, className: "plan-percent" });
    case "resource":
      return field(t.resource ?? "", true, (s) => h.onType(t.id, "resource", s));
    case "notes":
      return field(t.notes ?? "", true, (s) => h.onType(t.id, "notes", s));
    case "predecessor": {
      const deps = r.deps;
      return field(formatPredecessors(deps), false, (s) => void h.onPred(t.id, s));
    }
    default: {
      const v = t.extra?.[key] ?? "";
      return (
        <span className="plan-readonly plan-extra" title={v}>
          {v}
        </span>
      );
    }
  }
}

export type RowHandlers = Pick<
  PlanGridProps,
  | "onRowPress"
  | "onRowMenu"
  | "onType"
  | "onStart"
  | "onEnd"
  | "onPred"
  | "onToggleCollapse"
  | "onDetails"
  | "onInsertBelow"
  | "onEnter"
  | "onPickDate"
  | "onPredButton"
  | "onPredHover"
>;

interface RowProps {
  t: ScheduledTask;
  i: number;
  /** Shown columns with their widths, "#" first. */
  cols: readonly (readonly [string, number])[];
  /** `cols` as one text, to compare. */
  colsKey: string;
  total: number;
  className: string;
  tint: string | undefined;
  dateFormat: PlanConfig["dateFormat"];
  deps: readonly TaskDependency[];
  depsText: string;
  collapsed: boolean;
  hasDetails: boolean;
  version: number;
  h: RowHandlers;
  hover: HoverSlot;
}

function sameTask(a: ScheduledTask, b: ScheduledTask): boolean {
  if (a === b) return true;
  for (const k of Object.keys(a) as (keyof ScheduledTask)[]) {
    if (k === "extra") continue;
    if (a[k] !== b[k]) return false;
  }
  if (Object.keys(a).length !== Object.keys(b).length) return false;
  const ea = a.extra ?? {};
  const eb = b.extra ?? {};
  const keys = Object.keys(ea);
  return keys.length === Object.keys(eb).length && keys.every((k) => ea[k] === eb[k]);
}

/** A row draws again only when something it shows changed: scrolling and typing elsewhere leave it alone. */
function sameRow(a: RowProps, b: RowProps): boolean {
  return (
    a.i === b.i &&
    a.colsKey === b.colsKey &&
    a.total === b.total &&
    a.className === b.className &&
    a.tint === b.tint &&
    a.dateFormat === b.dateFormat &&
    a.depsText === b.depsText &&
    a.collapsed === b.collapsed &&
    a.hasDetails === b.hasDetails &&
    a.version === b.version &&
    a.h === b.h &&
    a.hover === b.hover &&
    sameTask(a.t, b.t)
  );
}

const GridRow = memo(function GridRow(r: RowProps) {
  const { t, h } = r;
  return (
    <div
      className={r.className}
      data-row={r.i}
      data-task-id={t.id}
      style={{ top: r.i * ROW_HEIGHT, width: r.total, background: r.tint }}
      onPointerDown={(e) => {
        if (e.button === 0) h.onRowPress(t.id, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
      }}
      onContextMenu={(e) => {
        // A text field keeps the system's own menu (cut, copy, paste of its text).
        const el = e.target as HTMLElement;
        if (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.classList.contains("plan-field")) return;
        e.preventDefault();
        h.onRowMenu(t.id, e.clientX, e.clientY);
      }}
    >
      {r.cols.map(([k, w]) =>
        k === "id" ? (
          <div key={k} className="plan-cell plan-id-cell" style={{ width: w }} title="Click to select · right-click for row actions">
            <span>{t.id}</span>
            <button type="button" className="plan-insert" title="Insert task below" onClick={() => h.onInsertBelow(t.id)}>
              +
            </button>
          </div>
        ) : (
          <div key={k} className="plan-cell" data-col={k} style={{ width: w }}>
            {cellFor(r, k)}
          </div>
        ),
      )}
    </div>
  );
}, sameRow);

/** Pointer travel before a pressed header counts as dragged rather than clicked. */
const MOVE_THRESHOLD = 4;

function PlanGridImpl(p: PlanGridProps) {
  const shownCols = p.order.filter((k) => !p.hidden.has(k));
  const extraName = new Map(p.extras.map((e) => [e.key, e.name]));
  const [resize, setResize] = useState<{ key: string; width: number; guide: number } | null>(null);
  const [moving, setMoving] = useState<{ key: string; at: number | null } | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLDivElement>(null);
  const [hover] = useState<HoverSlot>(() => ({ release: null }));
  const widthOf = (k: string) => (resize?.key === k ? resize.width : p.widths[k]);
  const total = widthOf("id") + shownCols.reduce((s, k) => s + widthOf(k), 0) + 16;
  const [from, to] = p.rowWindow;

  const h = useMemo<RowHandlers>(
    () => ({
      onRowPress: p.onRowPress,
      onRowMenu: p.onRowMenu,
      onType: p.onType,
      onStart: p.onStart,
      onEnd: p.onEnd,
      onPred: p.onPred,
      onToggleCollapse: p.onToggleCollapse,
      onDetails: p.onDetails,
      onInsertBelow: p.onInsertBelow,
      onEnter: p.onEnter,
      onPickDate: p.onPickDate,
      onPredButton: p.onPredButton,
      onPredHover: p.onPredHover,
    }),
    [p.onRowPress, p.onRowMenu, p.onType, p.onStart, p.onEnd, p.onPred, p.onToggleCollapse, p.onDetails, p.onInsertBelow, p.onEnter, p.onPickDate, p.onPredButton, p.onPredHover],
  );
  const cols: (readonly [string, number])[] = [["id", widthOf("id")], ...shownCols.map((k) => [k, widthOf(k)] as const)];
  const colsKey = cols.map(([k, w]) => `${k}:${w}`).join(" ");
  const collapsedSet = new Set(p.config.view.collapsed ?? []);
  const rows: ReactNode[] = [];
  for (let i = Math.max(0, from); i < Math.min(p.rows.length, to); i++) {
    const t = p.rows[i];
    const colour = p.config.view.colors?.[t.id];
    const cls = ["plan-row"];
    if (t.isSummary) cls.push("plan-row-summary");
    if (t.isMilestone) cls.push("plan-row-milestone");
    if (p.selected.has(t.id)) cls.push("plan-row-selected");
    if (p.predHighlight.has(t.id)) cls.push("plan-row-pred");
    const deps = Object.prototype.hasOwnProperty.call(p.config.deps, t.id) ? p.config.deps[t.id] : NO_DEPS;
    const details = p.details[t.id];
    rows.push(
      <GridRow
        key={t.id}
        t={t}
        i={i}
        cols={cols}
        colsKey={colsKey}
        total={total}
        className={cls.join(" ")}
        tint={colour ? HIGHLIGHT_COLOURS.find((c) => c.name === colour)?.row : undefined}
        dateFormat={p.config.dateFormat}
        deps={deps}
        depsText={deps.length ? formatPredecessors(deps) : ""}
        collapsed={collapsedSet.has(t.id)}
        hasDetails={!!details && !detailsEmpty(details)}
        version={p.outsideVersion}
        h={h}
        hover={hover}
      />,
    );
  }

  const startResize = (e: ReactPointerEvent<HTMLElement>, key: string) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const x0 = e.clientX;
    const w0 = widthOf(key);
    const extra = !PLAN_COLUMNS.some((c) => c.key === key);
    const left = grid.current?.getBoundingClientRect().left ?? 0;
    let w = w0;
    setResize({ key, width: w0, guide: x0 - left });
    followPointer(e, {
      move: (ev) => {
        w = resizedColumnWidth(key, extra, w0, ev.clientX - x0);
        setResize({ key, width: w, guide: ev.clientX - left });
      },
      end: (released) => {
        setResize(null);
        if (!released || w === w0) return;
        const all: Record<string, number> = { id: p.widths.id };
        for (const k of shownCols) all[k] = p.widths[k];
        all[key] = w;
        p.onColumnWidths(all);
      },
    });
  };

  const startMove = (e: ReactPointerEvent<HTMLElement>, key: string) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const x0 = e.clientX;
    let drop: number | null = null;
    followPointer(e, {
      move: (ev) => {
        if (drop === null && Math.abs(ev.clientX - x0) < MOVE_THRESHOLD) return;
        const cells = [...(head.current?.querySelectorAll<HTMLElement>(".plan-head-cell[data-col]") ?? [])];
        if (!cells.length) return;
        drop = columnDropIndex(
          cells.map((c) => {
            const r = c.getBoundingClientRect();
            return r.left + r.width / 2;
          }),
          ev.clientX,
        );
        const last = cells[cells.length - 1];
        setMoving({ key, at: drop < cells.length ? cells[drop].offsetLeft : last.offsetLeft + last.offsetWidth });
      },
      end: (released) => {
        setMoving(null);
        if (!released || drop === null) return;
        const next = reorderColumns(p.order, p.hidden, key, drop);
        if (next) p.onColumnOrder(next);
      },
    });
  };

  return (
    <div ref={grid} className="plan-grid" style={{ width: total }} data-testid="plan-grid">
      <div ref={head} className="plan-grid-head" style={{ height: HEADER_HEIGHT, width: total }}>
        <div className="plan-head-cell" style={{ width: widthOf("id") }}>
          {ID_COLUMN.header}
        </div>
        {shownCols.map((k) => {
          const builtIn = PLAN_COLUMNS.find((c) => c.key === k);
          const name = extraName.get(k) ?? k;
          return (
            <div
              key={k}
              className={moving?.key === k && moving.at !== null ? "plan-head-cell plan-head-moving" : "plan-head-cell"}
              data-col={k}
              style={{ width: widthOf(k) }}
              title={builtIn ? undefined : `${name}: added outside Velmor. Edit it in Source`}
              onPointerDown={(e) => startMove(e, k)}
            >
              <span className="plan-head-label">
                {builtIn ? (
                  builtIn.header
                ) : (
                  <>
                    <IconLock size={12} stroke={2} aria-hidden="true" /> {name}
                  </>
                )}
              </span>
              <span className="plan-col-handle" title="Drag to resize" onPointerDown={(e) => startResize(e, k)} />
            </div>
          );
        })}
        {moving && moving.at !== null && <div className="plan-head-drop" style={{ left: moving.at - 1 }} />}
      </div>
      <div className="plan-grid-body" style={{ height: Math.max(ROW_HEIGHT, p.rows.length * ROW_HEIGHT) }}>
        {rows}
      </div>
      {resize && <div className="plan-col-guide" style={{ left: resize.guide }} />}
    </div>
  );
}

export const PlanGrid = memo(PlanGridImpl);
