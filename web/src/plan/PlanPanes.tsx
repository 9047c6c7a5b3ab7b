// The plan's window onto its tasks: the task table and the time chart side
// by side, scrolling together, with a divider between them. Only the rows
// and days on screen (and a slack around them) are drawn; the panes keep the
// full size, so scrolling and the row alignment stay as with everything drawn.

import { memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Ref } from "react";
import { colStep, drawnCols, drawnRows, rowStep, scrollTopShowing, todayScrollLeft } from "./drawnWindow";
import { GanttChart, type GanttChartProps } from "./GanttChart";
import { ROW_HEIGHT, dateX, type ChartAxis } from "./ganttGeometry";
import { PlanGrid, focusCellField, type PlanGridProps } from "./PlanGrid";
import { PaneDivider } from "./PaneDivider";
import type { SharedPlanState } from "./sharedPlanState";
import { useStableHandlers } from "./stableHandlers";
import type { ExtraColumn, PlanConfig, ScheduledTask, TaskDetails } from "./planTypes";
import { columnWidths, effectiveColumnOrder, hiddenColumns } from "./planView";

const TASK_PANE_DEFAULT = 480;
const TASK_PANE_MIN = 220;
const TASK_PANE_MAX = 900;

/** What the grid reports that the plan view acts on; the panes handle Enter and the predecessor hover themselves. */
export type GridCommands = Omit<
  PlanGridProps,
  "rows" | "order" | "hidden" | "widths" | "extras" | "config" | "details" | "selected" | "predHighlight" | "rowWindow" | "outsideVersion" | "onEnter" | "onPredHover"
>;

export interface PlanPanesHandle {
  scrollToToday(): void;
}

export interface PlanPanesProps {
  ref?: Ref<PlanPanesHandle>;
  shared: SharedPlanState;
  /** The rows shown, in table order. */
  rows: readonly ScheduledTask[];
  config: PlanConfig;
  extras: readonly ExtraColumn[];
  details: Readonly<Record<number, TaskDetails>>;
  axis: ChartAxis;
  selection: readonly number[];
  /** The task whose predecessors are being edited, shown as if hovered. */
  predecessorsOf: number | null;
  outsideVersion: number;
  layoutVersion: number;
  grid: GridCommands;
  chart: Pick<GanttChartProps, "onSelect" | "onEditTask">;
  /** Enter with a modifier in the last field of a row: a new task below it (at the end for none). */
  onAddBelow: (id: number | null) => void;
  /** The divider was released at a new width. */
  onTaskPaneWidth: (width: number) => void;
}

function PlanPanesImpl(p: PlanPanesProps) {
  const { config, rows, axis } = p;
  const [taskW, setTaskW] = useState(() => (config.view.taskW && config.view.taskW > 0 ? config.view.taskW : TASK_PANE_DEFAULT));
  const [rowStart, setRowStart] = useState(0);
  // Null until the chart reports a scroll position of its own.
  const [colStart, setColStart] = useState<number | null>(null);
  const [paneSize, setPaneSize] = useState(p.shared.paneSize);
  const [predHover, setPredHover] = useState<number | null>(null);
  const taskPane = useRef<HTMLDivElement>(null);
  const chartPane = useRef<HTMLDivElement>(null);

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
  const todayX = dateX(axis.startISO, axis.today, axis.dayWidth);
  const [from, to] = drawnRows(rowStart, paneSize.h, slack);
  const rowWindow = useMemo(() => [from, to] as const, [from, to]);
  // The view opens scrolled to today, so its first frame draws the days there.
  const [colFrom, colTo] = drawnCols(colStart ?? colStep(todayScrollLeft(todayX, paneSize.w)), paneSize.w, slack);
  const colWindow = useMemo(() => [colFrom, colTo] as const, [colFrom, colTo]);

  // Most scroll events stay inside the drawn window; they must not render the view at all.
  const drawn = useRef({ row: rowStart, col: colStart, slack });
  drawn.current = { row: rowStart, col: colStart, slack };
  /** The drawn window follows a pane's scroll position, changing only when a step is crossed. */
  const follow = (pane: HTMLElement, horizontal: boolean) => {
    const d = drawn.current;
    const row = rowStep(pane.scrollTop);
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
    const col = colStep(pane.scrollLeft);
    if (col !== d.col) {
      d.col = col;
      setColStart(col);
    }
  };

  const scrollToToday = useCallback(() => {
    const pane = chartPane.current;
    if (pane) pane.scrollLeft = todayScrollLeft(todayX, pane.clientWidth);
  }, [todayX]);
  useImperativeHandle(p.ref, () => ({ scrollToToday }), [scrollToToday]);
  useLayoutEffect(() => {
    scrollToToday();
    if (chartPane.current) follow(chartPane.current, true);
    // Only when the panes open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    const pane = chartPane.current;
    if (!pane) return;
    const measure = () => {
      const size = p.shared.measured(pane.clientWidth || 1600, pane.clientHeight || 800);
      setPaneSize((was) => (was.w === size.w && was.h === size.h ? was : size));
    };
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(pane);
    return () => ro?.disconnect();
  }, [p.shared]);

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
  }, []);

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
  const [, setFocusTick] = useState(0);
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
      pane.scrollTop = scrollTopShowing(row, pane.scrollTop, pane.clientHeight);
      syncScroll(pane, taskPane.current);
    }
    setFocusTick((n) => n + 1); // render again so the field gets its focus
  };

  const order = useMemo(() => effectiveColumnOrder(config.view.colOrder, p.extras), [config, p.extras]);
  const hidden = useMemo(() => hiddenColumns(config), [config]);
  const widths = useMemo(() => columnWidths(config, p.extras), [config, p.extras]);
  const selectedSet = useMemo(() => new Set(p.selection), [p.selection]);
  const predIds = useMemo(() => {
    const id = p.predecessorsOf ?? predHover;
    if (id === null || !Object.prototype.hasOwnProperty.call(config.deps, id)) return [];
    return config.deps[id].map((d) => d.on);
  }, [p.predecessorsOf, predHover, config]);
  const predSet = useMemo(() => new Set(predIds), [predIds]);

  const own = useStableHandlers({
    onEnter: (row: number, col: string, addBelow: boolean) => {
      if (addBelow) {
        p.onAddBelow(rows[row]?.id ?? null);
        focusRow(row + 1, col);
      } else if (row + 1 < rows.length) focusRow(row + 1, col);
    },
    onPredHover: (id: number | null) => setPredHover(id),
  });

  return (
    <div className="plan-panes">
      <div ref={taskPane} className="plan-task-pane" style={{ width: taskW }} onScroll={(e) => syncScroll(e.currentTarget, chartPane.current)}>
        <PlanGrid
          rows={rows}
          order={order}
          hidden={hidden}
          widths={widths}
          extras={p.extras}
          config={config}
          details={p.details}
          selected={selectedSet}
          predHighlight={predSet}
          rowWindow={rowWindow}
          outsideVersion={p.outsideVersion}
          {...p.grid}
          {...own}
        />
      </div>
      <PaneDivider width={taskW} min={TASK_PANE_MIN} max={TASK_PANE_MAX} onResize={setTaskW} onResized={(w) => p.onTaskPaneWidth(Math.round(w))} />
      <div ref={chartPane} className="plan-chart-pane" onScroll={(e) => syncScroll(e.currentTarget, taskPane.current)}>
        <GanttChart
          tasks={rows}
          config={config}
          {...axis}
          selectedIds={p.selection}
          highlightIds={predIds}
          rowWindow={rowWindow}
          colWindow={colWindow}
          layoutKey={p.layoutVersion}
          onSelect={p.chart.onSelect}
          onEditTask={p.chart.onEditTask}
        />
      </div>
    </div>
  );
}

/** A render of the plan view that changes nothing the panes show leaves them as they are. */
export const PlanPanes = memo(PlanPanesImpl);
