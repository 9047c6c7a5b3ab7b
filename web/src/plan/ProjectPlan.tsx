// The plan view: the toolbar over the task table beside the time chart, or
// over the Resources view. It never writes files: each action produces the
// note's new text and hands it to `onChange`; the owner keeps the content and
// its undo history. The view reads the note again whenever it changes, so an
// edit in the source view, an undo or a reload shows at once.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { fireWindowEvent } from "../platform/events";
import { CalendarPopover } from "./CalendarPopover";
import { DAY_WIDTHS, timelineRange, type ChartAxis } from "./ganttGeometry";
import type { TypedKey } from "./PlanGrid";
import { PlanPanes, type GridCommands, type PlanPanesHandle } from "./PlanPanes";
import { PlanToolbar, type PlanMode, type ToolbarCommands, type ToolbarMenu } from "./PlanToolbar";
import { todayIso, workdayTest } from "./planDates";
import { applyRowChange, countOf, detailsAfter, highlighted, lastSelected, pressRow, rowChanges, selectedInOrder, toggledIn, withTaskChanged, type RowChange } from "./planEdits";
import { keptFromWindow, planKeyCommand } from "./planKeys";
import { copyRows } from "./planOutline";
import { PlanReadings } from "./planReadings";
import { groupByResource } from "./planResources";
import { formatPredecessors } from "./planText";
import { PredecessorPopover } from "./PredecessorPopover";
import { ResourcesView } from "./ResourcesView";
import { RowMenu, type RowCommand } from "./RowMenu";
import { SharedPlanState } from "./sharedPlanState";
import { useStableHandlers } from "./stableHandlers";
import { TaskDetailsDialog } from "./TaskDetailsDialog";
import { cloneConfig, emptyDetails, type PlanConfig, type PlanState, type PlanTask, type PlanZoom } from "./planTypes";
import { usePlanNote } from "./usePlanNote";
import { endEdit, predecessorEdit, startEdit, typedCell, visibleRows } from "./planView";
import "./projectPlan.css";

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

function isTextField(el: EventTarget | null): boolean {
  return el instanceof HTMLElement && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
}

/** A short notice at the bottom of the view that goes by itself. */
function useToast(): [{ text: string; n: number } | null, (text: string) => void] {
  const [toast, setToast] = useState<{ text: string; n: number } | null>(null);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  return [toast, useCallback((text: string) => setToast((t) => ({ text, n: (t?.n ?? 0) + 1 })), [])];
}

function ProjectPlanImpl(props: ProjectPlanProps) {
  const [today] = useState(() => props.today ?? todayIso());
  const [ownShared] = useState(() => props.shared ?? new SharedPlanState());
  const shared = props.shared ?? ownShared;
  const note = usePlanNote(props.content, today, shared.readings(() => new PlanReadings()), props.onChange);
  const { parsed, schedule } = note;
  const config = parsed.ok ? parsed.config : null;
  const [zoomState, setZoomState] = useState<PlanZoom | null>(null);
  const zoom: PlanZoom = zoomState ?? config?.view.zoom ?? "week";
  const dayWidth = DAY_WIDTHS[zoom];
  const [selection, setSelection] = useState<readonly number[]>([]);
  const anchor = useRef<number | null>(null);
  const [mode, setModeRaw] = useState<PlanMode>("tasks");
  const [cycleMessage, setCycleMessage] = useState<string | null>(null);
  const [toast, showToast] = useToast();
  const [menu, setMenu] = useState<ToolbarMenu | "row" | null>(null);
  const [detailsFor, setDetailsFor] = useState<number | null>(null);
  const [rowMenu, setRowMenu] = useState<{ x: number; y: number } | null>(null);
  const [predPopover, setPredPopover] = useState<{ anchor: HTMLElement; id: number } | null>(null);
  const [calendar, setCalendar] = useState<{ anchor: HTMLElement; iso: string; commit: (iso: string) => void } | null>(null);
  const [resourceSel, setResourceSel] = useState<number | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const panes = useRef<PlanPanesHandle>(null);

  const setMode = (m: PlanMode) => {
    setModeRaw(m);
    props.onModeChange?.(m);
  };
  useEffect(() => {
    props.onModeChange?.("tasks");
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const rows = useMemo(() => (config ? visibleRows(schedule.tasks, config.view.collapsed) : []), [schedule, config]);
  const range = useMemo(
    () => timelineRange(schedule.tasks, config?.start ?? "", today, zoom),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [note.layoutVersion, config?.start, today, zoom],
  );
  const axis = useMemo<ChartAxis>(() => ({ zoom, dayWidth, today, ...range }), [zoom, dayWidth, today, range]);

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

  // The handlers below are made on every render and read this render's plan; the panes get
  // them made stable, so a render that changes none of their data skips them.
  const tasks: readonly PlanTask[] = parsed.ok ? parsed.tasks : [];
  const editTask = (id: number, change: (t: PlanTask) => PlanTask | null) => {
    const next = withTaskChanged(tasks, id, change);
    if (next) note.write(next);
  };
  const configure = (change: (c: PlanConfig) => void) => {
    if (!parsed.ok) return;
    const cfg = cloneConfig(parsed.config);
    change(cfg);
    note.write(parsed.tasks, cfg);
  };
  const changeRows = (change: (s: PlanState) => RowChange) => {
    if (!parsed.ok) return;
    const r = applyRowChange({ tasks: parsed.tasks, config: parsed.config, details: parsed.details }, change);
    note.write(r.state.tasks, r.state.config, r.state.details);
    if (r.selection) setSelection(r.selection);
    if (r.anchor !== undefined) anchor.current = r.anchor;
  };
  /** Runs a change of the selected rows, when any selected row is still in the plan. */
  const changeSelected = (change: (ids: readonly number[]) => (s: PlanState) => RowChange) => {
    const ids = selectedInOrder(tasks, selection);
    if (ids.length) changeRows(change(ids));
  };
  const add = (after: number | null) => changeRows(rowChanges.addAfter(after));
  const commands: ToolbarCommands = {
    add: () => add(lastSelected(tasks, selection)),
    subtask: () => {
      const id = lastSelected(tasks, selection);
      if (id !== null) changeRows(rowChanges.subtask(id));
    },
    indent: () => changeSelected(rowChanges.indent),
    outdent: () => changeSelected(rowChanges.outdent),
    copy: () => {
      if (!parsed.ok || !selection.length) return;
      const copied = copyRows({ tasks: parsed.tasks, config: parsed.config }, selectedInOrder(tasks, selection));
      shared.copy(copied);
      showToast(`Copied ${countOf(copied.length, "row")}`);
    },
    paste: () => {
      const copied = shared.copiedRows;
      if (!copied.length) {
        showToast("Nothing to paste");
        return;
      }
      changeRows(rowChanges.paste(lastSelected(tasks, selection), copied));
      showToast(`Pasted ${countOf(copied.length, "row")}`);
    },
    remove: () => changeSelected(rowChanges.remove),
    highlight: (colour) => {
      if (!parsed.ok || !selection.length) return;
      setMenu(null);
      note.write(parsed.tasks, highlighted(parsed.config, selection, colour));
    },
    today: () => {
      panes.current?.scrollToToday();
      showToast("Jumped to today");
    },
    refresh: () => {
      note.refresh();
      showToast("Refreshed");
    },
    zoom: (z) => {
      setZoomState(z);
      if (config && config.view.zoom !== z) configure((c) => (c.view.zoom = z));
    },
    mode: setMode,
    configure,
    notify: showToast,
  };

  const onPred = (id: number, text: string): string => {
    if (!config) return text;
    const r = predecessorEdit(tasks, config, id, text);
    setCycleMessage(r.message);
    note.write(r.tasks, r.config);
    return formatPredecessors(r.kept);
  };

  const grid: GridCommands = useStableHandlers({
    onRowPress: (id: number, mods: { shift: boolean; ctrl: boolean }) => {
      const next = pressRow(
        tasks.map((t) => t.id),
        selection,
        anchor.current,
        id,
        mods,
      );
      setSelection(next.selection);
      anchor.current = next.anchor;
    },
    onType: (id: number, key: TypedKey, text: string) => editTask(id, (t) => typedCell(t, key, text)),
    onStart: (id: number, text: string) => editTask(id, (t) => startEdit(t, text, config?.start ?? "", today)),
    onEnd: (id: number, text: string) => {
      const s = schedule.tasks.find((t) => t.id === id);
      if (s && config) editTask(id, (t) => endEdit(t, s.computedStart, text, config.start, today, workdayTest(config)));
    },
    onPred,
    onToggleCollapse: (id: number) =>
      configure((c) => {
        const list = toggledIn(c.view.collapsed, id);
        if (list) c.view.collapsed = list;
        else delete c.view.collapsed;
      }),
    onDetails: (id: number) => setDetailsFor(id),
    onInsertBelow: (id: number) => add(id),
    onPickDate: (a: HTMLElement, iso: string, commit: (iso: string) => void) => setCalendar({ anchor: a, iso, commit }),
    onPredButton: (a: HTMLElement, id: number) => setPredPopover((p) => (p && p.id === id ? null : { anchor: a, id })),
    onRowMenu: (id: number, x: number, y: number) => {
      if (!selection.includes(id)) setSelection([id]);
      anchor.current = id;
      setRowMenu({ x, y });
      setMenu("row");
    },
    onColumnWidths: (w: Record<string, number>) => configure((c) => (c.view.cols = w)),
    onColumnOrder: (o: string[]) => configure((c) => (c.view.colOrder = o)),
  });
  const chart = useStableHandlers({
    onSelect: (id: number) => {
      setSelection([id]);
      anchor.current = id;
    },
    onEditTask: (id: number, patch: { start?: string; days?: number }) => editTask(id, (t) => ({ ...t, ...patch })),
  });
  const panesOwn = useStableHandlers({
    onAddBelow: add,
    onTaskPaneWidth: (w: number) => configure((c) => (c.view.taskW = w)),
  });

  const rowCommand: Record<RowCommand, () => void> = {
    insertAbove: () => anchor.current !== null && changeRows(rowChanges.insertAbove(anchor.current)),
    insertBelow: () => anchor.current !== null && add(anchor.current),
    indent: commands.indent,
    outdent: commands.outdent,
    copy: commands.copy,
    paste: commands.paste,
    delete: commands.remove,
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const command = planKeyCommand(e, mode === "tasks", isTextField(e.target));
    if (command === null) return;
    e.preventDefault();
    if (keptFromWindow(command)) e.stopPropagation();
    if (command === "undo") props.onUndo?.();
    else if (command === "redo") props.onRedo?.();
    else if (command === "save" || command === "saveAs") {
      // A field that commits on leaving hands its text over first.
      const field = document.activeElement;
      if (field instanceof HTMLInputElement && root.current?.contains(field)) {
        field.blur();
        field.focus();
      }
      fireWindowEvent("velmor-save", { shift: command === "saveAs" });
    } else if (command === "copy") commands.copy();
    else if (command === "paste") commands.paste();
    else commands.remove();
  };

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

  const warnings = [...parsed.warnings, ...schedule.warnings, ...(cycleMessage ? [cycleMessage] : [])];
  const detailsTask = detailsFor === null ? undefined : parsed.tasks.find((t) => t.id === detailsFor);
  return (
    <div className="project-plan" data-testid="project-plan" ref={root} tabIndex={-1} onKeyDown={onKeyDown}>
      <PlanToolbar
        fileActions={props.fileActions}
        mode={mode}
        zoom={zoom}
        config={config}
        extras={parsed.extraColumns}
        selection={selection}
        menu={menu === "row" ? null : menu}
        onMenu={setMenu}
        commands={commands}
        onSwitchToSource={props.onSwitchToSource}
      />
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
      {mode === "resources" ? (
        <ResourcesView
          view={groupByResource(schedule.tasks, config)}
          config={config}
          axis={axis}
          selectedId={resourceSel}
          onSelect={setResourceSel}
        />
      ) : (
        <PlanPanes
          ref={panes}
          shared={shared}
          rows={rows}
          config={config}
          extras={parsed.extraColumns}
          details={parsed.details}
          axis={axis}
          selection={selection}
          predecessorsOf={predPopover?.id ?? null}
          outsideVersion={note.outsideVersion}
          layoutVersion={note.layoutVersion}
          grid={grid}
          chart={chart}
          onAddBelow={panesOwn.onAddBelow}
          onTaskPaneWidth={panesOwn.onTaskPaneWidth}
        />
      )}
      {toast && (
        <div className="plan-toast" role="status" key={toast.n}>
          {toast.text}
        </div>
      )}
      {detailsTask && (
        <TaskDetailsDialog
          id={detailsTask.id}
          name={detailsTask.name}
          details={parsed.details[detailsTask.id] ?? emptyDetails()}
          onCommit={(d) => {
            const next = detailsAfter(parsed.details, detailsTask.id, d, parsed.details[detailsTask.id] ?? emptyDetails());
            if (next) note.write(parsed.tasks, undefined, next);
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
