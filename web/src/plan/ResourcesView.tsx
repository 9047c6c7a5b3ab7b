// Who is busy when: the plan's tasks grouped by the people in their Resource
// cells, as labels beside a read-only chart with double bookings hatched.

import { useMemo, useRef, useState } from "react";
import { GanttChart, type ConflictBand } from "./GanttChart";
import { HEADER_HEIGHT, ROW_HEIGHT, type ChartAxis } from "./ganttGeometry";
import { PaneDivider } from "./PaneDivider";
import type { ResourceView } from "./planResources";
import type { PlanConfig } from "./planTypes";

export interface ResourcesViewProps {
  view: ResourceView;
  config: PlanConfig;
  axis: ChartAxis;
  selectedId: number | null;
  onSelect: (id: number) => void;
}

const LEFT_DEFAULT = 280;
const LEFT_MIN = 140;
const LEFT_MAX = 640;

export function ResourcesView(p: ResourcesViewProps) {
  const [left, setLeft] = useState(LEFT_DEFAULT);
  const tasks = useMemo(() => p.view.rows.map((r) => r.task), [p.view]);
  const conflicts = useMemo<ConflictBand[]>(() => p.view.rows.flatMap((r, row) => r.conflicts.map((c) => ({ row, s: c.start, e: c.end }))), [p.view]);
  const selected = useMemo(() => (p.selectedId === null ? [] : [p.selectedId]), [p.selectedId]);
  const labels = useRef<HTMLDivElement>(null);
  const chart = useRef<HTMLDivElement>(null);
  return (
    <div className="plan-resources" data-testid="plan-resources">
      <div ref={labels} className="plan-resources-labels" style={{ width: left }} onScroll={(e) => chart.current && (chart.current.scrollTop = e.currentTarget.scrollTop)}>
        <div className="plan-resources-head" style={{ height: HEADER_HEIGHT }}>
          Resource / Task
        </div>
        {p.view.rows.map((r) => (
          <div
            key={r.id}
            className={["plan-resources-row", `plan-resources-${r.kind}`, p.selectedId === r.id ? "plan-row-selected" : ""].join(" ")}
            style={{ height: ROW_HEIGHT }}
            data-row-id={r.id}
            title={r.kind === "task" ? r.label : undefined}
            onPointerDown={() => p.onSelect(r.id)}
          >
            {r.kind === "group" ? (
              <>
                <b>{r.label}</b> <span className="plan-muted">{r.meta}</span>
              </>
            ) : (
              r.label
            )}
          </div>
        ))}
      </div>
      <PaneDivider width={left} min={LEFT_MIN} max={LEFT_MAX} onResize={setLeft} />
      <div ref={chart} className="plan-chart-pane" onScroll={(e) => labels.current && (labels.current.scrollTop = e.currentTarget.scrollTop)}>
        <GanttChart
          tasks={tasks}
          config={p.config}
          {...p.axis}
          selectedIds={selected}
          readOnly
          conflictRanges={conflicts}
          onSelect={p.onSelect}
          onEditTask={() => undefined}
        />
      </div>
    </div>
  );
}
