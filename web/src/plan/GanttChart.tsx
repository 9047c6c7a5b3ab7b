// The time chart of a plan, drawn as SVG: a header that stays at the top and
// a body of one row per task. It holds no plan data; a drag ends in
// `onEditTask` and the plan view rewrites the note. Large plans draw only the
// rows in `rowWindow` and the day columns in `colWindow`; the body keeps its
// full size, so scrolling and the row alignment with the table stay as they
// would be with everything drawn.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactElement } from "react";
import {
  HEADER_HEIGHT,
  ROW_HEIGHT,
  barExtent,
  dateX,
  dependencyPath,
  dependencySides,
  dragDeltaDays,
  dragPatch,
  dragPreview,
  headerModel,
  rowAnchors,
  type DragMode,
  type GanttDrag,
} from "./ganttGeometry";
import { daysBetween, workdayTest, type WorkdayTest } from "./planDates";
import type { PlanConfig, PlanZoom, ScheduledTask, TaskDependency } from "./planTypes";

export interface ConflictBand {
  row: number;
  s: string;
  e: string;
}

export interface GanttChartProps {
  tasks: readonly ScheduledTask[];
  config: PlanConfig;
  zoom: PlanZoom;
  dayWidth: number;
  today: string;
  startISO: string;
  totalDays: number;
  selectedIds: readonly number[];
  highlightIds?: readonly number[];
  readOnly?: boolean;
  conflictRanges?: readonly ConflictBand[];
  onSelect: (id: number) => void;
  onEditTask: (id: number, patch: { start?: string; days?: number }) => void;
  /** Rows to draw, [from, to); all when absent. */
  rowWindow?: readonly [number, number];
  /** Horizontal pixels whose day columns, ticks and shading are drawn, [from, to); all when absent. */
  colWindow?: readonly [number, number];
  /**
   * Changes whenever a row's place, dates or shape may have changed; while it
   * stays the same a new `tasks` differs only in what a row says. Absent, every
   * new `tasks` counts as changed.
   */
  layoutKey?: number;
}

const STATUS_LOOK: Record<string, { fill: string; stroke: string; width: number }> = {
  normal: { fill: "#e6f1fb", stroke: "#185fa5", width: 1 },
  overdue: { fill: "#fbe3e1", stroke: "#ef4444", width: 1.5 },
  lateStart: { fill: "#fbeccf", stroke: "#f59e0b", width: 1.5 },
};

interface TaskShapeProps {
t: ScheduledTask;
i: number;
startISO: string;
dayWidth: number;
test: WorkdayTest;
readOnly: boolean;
pct: boolean;
res: boolean;
/** Where a drag of this task would put it, while one goes on. */
preview: { start: string; days: number } | null;
press: (e: ReactPointerEvent, task: ScheduledTask, mode: DragMode) => void;
}

/** One row's bar, summary or milestone; a row draws again only when its own props change. */
const TaskShape = memo(function TaskShape({ t, i, startISO, dayWidth, test, readOnly, pct, res, preview, press }: TaskShapeProps): ReactElement {
  const cy = i * ROW_HEIGHT + ROW_HEIGHT / 2;
  if (t.isMilestone) {
    const cx = dateX(startISO, t.computedStart, dayWidth) + dayWidth / 2;
    return (
      <polygon
        key={t.id}
        data-task-id={t.id}
        className="gantt-milestone"
        points={`${cx},${cy - 7} ${cx + 7},${cy} ${cx},${cy + 7} ${cx - 7},${cy}`}
        fill="#8b5cf6"
        onPointerDown={(e) => press(e, t, "move")}
      />
    );
  }
  if (t.isSummary) {
    const L = dateX(startISO, t.computedStart, dayWidth);
    const W = Math.max(dayWidth, (daysBetween(t.computedStart, t.computedEnd) + 1) * dayWidth);
    return (
      <g key={t.id} data-task-id={t.id} className="gantt-summary" fill="var(--muted, #6b7280)" onPointerDown={(e) => press(e, t, "move")}>
        <rect x={L} y={cy - 3} width={W} height={6} />
        <polygon className="gantt-cap" points={`${L},${cy - 3} ${L + 5},${cy - 3} ${L},${cy + 5}`} />
        <polygon className="gantt-cap" points={`${L + W},${cy - 3} ${L + W - 5},${cy - 3} ${L + W},${cy + 5}`} />
      </g>
    );
  }
  const dragged = preview;
  const start = dragged ? dragged.start : t.computedStart;
  const days = dragged ? dragged.days : t.days ?? 1;
  const { x, w } = barExtent(start, days, startISO, dayWidth, test);
  const look = STATUS_LOOK[t.status] ?? STATUS_LOOK.normal;
  const progress = Math.round((w * Math.min(100, Math.max(0, t.percent))) / 100);
  const showPct = pct && t.percent > 0 && t.percent < 100;
  return (
    <g key={t.id} data-task-id={t.id} className="gantt-task" opacity={dragged ? 0.85 : undefined}>
      <rect
        className="gantt-bar"
        x={x}
        y={cy - 8}
        width={w}
        height={16}
        rx={4}
        fill={look.fill}
        stroke={look.stroke}
        strokeWidth={look.width}
        style={{ cursor: readOnly ? "pointer" : "grab" }}
        onPointerDown={(e) => press(e, t, "move")}
      />
      {progress > 0 && (
        <rect className="gantt-progress" x={x} y={cy - 8} width={progress} height={16} rx={4} fill="url(#planProgress)" pointerEvents="none" />
      )}
      {!readOnly && (
        <>
          <rect className="gantt-handle-l" x={x} y={cy - 8} width={6} height={16} fill="transparent" style={{ cursor: "ew-resize" }} onPointerDown={(e) => press(e, t, "l")} />
          <rect
            className="gantt-handle-r"
            x={x + w - 6}
            y={cy - 8}
            width={6}
            height={16}
            fill="transparent"
            style={{ cursor: "ew-resize" }}
            onPointerDown={(e) => press(e, t, "r")}
          />
        </>
      )}
      {showPct && (
        <text x={x + w + 6} y={cy + 4} fontSize={10.5} fill="var(--muted, #6b7280)">
          {t.percent}%
        </text>
      )}
      {res && t.resource && (
        <text x={x + w + 6 + (showPct ? 30 : 0)} y={cy + 4} fontSize={11} fill="var(--muted, #6b7280)">
          {t.resource}
        </text>
      )}
    </g>
  );
});

function GanttChartImpl(props: GanttChartProps) {
  const { tasks, config, zoom, dayWidth, today, startISO, totalDays, readOnly = false } = props;
  const width = totalDays * dayWidth;
  const bodyHeight = Math.max(ROW_HEIGHT, tasks.length * ROW_HEIGHT);
  const test = useMemo(() => workdayTest(config), [config]);
  const header = useMemo(
    () => headerModel(startISO, totalDays, zoom, dayWidth, config.workdays, config.holidays, today),
    [startISO, totalDays, zoom, dayWidth, config.workdays, config.holidays, today],
  );
  const [drag, setDrag] = useState<GanttDrag | null>(null);
  const dragRef = useRef<GanttDrag | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  // The window listeners live only while a drag does.
  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const delta = dragDeltaDays(e.clientX, d.startX, propsRef.current.dayWidth);
      if (delta !== d.deltaDays) {
        dragRef.current = { ...d, deltaDays: delta };
        setDrag(dragRef.current);
      }
    };
    const end = () => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (!d) return;
      const patch = dragPatch(d, workdayTest(propsRef.current.config));
      if (patch) propsRef.current.onEditTask(d.id, patch);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
  }, [drag !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const press = (e: ReactPointerEvent, task: ScheduledTask, mode: DragMode) => {
    if (e.button !== 0) return;
    props.onSelect(task.id);
    if (readOnly || task.isSummary || task.isMilestone) return;
    e.preventDefault();
    e.stopPropagation();
    // Capture keeps the release coming here even outside the chart or the window.
    try {
      (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    } catch {
      // A synthetic pointer has nothing to capture.
    }
    const d: GanttDrag = {
      id: task.id,
      mode,
      startX: e.clientX,
      origStart: task.computedStart,
      origEnd: task.computedEnd,
      origDays: task.days ?? 1,
      deltaDays: 0,
    };
    dragRef.current = d;
    setDrag(d);
  };

  // The rows' shapes keep one press handler, which reaches this render's state.
  const pressRef = useRef(press);
  pressRef.current = press;
  const stablePress = useCallback((e: ReactPointerEvent, task: ScheduledTask, mode: DragMode) => pressRef.current(e, task, mode), []);

  const [from, to] = props.rowWindow ?? [0, tasks.length];
  const selected = useMemo(() => new Set(props.selectedIds), [props.selectedIds]);
  const highlighted = useMemo(() => new Set(props.highlightIds ?? []), [props.highlightIds]);
  // The arrows' rows, found once per layout: typing a name leaves them all where they are. A path
  // is worked out when its arrow is first drawn and kept for the same layout.
  const layoutKey = props.layoutKey ?? tasks;
  const links = useMemo(() => {
    const list: { i: number; j: number; type: TaskDependency["type"]; key: string }[] = [];
    if (config.view.links !== false) {
      const rowOf = new Map(tasks.map((t, i) => [t.id, i]));
      for (let i = 0; i < tasks.length; i++) {
        const succ = tasks[i];
        const deps = Object.prototype.hasOwnProperty.call(config.deps, succ.id) ? config.deps[succ.id] : [];
        for (const dep of deps) {
          const j = rowOf.get(dep.on);
          if (j !== undefined) list.push({ i, j, type: dep.type, key: `${dep.on}-${succ.id}-${dep.type}` });
        }
      }
    }
    return { list, tasks, paths: new Map<string, string>() };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layoutKey, config.deps, config.view.links, startISO, dayWidth]);
  const linkPath = (l: (typeof links.list)[number]) => {
    let d = links.paths.get(l.key);
    if (d === undefined) {
      // The layout's own rows: under the same layout key their places and dates are the same.
      const pred = links.tasks[l.j];
      const succ = links.tasks[l.i];
      const sides = dependencySides(l.type);
      const pa = rowAnchors(pred, startISO, dayWidth);
      const sa = rowAnchors(succ, startISO, dayWidth);
      d = dependencyPath(
        [sides.from === "right" ? pa.right : pa.left, l.j * ROW_HEIGHT + ROW_HEIGHT / 2],
        [sides.to === "left" ? sa.left : sa.right, l.i * ROW_HEIGHT + ROW_HEIGHT / 2],
        sides.from,
        sides.to,
      );
      links.paths.set(l.key, d);
    }
    return d;
  };

  const bands: ReactElement[] = [];
  const shapes: ReactElement[] = [];
  for (let i = Math.max(0, from); i < Math.min(tasks.length, to); i++) {
    const t = tasks[i];
    const y = i * ROW_HEIGHT;
    if (highlighted.has(t.id) && !selected.has(t.id)) {
      bands.push(<rect key={`h${t.id}`} className="gantt-pred-band" x={0} y={y} width={width} height={ROW_HEIGHT} fill="#facc15" opacity={0.18} />);
    }
    if (selected.has(t.id)) {
      bands.push(
        <rect key={`s${t.id}`} className="gantt-selected-band" x={0} y={y} width={width} height={ROW_HEIGHT} fill="var(--accent-soft, #dbeafe)" opacity={0.55} />,
      );
    }
    shapes.push(
      <TaskShape
        key={t.id}
        t={t}
        i={i}
        startISO={startISO}
        dayWidth={dayWidth}
        test={test}
        readOnly={readOnly}
        pct={config.view.pct !== false}
        res={config.view.res === true}
        preview={drag && drag.id === t.id && !t.isSummary && !t.isMilestone ? dragPreview(drag, test) : null}
        press={stablePress}
      />,
    );
  }

  // Arrows between drawn rows, only those that reach into the drawn window.
  const arrows: { key: string; d: string; active: boolean }[] = [];
  for (const l of links.list) {
    if (Math.max(l.i, l.j) < from || Math.min(l.i, l.j) >= to) continue;
    arrows.push({ key: l.key, d: linkPath(l), active: selected.has(tasks[l.i].id) || selected.has(tasks[l.j].id) });
  }
  arrows.sort((a, b) => Number(a.active) - Number(b.active));

  const todayX = header.todayX;
  // Columns and lines span only the drawn rows: the same picture where anything is drawn, far less to paint.
  const bandTop = Math.max(0, from) * ROW_HEIGHT;
  const bandHeight = Math.max(0, Math.min(bodyHeight, to * ROW_HEIGHT) - bandTop);
  const xFrom = Math.max(0, Math.min(width, props.colWindow?.[0] ?? 0));
  const xTo = Math.max(xFrom, Math.min(width, props.colWindow?.[1] ?? width));
  // At least a row high, so that an empty chart still takes its presses.
  const svgHeight = Math.max(ROW_HEIGHT, bandHeight);
  const svgTop = Math.max(0, Math.min(bandTop, bodyHeight - svgHeight));
  // Day columns near the screen only; a wide axis has thousands of them.
  const days = useMemo(() => {
    const near = (x: number) => x + dayWidth > xFrom && x < xTo;
    return { shades: header.shades.filter((d) => near(d.x)), ticks: header.ticks.filter((d) => near(d.x)) };
  }, [header, dayWidth, xFrom, xTo]);
  const headerSvg = useMemo(
    () => (
      <div className="gantt-header-strip" style={{ position: "sticky", top: 0, zIndex: 1, width, height: HEADER_HEIGHT, background: "var(--surface-strong, #eef0f3)" }}>
      <svg
        className="gantt-header"
        width={xTo - xFrom}
        height={HEADER_HEIGHT}
        viewBox={`${xFrom} 0 ${xTo - xFrom} ${HEADER_HEIGHT}`}
        style={{ position: "absolute", left: xFrom, top: 0, display: "block" }}
      >
        <rect x={0} y={0} width={width} height={HEADER_HEIGHT} fill="var(--surface-strong, #eef0f3)" />
        {days.shades.map((s) => (
          <rect key={s.x} className={`gantt-${s.kind}`} x={s.x} y={23} width={dayWidth} height={23} fill={s.kind === "holiday" ? "#e2504a21" : "#8080801a"} />
        ))}
        {header.bands.map((b) => (
          <g key={b.x}>
            <line x1={b.x} x2={b.x} y1={0} y2={HEADER_HEIGHT} stroke="var(--border, #d0d4da)" />
            <text className="gantt-month" x={b.x + 6} y={header.labelY} fontSize={11.5} fill="var(--text, #222)">
              {b.label}
            </text>
          </g>
        ))}
        {days.ticks.map((t) => (
          <text key={t.x} className="gantt-tick" x={t.x + 3} y={39} fontSize={10} fill="var(--muted, #6b7280)">
            {t.label}
          </text>
        ))}
        <line x1={0} x2={width} y1={45.5} y2={45.5} stroke="var(--border, #d0d4da)" />
        {todayX !== null && <polygon className="gantt-today-marker" points={`${todayX - 4},45 ${todayX + 4},45 ${todayX},40`} fill="#e2504a" />}
      </svg>
      </div>
    ),
    [header, days, width, dayWidth, todayX, xFrom, xTo],
  );
  // The columns are drawn once for the window's height and moved with it: scrolling changes one transform.
  const columnShapes = useMemo(
    () => (
      <>
        {days.shades.map((s) => (
          <rect key={s.x} className={`gantt-${s.kind}`} x={s.x} y={0} width={dayWidth} height={bandHeight} fill={s.kind === "holiday" ? "#e2504a21" : "#8080801a"} />
        ))}
        {days.ticks.map((t) => (
          <line key={t.x} x1={t.x} x2={t.x} y1={0} y2={bandHeight} stroke="var(--border, #d0d4da)" strokeOpacity={0.45} />
        ))}
        {header.bands.map((b) => (
          <line key={b.x} x1={b.x} x2={b.x} y1={0} y2={bandHeight} stroke="var(--border, #d0d4da)" strokeOpacity={0.9} />
        ))}
        {todayX !== null && (
          <line className="gantt-today" x1={todayX} x2={todayX} y1={0} y2={bandHeight} stroke="#e2504a" strokeWidth={1.3} strokeDasharray="4 3" />
        )}
      </>
    ),
    [header, days, dayWidth, bandHeight, todayX],
  );
  const columns = <g transform={`translate(0 ${bandTop})`}>{columnShapes}</g>;
  return (
    <div className="gantt-chart" style={{ width }} data-testid="gantt-chart">
      {headerSvg}
      {/* The space keeps the full size; the drawing covers only the drawn rows and days, since a
          picture as large as a big plan's whole chart is slow for the web view to lay out and paint. */}
      <div className="gantt-body-space" style={{ position: "relative", width, height: bodyHeight }}>
      <svg
        className="gantt-body"
        width={xTo - xFrom}
        height={svgHeight}
        viewBox={`${xFrom} ${svgTop} ${xTo - xFrom} ${svgHeight}`}
        style={{ position: "absolute", left: xFrom, top: svgTop, display: "block" }}
      >
        <defs>
          <linearGradient id="planProgress" x1="0" x2="1" y1="0" y2="0">
            <stop offset="0" stopColor="#5BA0E8" />
            <stop offset="1" stopColor="#0C447C" />
          </linearGradient>
          <marker id="planDepArrow" markerWidth={7} markerHeight={7} refX={5} refY={3} orient="auto" viewBox="0 0 6 6">
            <path d="M0,0 L5,3 L0,6 Z" fill="var(--muted, #6b7280)" opacity={0.7} />
          </marker>
          <marker id="planDepArrowA" markerWidth={8} markerHeight={8} refX={5} refY={3} orient="auto" viewBox="0 0 6 6">
            <path d="M0,0 L5,3 L0,6 Z" fill="var(--accent, #2563eb)" />
          </marker>
          <pattern id="planConflictHatch" width={6} height={6} patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
            <rect width={6} height={6} fill="rgba(226,80,74,0.18)" />
            <line x1={0} y1={0} x2={0} y2={6} stroke="#E2504A" strokeWidth={1.4} />
          </pattern>
        </defs>
        {bands}
        {columns}
        {shapes}
        {arrows.map((a) => (
          <path
            key={a.key}
            className={a.active ? "gantt-arrow gantt-arrow-active" : "gantt-arrow"}
            d={a.d}
            fill="none"
            stroke={a.active ? "var(--accent, #2563eb)" : "var(--muted, #6b7280)"}
            strokeOpacity={a.active ? 1 : 0.5}
            strokeWidth={a.active ? 2 : 1.3}
            markerEnd={a.active ? "url(#planDepArrowA)" : "url(#planDepArrow)"}
            pointerEvents="none"
          />
        ))}
        {(props.conflictRanges ?? [])
          .filter((c) => c.row >= from && c.row < to)
          .map((c) => (
            <rect
              key={`${c.row}:${c.s}`}
              className="gantt-conflict"
              x={dateX(startISO, c.s, dayWidth)}
              y={c.row * ROW_HEIGHT + 16 - 9}
              width={(daysBetween(c.s, c.e) + 1) * dayWidth}
              height={18}
              fill="url(#planConflictHatch)"
              stroke="#e2504a"
              strokeWidth={1}
              pointerEvents="none"
            />
          ))}
      </svg>
      </div>
    </div>
  );
}

export const GanttChart = memo(GanttChartImpl);
