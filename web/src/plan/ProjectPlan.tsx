// The plan view: a task table beside the time chart, or the Resources view.
// It never writes files: each action produces the note's new text through
// `writePlanNote` and hands it to `onChange`; the owner keeps the content and
// its undo history. The view reads the note again whenever it changes, so an
// edit in the source view, an undo or a reload shows at once.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { fireWindowEvent } from "../platform/events";
import { CalendarPopover } from "./CalendarPopover";
import { GanttChart } from "./GanttChart";
import { DAY_WIDTHS, HEADER_HEIGHT, ROW_HEIGHT, dateX, timelineRange } from "./ganttGeometry";
import { allHolidaySets, applyHolidaySet, matchingHolidaySet } from "./holidaySets";
import { PlanGrid, HIGHLIGHT_COLOURS, focusCellField, type TypedKey } from "./PlanGrid";
import { todayIso, workdayTest } from "./planDates";
import { writePlanNote } from "./planNote";
import { PlanReadings } from "./planReadings";
import { editTaskRow } from "./planRowEdit";
import { addSubtask, addTaskAfter, copyRows, deleteTask, indentTask, insertTaskAbove, outdentTask, pasteRows, renumberTasks } from "./planOutline";
import { groupByResource } from "./planResources";
import { scheduleAgain, schedulePlan, type Schedule } from "./planSchedule";
import { formatPredecessors } from "./planText";
import { followPointer } from "./pointerDrag";
import { PredecessorPopover } from "./PredecessorPopover";
import { ResourcesView } from "./ResourcesView";
import { SharedPlanState } from "./sharedPlanState";
import { RowMenu, type RowCommand } from "./RowMenu";
import { TaskDetailsDialog } from "./TaskDetailsDialog";
import { cloneConfig, emptyDetails, type PlanConfig, type PlanState, type PlanTask, type PlanZoom, type TaskDetails } from "./planTypes";
import {
  EXTRA_WIDTH,
  PLAN_COLUMNS,
  columnWidth,
  effectiveColumnOrder,
  endEdit,
  hiddenColumns,
  predecessorEdit,
  startEdit,
  typedCell,
  visibleRows,
} from "./planView";
import "./projectPlan.css";

export type PlanMode = "tasks" | "resources";

export interface ProjectPlanProps {
  content: string;
  onChange: (text: string) => void;
  onSwitchToSource?: () => void;
  onModeChange?: (mode: PlanMode) => void;
  /** Undo and redo of the owner's plan history; the view sends its keys here. */
  onUndo?: () => void;
  onRedo?: () => void;
  /** Placed at the start of the toolbar. */
  fileActions?: React.ReactNode;
  /** The view's today; the local date when absent. */
  today?: string;
  /** What the plan views of the window share (copied rows, kept readings); a view of its own when absent. */
  shared?: SharedPlanState;
}

const TOAST_MS = 2_200;
/** Rows drawn beyond the screen on each side. */
const ROW_SLACK = 16;
/** The drawn rows move in steps of this many rows, so most scroll events draw nothing. */
const ROW_STEP = 8;
/** The drawn day columns move in steps of this many pixels, with a step's slack on each side. */
const COL_STEP = 512;
const TASK_PANE_DEFAULT = 480;
const TASK_PANE_MIN = 220;
const TASK_PANE_MAX = 900;

type Menu = "holidays" | "columns" | "gantt" | "colours" | "row" | null;

function isTextField(el: EventTarget | null): boolean {
  return el instanceof HTMLElement && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyFunction = (...args: any[]) => any;
interface StableEntry {
  fn: AnyFunction;
  call: AnyFunction;
}

/** Handlers whose identity lasts while each call reaches the latest closure. */
function stabilize<T extends Record<string, AnyFunction>>(cache: Map<string, StableEntry>, prefix: string, fns: T): T {
  const out: Record<string, AnyFunction> = {};
  for (const key of Object.keys(fns)) {
    let entry = cache.get(prefix + key);
    if (!entry) {
      const made: StableEntry = { fn: fns[key], call: (...args) => made.fn(...args) };
      cache.set(prefix + key, made);
      entry = made;
    }
    entry.fn = fns[key];
    out[key] = entry.call;
  }
  return out as T;
}

function ProjectPlanImpl(props: ProjectPlanProps) {
  const { content, onChange } = props;
  const [today] = useState(() => props.today ?? todayIso());
  const [ownShared] = useState(() => props.shared ?? new SharedPlanState());
  const shared = props.shared ?? ownShared;
  const readings = shared.readings(() => new PlanReadings());
  const [refresh, setRefresh] = useState(0);
  const parsed = useMemo(() => readings.read(content, today), [readings, content, today]);
  // Typing a name, a resource or a note keeps the dates: the last schedule is
  // reused while the plan block (every setting the dates depend on) is the same.
  const lastSchedule = useRef<{ tasks: readonly PlanTask[]; block: string; refresh: number; schedule: Schedule } | null>(null);
  // Counts the schedules worked out afresh. A reused one has every row, date and shape where it
  // was, so what is drawn from those alone (the axis, the arrows) is kept while this stays the same.
  const layoutVersion = useRef(0);
  const schedule = useMemo(() => {
    if (!parsed.ok) return { tasks: [], warnings: [] };
    const block = content.slice(parsed.blockRange[0], parsed.blockRange[1]);
    const prev = lastSchedule.current;
    const same = prev !== null && prev.block === block && prev.refresh === refresh;
    const run = () => {
      layoutVersion.current++;
      return refresh === 0 ? readings.schedule(parsed, today) : schedulePlan(parsed.tasks, parsed.config, today);
    };
    const result = scheduleAgain(same ? prev : null, parsed.tasks, run);
    lastSchedule.current = { tasks: parsed.tasks, block, refresh, schedule: result };
    return result;
    // The refresh counter works the schedule out again on request; today is taken once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [parsed, refresh]);
  const config = parsed.ok ? parsed.config : null;
  const [zoomState, setZoomState] = useState<PlanZoom | null>(null);
  const zoom: PlanZoom = zoomState ?? config?.view.zoom ?? "week";
  const dayWidth = DAY_WIDTHS[zoom];
  const [selection, setSelection] = useState<number[]>([]);
  const anchor = useRef<number | null>(null);
  const [mode, setModeRaw] = useState<PlanMode>("tasks");
  const [cycleMessage, setCycleMessage] = useState<string | null>(null);
  const [toast, setToast] = useState<{ text: string; n: number } | null>(null);
  const [colour, setColour] = useState<string>("orange");
  const [predHover, setPredHover] = useState<number | null>(null);
  const [menu, setMenu] = useState<Menu>(null);
  const [detailsFor, setDetailsFor] = useState<number | null>(null);
  const [rowMenu, setRowMenu] = useState<{ x: number; y: number } | null>(null);
  const [predPopover, setPredPopover] = useState<{ anchor: HTMLElement; id: number } | null>(null);
  const [calendar, setCalendar] = useState<{ anchor: HTMLElement; iso: string; commit: (iso: string) => void } | null>(null);
  const [taskW, setTaskW] = useState(() => (config?.view.taskW && config.view.taskW > 0 ? config.view.taskW : TASK_PANE_DEFAULT));
  const [resourceSel, setResourceSel] = useState<number | null>(null);
  const [rowStart, setRowStart] = useState(0);
  // Null until the chart reports a scroll position of its own.
  const [colStart, setColStart] = useState<number | null>(null);
  const [paneSize, setPaneSize] = useState(shared.paneSize);
  const stable = useRef(new Map<string, StableEntry>());

  // Texts this view handed over; any other content came from elsewhere.
  const emitted = useRef<string | null>(null);
  const outsideVersion = useRef(0);
  const lastContent = useRef(content);
  if (lastContent.current !== content) {
    lastContent.current = content;
    if (content !== emitted.current) outsideVersion.current++;
  }

  const taskPane = useRef<HTMLDivElement>(null);
  const chartPane = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);

  const setMode = useCallback(
    (m: PlanMode) => {
      setModeRaw(m);
      props.onModeChange?.(m);
    },
    [props.onModeChange], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useEffect(() => {
    props.onModeChange?.("tasks");
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const showToast = (text: string) => setToast((t) => ({ text, n: (t?.n ?? 0) + 1 }));
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // ---------------------------------------------------------------------------
  // Writing the note.

  const commit = (tasks: readonly PlanTask[], nextConfig?: PlanConfig, details?: Record<number, TaskDetails>) => {
    if (!parsed.ok) return;
    let cfg = nextConfig ?? parsed.config;
    if (!cfg.start) cfg = { ...cfg, start: today };
    // A cell edit changes one row: written as that row alone, and its reading kept for the next render.
    const row = cfg === parsed.config && details === undefined ? editTaskRow(content, parsed, tasks, today) : null;
    if (row) readings.keepOwn(row.text, today, row.parsed);
    const text = row ? row.text : writePlanNote(content, parsed, tasks, cfg, details);
    emitted.current = text;
    onChange(text);
  };

  const editTask = (id: number, change: (t: PlanTask) => PlanTask | null) => {
    if (!parsed.ok) return;
    let changed = false;
    const tasks = parsed.tasks.map((t) => {
      if (t.id !== id) return t;
      const n = change(t);
      if (n === null) return t;
      changed = true;
      return n;
    });
    if (changed) commit(tasks);
  };

  const structural = (run: (s: PlanState) => { state: PlanState; select?: number | null }) => {
    if (!parsed.ok) return;
    const before: PlanState = { tasks: parsed.tasks, config: parsed.config, details: parsed.details };
    const { state, select } = run(before);
    const renumbered = renumberTasks(state);
    commit(renumbered.tasks, renumbered.config, renumbered.details);
    if (select === undefined) return;
    if (select === null) setSelection([]);
    else {
      const id = renumbered.tasks[select]?.id;
      setSelection(id === undefined ? [] : [id]);
      anchor.current = id ?? null;
    }
  };

  const newRowIndex = (before: readonly PlanTask[], after: readonly PlanTask[]) => {
    const old = new Set(before.map((t) => t.id));
    return after.findIndex((t) => !old.has(t.id));
  };

  const lastSelected = () => {
    if (!parsed.ok || !selection.length) return null;
    const chosen = new Set(selection);
    const rows = parsed.tasks.filter((t) => chosen.has(t.id));
    return rows.length ? rows[rows.length - 1].id : null;
  };

  const selectedInOrder = () => (parsed.ok ? parsed.tasks.filter((t) => selection.includes(t.id)).map((t) => t.id) : []);

  const commands = {
    add: (after: number | null = lastSelected()) =>
      structural((s) => {
        const n = addTaskAfter(s, after);
        return { state: n, select: newRowIndex(s.tasks, n.tasks) };
      }),
    insertAbove: (id: number) =>
      structural((s) => {
        const n = insertTaskAbove(s, id);
        return { state: n, select: newRowIndex(s.tasks, n.tasks) };
      }),
    subtask: () => {
      const id = lastSelected();
      if (id === null) return;
      structural((s) => {
        const n = addSubtask(s, id);
        if (n.config.view.collapsed) {
          const list = n.config.view.collapsed.filter((c) => c !== id);
          if (list.length) n.config.view.collapsed = list;
          else delete n.config.view.collapsed;
        }
        return { state: n, select: newRowIndex(s.tasks, n.tasks) };
      });
    },
    indent: () => {
      const ids = selectedInOrder();
      if (ids.length) structural((s) => ({ state: ids.reduce((st, id) => indentTask(st, id), s) }));
    },
    outdent: () => {
      const ids = selectedInOrder().reverse();
      if (ids.length) structural((s) => ({ state: ids.reduce((st, id) => outdentTask(st, id), s) }));
    },
    copy: () => {
      if (!parsed.ok || !selection.length) return;
      const copied = copyRows({ tasks: parsed.tasks, config: parsed.config }, selectedInOrder());
      shared.copy(copied);
      showToast(`Copied ${copied.length} ${copied.length === 1 ? "row" : "rows"}`);
    },
    paste: () => {
      const rows = shared.copiedRows;
      if (!rows.length) {
        showToast("Nothing to paste");
        return;
      }
      structural((s) => {
        const { state, insertAt } = pasteRows(s, lastSelected(), rows);
        return { state, select: insertAt };
      });
      showToast(`Pasted ${rows.length} ${rows.length === 1 ? "row" : "rows"}`);
    },
    remove: () => {
      const ids = selectedInOrder().reverse();
      if (ids.length) structural((s) => ({ state: ids.reduce((st, id) => deleteTask(st, id), s), select: null }));
    },
    highlight: (name: string | null) => {
      if (!parsed.ok || !selection.length) return;
      const cfg = cloneConfig(parsed.config);
      const colors = { ...(cfg.view.colors ?? {}) };
      for (const id of selection) {
        if (name) colors[id] = name;
        else delete colors[id];
      }
      if (Object.keys(colors).length) cfg.view.colors = colors;
      else delete cfg.view.colors;
      if (name) setColour(name);
      setMenu(null);
      commit(parsed.tasks, cfg);
    },
  };

  const setConfig = (change: (c: PlanConfig) => void) => {
    if (!parsed.ok) return;
    const cfg = cloneConfig(parsed.config);
    change(cfg);
    commit(parsed.tasks, cfg);
  };

  // ---------------------------------------------------------------------------
  // Rows, axis and drawing window.

  const rows = useMemo(() => (config ? visibleRows(schedule.tasks, config.view.collapsed) : []), [schedule, config]);
  const range = useMemo(
    () => timelineRange(schedule.tasks, config?.start ?? "", today, zoom),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [layoutVersion.current, config?.start, today, zoom],
  );
  // Until the first frame is painted only what it shows is drawn: the view opens at the top, so
  // the rows from the drawn window's start are the rows in view. The slack follows after the paint.
  const [slack, setSlack] = useState(false);
  useEffect(() => {
    if (slack) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setSlack(true));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [slack]);
  const from = Math.max(0, rowStart - (slack ? ROW_SLACK : 0));
  const to = rowStart + Math.ceil(Math.max(0, paneSize.h - HEADER_HEIGHT) / ROW_HEIGHT) + (slack ? ROW_STEP + ROW_SLACK : 0);
  const rowWindow = useMemo(() => [from, to] as const, [from, to]);
  // The view opens scrolled to today (`scrollToToday`), so its first frame draws the days there.
  const colAt = colStart ?? Math.floor(Math.max(0, dateX(range.startISO, today, dayWidth) - 0.35 * paneSize.w) / COL_STEP) * COL_STEP;
  const colFrom = Math.max(0, colAt - (slack ? COL_STEP : 0));
  const colTo = colAt + paneSize.w + (slack ? 2 : 1) * COL_STEP;
  const colWindow = useMemo(() => [colFrom, colTo] as const, [colFrom, colTo]);
  // Most scroll events stay inside the drawn window; they must not render the view at all.
  const drawn = useRef({ row: rowStart, col: colStart, slack });
  drawn.current = { row: rowStart, col: colStart, slack };
  /** The drawn window follows a pane's scroll position, changing only when a step is crossed. */
  const follow = (pane: HTMLElement, horizontal: boolean) => {
    const d = drawn.current;
    const row = Math.floor(pane.scrollTop / ROW_HEIGHT / ROW_STEP) * ROW_STEP;
    if (row !== d.row) {
      d.row = row;
      setRowStart(row);
    }
    // A scroll away from the opening position needs the slack at once.
    if (!d.slack && (row !== 0 || pane.scrollTop % ROW_HEIGHT !== 0)) {
      d.slack = true;
      setSlack(true);
    }
    if (!horizontal) return;
    const col = Math.floor(pane.scrollLeft / COL_STEP) * COL_STEP;
    if (col !== d.col) {
      d.col = col;
      setColStart(col);
    }
  };
  const selectedSet = useMemo(() => new Set(selection), [selection]);
  const predIds = useMemo(() => {
    const id = predPopover?.id ?? predHover;
    if (id === null || !config || !Object.prototype.hasOwnProperty.call(config.deps, id)) return [];
    return config.deps[id].map((d) => d.on);
  }, [predPopover, predHover, config]);
  const predSet = useMemo(() => new Set(predIds), [predIds]);

  const order = useMemo(() => (parsed.ok ? effectiveColumnOrder(parsed.config.view.colOrder, parsed.extraColumns) : []), [parsed]);
  const hidden = useMemo(() => (config ? hiddenColumns(config) : new Set<string>()), [config]);
  const widths = useMemo(() => {
    const w: Record<string, number> = { id: columnWidth("id", config?.view.cols, false) };
    if (parsed.ok) {
      for (const c of PLAN_COLUMNS) w[c.key] = columnWidth(c.key, config?.view.cols, false);
      for (const e of parsed.extraColumns) w[e.key] = columnWidth(e.key, config?.view.cols, true) || EXTRA_WIDTH;
    }
    return w;
  }, [parsed, config]);

  const scrollToToday = useCallback(() => {
    const pane = chartPane.current;
    if (!pane) return;
    pane.scrollLeft = Math.max(0, dateX(range.startISO, today, dayWidth) - 0.35 * pane.clientWidth);
  }, [range.startISO, today, dayWidth]);
  useLayoutEffect(() => {
    scrollToToday();
    if (chartPane.current) follow(chartPane.current, true);
    // Only when the view opens and when the note starts or stops reading as a plan.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [parsed.ok, mode]);

  useLayoutEffect(() => {
    const pane = chartPane.current;
    if (!pane) return;
    const measure = () => {
      const size = shared.measured(pane.clientWidth || 1600, pane.clientHeight || 800);
      setPaneSize((was) => (was.w === size.w && was.h === size.h ? was : size));
    };
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(pane);
    return () => ro?.disconnect();
  }, [shared, parsed.ok, mode]);

  // The wheel over the table scrolls the chart, which carries the table along.
  useEffect(() => {
    const pane = taskPane.current;
    if (!pane) return;
    const wheel = (e: WheelEvent) => {
      if (!chartPane.current || e.deltaY === 0) return;
      e.preventDefault();
      chartPane.current.scrollTop += e.deltaMode === 1 ? e.deltaY * ROW_HEIGHT : e.deltaY;
    };
    pane.addEventListener("wheel", wheel, { passive: false });
    return () => pane.removeEventListener("wheel", wheel);
  }, [parsed.ok, mode]);

  // A pane's scroll event may arrive after the other pane moved on; the
  // position this view wrote into a pane comes back as an event of its own and
  // must not be copied back over the newer one.
  const written = useRef(new Map<HTMLElement, number>());
  const syncScroll = (source: HTMLDivElement | null, target: HTMLDivElement | null) => {
    if (!source) return;
    const echo = written.current.get(source);
    written.current.delete(source);
    if (echo !== source.scrollTop && target && target.scrollTop !== source.scrollTop) {
      target.scrollTop = source.scrollTop;
      written.current.set(target, target.scrollTop);
    }
    follow(source, source === chartPane.current);
  };

  // Enter moves to the same column one row down, scrolling it into the drawn window first.
  const pendingFocus = useRef<{ row: number; col: string } | null>(null);
  useLayoutEffect(() => {
    const want = pendingFocus.current;
    if (!want) return;
    const el = taskPane.current?.querySelector<HTMLElement>(`[data-row="${want.row}"] [data-col="${want.col}"] .plan-field`);
    if (!el) return;
    pendingFocus.current = null;
    focusCellField(el);
  });
  const focusRow = (row: number, col: string) => {
    pendingFocus.current = { row, col };
    const pane = chartPane.current;
    if (pane) {
      const top = row * ROW_HEIGHT;
      const visible = pane.clientHeight - HEADER_HEIGHT;
      if (top < pane.scrollTop) pane.scrollTop = top;
      else if (top + ROW_HEIGHT > pane.scrollTop + visible) pane.scrollTop = top + ROW_HEIGHT - visible;
      syncScroll(pane, taskPane.current);
    }
    setRefreshTick((n) => n + 1); // render again so the field gets its focus
  };
  const [, setRefreshTick] = useState(0);

  // A closed dialog, popover or menu leaves the focus in the view, so its keys keep working.
  const opened = useRef(false);
  useEffect(() => {
    const take = () => {
      const active = document.activeElement;
      if (!active || active === document.body) root.current?.focus({ preventScroll: true });
    };
    if (opened.current) return take();
    // The view opening takes the focus once its first frame is painted: the focus restyles the
    // whole view, which would hold that frame back.
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        opened.current = true;
        take();
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [detailsFor, calendar, predPopover, menu]);

  // ---------------------------------------------------------------------------
  // Keys of the view.

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    if (mod && !e.altKey && key === "z") {
      e.preventDefault();
      e.stopPropagation();
      if (e.shiftKey) props.onRedo?.();
      else props.onUndo?.();
    } else if (mod && !e.altKey && key === "y") {
      e.preventDefault();
      e.stopPropagation();
      props.onRedo?.();
    } else if (mod && !e.altKey && key === "s") {
      e.preventDefault();
      e.stopPropagation();
      // A field that commits on leaving hands its text over first.
      const field = document.activeElement;
      if (field instanceof HTMLInputElement && root.current?.contains(field)) {
        field.blur();
        field.focus();
      }
      fireWindowEvent("velmor-save", { shift: e.shiftKey });
    } else if (mode === "tasks" && !isTextField(e.target)) {
      if (mod && key === "c") {
        e.preventDefault();
        commands.copy();
      } else if (mod && key === "v") {
        e.preventDefault();
        commands.paste();
      } else if (e.key === "Delete") {
        e.preventDefault();
        commands.remove();
      }
    }
  };

  // ---------------------------------------------------------------------------

  if (!parsed.ok || !config) {
    return (
      <div className="project-plan project-plan-error" data-testid="project-plan">
        <p>Can't open as a plan: {parsed.ok ? "" : parsed.error}</p>
        {props.onSwitchToSource && (
          <button type="button" onClick={props.onSwitchToSource}>
            Edit the source
          </button>
        )}
      </div>
    );
  }

  const test = workdayTest(config);
  const warnings = [...parsed.warnings, ...schedule.warnings, ...(cycleMessage ? [cycleMessage] : [])];
  const matching = matchingHolidaySet(config);
  const sets = allHolidaySets();
  const matchingName = sets.find((s) => s.id === matching)?.name ?? "None";
  const none = selection.length === 0;
  const allHave = (name: string) => selection.length > 0 && selection.every((id) => config.view.colors?.[id] === name);
  const colourInfo = HIGHLIGHT_COLOURS.find((c) => c.name === colour) ?? HIGHLIGHT_COLOURS[0];

  const onPred = (id: number, text: string): string => {
    const r = predecessorEdit(parsed.tasks, config, id, text);
    setCycleMessage(r.message);
    commit(r.tasks, r.config);
    return formatPredecessors(r.kept);
  };

  const rowCommand: Record<RowCommand, () => void> = {
    insertAbove: () => anchor.current !== null && commands.insertAbove(anchor.current),
    insertBelow: () => anchor.current !== null && commands.add(anchor.current),
    indent: commands.indent,
    outdent: commands.outdent,
    copy: commands.copy,
    paste: commands.paste,
    delete: commands.remove,
  };

  const resources = mode === "resources" ? groupByResource(schedule.tasks, config) : null;

  // The panes get handlers that stay the same function from render to render,
  // so a render that changes none of their data skips them.
  const gridHandlers = stabilize(stable.current, "grid.", {
    onRowPress: (id: number, m: { shift: boolean; ctrl: boolean }) => {
      if (m.shift && anchor.current !== null) {
        const ids = parsed.tasks.map((t) => t.id);
        const a = ids.indexOf(anchor.current);
        const b = ids.indexOf(id);
        if (a >= 0 && b >= 0) setSelection(ids.slice(Math.min(a, b), Math.max(a, b) + 1));
      } else if (m.ctrl) {
        setSelection((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));
        anchor.current = id;
      } else {
        setSelection((s) => (s.length === 1 && s[0] === id ? s : [id]));
        anchor.current = id;
      }
    },
    onType: (id: number, key: TypedKey, text: string) => editTask(id, (t) => typedCell(t, key, text)),
    onStart: (id: number, text: string) => editTask(id, (t) => startEdit(t, text, config.start, today)),
    onEnd: (id: number, text: string) => {
      const s = schedule.tasks.find((t) => t.id === id);
      if (s) editTask(id, (t) => endEdit(t, s.computedStart, text, config.start, today, test));
    },
    onPred,
    onToggleCollapse: (id: number) =>
      setConfig((c) => {
        const list = new Set(c.view.collapsed ?? []);
        if (list.has(id)) list.delete(id);
        else list.add(id);
        if (list.size) c.view.collapsed = [...list];
        else delete c.view.collapsed;
      }),
    onDetails: (id: number) => setDetailsFor(id),
    onInsertBelow: (id: number) => commands.add(id),
    onEnter: (row: number, col: string, addBelow: boolean) => {
      if (addBelow) {
        commands.add(rows[row]?.id ?? null);
        focusRow(row + 1, col);
      } else if (row + 1 < rows.length) focusRow(row + 1, col);
    },
    onPickDate: (a: HTMLElement, iso: string, c: (iso: string) => void) => setCalendar({ anchor: a, iso, commit: c }),
    onPredButton: (a: HTMLElement, id: number) => setPredPopover((p) => (p && p.id === id ? null : { anchor: a, id })),
    onPredHover: (id: number | null) => setPredHover(id),
    onRowMenu: (id: number, x: number, y: number) => {
      if (!selection.includes(id)) setSelection([id]);
      anchor.current = id;
      setRowMenu({ x, y });
      setMenu("row");
    },
    onColumnWidths: (w: Record<string, number>) => setConfig((c) => (c.view.cols = w)),
    onColumnOrder: (o: string[]) => setConfig((c) => (c.view.colOrder = o)),
  });
  const chartHandlers = stabilize(stable.current, "chart.", {
    onSelect: (id: number) => {
      setSelection([id]);
      anchor.current = id;
    },
    onEditTask: (id: number, patch: { start?: string; days?: number }) => editTask(id, (t) => ({ ...t, ...patch })),
  });

  const check = (on: boolean) => (on ? "✓ " : "\u2003");
  return (
    <div className="project-plan" data-testid="project-plan" ref={root} tabIndex={-1} onKeyDown={onKeyDown}>
      <div className="plan-toolbar" role="toolbar">
        {props.fileActions && (
          <>
            {props.fileActions}
            <span className="plan-divider-v" />
          </>
        )}
        {mode === "tasks" && (
          <>
            <button type="button" title="Add task" onClick={() => commands.add()}>
              + Task
            </button>
            <button type="button" title="Add subtask under selection" disabled={none} onClick={commands.subtask}>
              ↳
            </button>
            <button type="button" title="Outdent (←)" disabled={none} onClick={commands.outdent}>
              ⇤
            </button>
            <button type="button" title="Indent (→)" disabled={none} onClick={commands.indent}>
              ⇥
            </button>
            <button type="button" title="Copy selected (Ctrl+C, without predecessors)" disabled={none} onClick={commands.copy}>
              Copy
            </button>
            <button type="button" title="Paste below (Ctrl+V)" onClick={commands.paste}>
              Paste
            </button>
            <button type="button" title="Delete task (Del)" disabled={none} onClick={commands.remove}>
              Delete
            </button>
            <button type="button" title={`Highlight row: ${colourInfo.label}`} disabled={none} onClick={() => commands.highlight(colour)}>
              <span className="plan-swatch" style={{ background: colourInfo.colour }} />
            </button>
            <span className="plan-menu-anchor">
              <button type="button" title="Choose highlight colour" disabled={none} onClick={() => setMenu(menu === "colours" ? null : "colours")}>
                ▾
              </button>
              {menu === "colours" && (
                <div className="plan-menu" role="menu">
                  {HIGHLIGHT_COLOURS.map((c) => (
                    <button key={c.name} type="button" role="menuitem" onClick={() => commands.highlight(c.name)}>
                      {check(allHave(c.name))}
                      <span className="plan-swatch" style={{ background: c.tint, borderColor: c.colour }} /> {c.label}
                    </button>
                  ))}
                  <button type="button" role="menuitem" onClick={() => commands.highlight(null)}>
                    {check(selection.every((id) => !config.view.colors?.[id]))} No colour
                  </button>
                </div>
              )}
            </span>
            <span className="plan-divider-v" />
          </>
        )}
        <span className="plan-group" role="group" aria-label="Zoom">
          {(["day", "week", "month"] as const).map((z) => (
            <button
              key={z}
              type="button"
              aria-pressed={zoom === z}
              className={zoom === z ? "plan-on" : undefined}
              onClick={() => {
                setZoomState(z);
                if (config.view.zoom !== z) setConfig((c) => (c.view.zoom = z));
              }}
            >
              {z[0].toUpperCase() + z.slice(1)}
            </button>
          ))}
        </span>
        <button
          type="button"
          title="Scroll to today"
          onClick={() => {
            scrollToToday();
            showToast("Jumped to today");
          }}
        >
          Today
        </button>
        <button
          type="button"
          title="Refresh: recalculate and redraw"
          onClick={() => {
            setRefresh((n) => n + 1);
            showToast("Refreshed");
          }}
        >
          ⟳
        </button>
        <span className="plan-menu-anchor">
          <button type="button" title={`Holidays: ${matchingName}. Choosing a set replaces the current one`} onClick={() => setMenu(menu === "holidays" ? null : "holidays")}>
            Holidays ▾
          </button>
          {menu === "holidays" && (
            <div className="plan-menu" role="menu">
              {sets.map((s) => (
                <button
                  key={s.id}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenu(null);
                    setConfig((c) => Object.assign(c, applyHolidaySet(c, s)));
                    showToast(`Holidays: ${s.name}, ${s.holidays.length} ${s.holidays.length === 1 ? "day" : "days"}`);
                  }}
                >
                  {check(matching === s.id)}
                  {s.name} ({s.holidays.length})
                </button>
              ))}
              <hr />
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenu(null);
                  setConfig((c) => (c.holidays = []));
                  showToast("Holidays cleared. Only working days apply");
                }}
              >
                {check(matching === null)}None <span className="plan-muted">(working days only)</span>
              </button>
              <p className="plan-menu-hint">Picking a set REPLACES the current holidays. Manage sets in Settings → Plan.</p>
            </div>
          )}
        </span>
        <span className="plan-menu-anchor">
          <button type="button" title="Show or hide table columns" onClick={() => setMenu(menu === "columns" ? null : "columns")}>
            Columns ▾
          </button>
          {menu === "columns" && (
            <div className="plan-menu" role="menu">
              <p className="plan-menu-title">Show</p>
              {order.map((k) => {
                const builtIn = PLAN_COLUMNS.find((c) => c.key === k);
                const extra = parsed.extraColumns.find((e) => e.key === k);
                return (
                  <button
                    key={k}
                    type="button"
                    role="menuitemcheckbox"
                    aria-checked={!hidden.has(k)}
                    disabled={k === "task"}
                    title={k === "task" ? "Task is always shown" : extra ? "Added outside Velmor, so it is read-only here" : undefined}
                    onClick={() =>
                      setConfig((c) => {
                        const list = new Set(c.view.hidden ?? []);
                        if (list.has(k)) list.delete(k);
                        else list.add(k);
                        if (list.size) c.view.hidden = [...list];
                        else delete c.view.hidden;
                      })
                    }
                  >
                    {check(!hidden.has(k))}
                    {builtIn ? builtIn.menuLabel : `${extra?.name ?? k} (read-only)`}
                  </button>
                );
              })}
              <p className="plan-menu-hint">Hiding only changes the view. The data stays in the file.</p>
            </div>
          )}
        </span>
        <span className="plan-menu-anchor">
          <button type="button" title="Gantt display options" onClick={() => setMenu(menu === "gantt" ? null : "gantt")}>
            Gantt ▾
          </button>
          {menu === "gantt" && (
            <div className="plan-menu" role="menu">
              <p className="plan-menu-title">Show</p>
              <button type="button" role="menuitemcheckbox" aria-checked={config.view.links} onClick={() => setConfig((c) => (c.view.links = !c.view.links))}>
                {check(config.view.links)} Dependency lines
              </button>
              <button type="button" role="menuitemcheckbox" aria-checked={config.view.pct} onClick={() => setConfig((c) => (c.view.pct = !c.view.pct))}>
                {check(config.view.pct)} % at bar end
              </button>
              <button type="button" role="menuitemcheckbox" aria-checked={config.view.res} onClick={() => setConfig((c) => (c.view.res = !c.view.res))}>
                {check(config.view.res)} Resource on bar
              </button>
            </div>
          )}
        </span>
        <span className="plan-spacer" />
        <span className="plan-group" role="group" aria-label="View">
          <button type="button" className={mode === "tasks" ? "plan-on" : undefined} aria-pressed={mode === "tasks"} title="Tasks: the plan's rows and Gantt chart" onClick={() => setMode("tasks")}>
            Tasks
          </button>
          <button
            type="button"
            className={mode === "resources" ? "plan-on" : undefined}
            aria-pressed={mode === "resources"}
            title="Resources: who is busy when"
            onClick={() => setMode("resources")}
          >
            Resources
          </button>
        </span>
        {props.onSwitchToSource && (
          <button type="button" className="plan-source" onClick={props.onSwitchToSource}>
            Source
          </button>
        )}
      </div>
      {menu && menu !== "row" && <div className="plan-menu-backdrop" onPointerDown={() => setMenu(null)} />}
      {menu === "row" && rowMenu && (
        <RowMenu
          x={rowMenu.x}
          y={rowMenu.y}
          count={selection.length}
          canPaste={shared.copiedRows.length > 0}
          onClose={() => setMenu(null)}
          onCommand={(c) => rowCommand[c]()}
        />
      )}
      {warnings.length > 0 && <div className="plan-warnings">⚠ {warnings.join(" · ")}</div>}
      {mode === "resources" && resources ? (
        <ResourcesView
          view={resources}
          config={config}
          zoom={zoom}
          dayWidth={dayWidth}
          today={today}
          startISO={range.startISO}
          totalDays={range.totalDays}
          selectedId={resourceSel}
          onSelect={setResourceSel}
        />
      ) : (
        <div className="plan-panes">
          <div ref={taskPane} className="plan-task-pane" style={{ width: taskW }} onScroll={(e) => syncScroll(e.currentTarget, chartPane.current)}>
            <PlanGrid
              rows={rows}
              order={order}
              hidden={hidden}
              widths={widths}
              extras={parsed.extraColumns}
              config={config}
              details={parsed.details}
              selected={selectedSet}
              predHighlight={predSet}
              rowWindow={rowWindow}
              outsideVersion={outsideVersion.current}
              {...gridHandlers}
            />
          </div>
          <div
            className="plan-divider"
            title="Drag to resize"
            onPointerDown={(e) => {
              const x0 = e.clientX;
              const w0 = taskW;
              let w = w0;
              followPointer(e, {
                move: (ev) => {
                  w = Math.min(TASK_PANE_MAX, Math.max(TASK_PANE_MIN, w0 + ev.clientX - x0));
                  setTaskW(w);
                },
                end: (released) => {
                  if (!released) setTaskW(w0);
                  else if (w !== w0) setConfig((c) => (c.view.taskW = Math.round(w)));
                },
              });
            }}
          />
          <div ref={chartPane} className="plan-chart-pane" onScroll={(e) => syncScroll(e.currentTarget, taskPane.current)}>
            <GanttChart
              tasks={rows}
              config={config}
              zoom={zoom}
              dayWidth={dayWidth}
              today={today}
              startISO={range.startISO}
              totalDays={range.totalDays}
              selectedIds={selection}
              highlightIds={predIds}
              rowWindow={rowWindow}
              colWindow={colWindow}
              layoutKey={layoutVersion.current}
              onSelect={chartHandlers.onSelect}
              onEditTask={chartHandlers.onEditTask}
            />
          </div>
        </div>
      )}
      {toast && (
        <div className="plan-toast" role="status" key={toast.n}>
          {toast.text}
        </div>
      )}
      {detailsFor !== null && parsed.tasks.some((t) => t.id === detailsFor) && (
        <TaskDetailsDialog
          id={detailsFor}
          name={parsed.tasks.find((t) => t.id === detailsFor)?.name ?? ""}
          details={parsed.details[detailsFor] ?? emptyDetails()}
          onCommit={(d) => {
            const current = parsed.details[detailsFor] ?? emptyDetails();
            if (d.description === current.description && d.output === current.output && d.acceptance === current.acceptance && d.risk === current.risk) return;
            const details = { ...parsed.details };
            if (!d.description && !d.output && !d.acceptance && !d.risk) delete details[detailsFor];
            else details[detailsFor] = d;
            commit(parsed.tasks, undefined, details);
          }}
          onClose={() => setDetailsFor(null)}
        />
      )}
      {predPopover && (
        <PredecessorPopover
          anchor={predPopover.anchor}
          text={formatPredecessors(Object.prototype.hasOwnProperty.call(config.deps, predPopover.id) ? config.deps[predPopover.id] : [])}
          onCommit={(text) => onPred(predPopover.id, text)}
          onClose={() => setPredPopover(null)}
        />
      )}
      {calendar && <CalendarPopover anchor={calendar.anchor} value={calendar.iso} onPick={calendar.commit} onClose={() => setCalendar(null)} />}
    </div>
  );
}

/** A render of the root that changes none of the props leaves the view as it is. */
export const ProjectPlan = memo(ProjectPlanImpl);
