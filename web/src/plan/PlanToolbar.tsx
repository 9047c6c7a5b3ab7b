// The plan view's toolbar: the root's file actions, the row commands, zoom,
// the holiday, column and chart menus, and the switch between the task and
// resource views. It holds only the highlight colour last chosen; every
// change goes to the plan view through its commands.

import { useState, type ReactNode } from "react";
import { allHolidaySets, applyHolidaySet, matchingHolidaySet } from "./holidaySets";
import { countOf, toggledIn } from "./planEdits";
import { HIGHLIGHT_COLOURS } from "./PlanGrid";
import { PlanMenu, PlanMenuItem } from "./PlanMenu";
import type { ExtraColumn, PlanConfig, PlanZoom } from "./planTypes";
import { PLAN_COLUMNS, effectiveColumnOrder, hiddenColumns } from "./planView";

export type PlanMode = "tasks" | "resources";
export type ToolbarMenu = "holidays" | "columns" | "gantt" | "colours";

export interface ToolbarCommands {
  add(): void;
  subtask(): void;
  indent(): void;
  outdent(): void;
  copy(): void;
  paste(): void;
  remove(): void;
  /** Highlights the selected rows, or takes their highlight away for null. */
  highlight(colour: string | null): void;
  today(): void;
  refresh(): void;
  zoom(zoom: PlanZoom): void;
  mode(mode: PlanMode): void;
  /** Changes a copy of the plan's settings and writes it. */
  configure(change: (c: PlanConfig) => void): void;
  notify(text: string): void;
}

export interface PlanToolbarProps {
  /** Placed at the start. */
  fileActions?: ReactNode;
  mode: PlanMode;
  zoom: PlanZoom;
  config: PlanConfig;
  extras: readonly ExtraColumn[];
  selection: readonly number[];
  menu: ToolbarMenu | null;
  onMenu: (menu: ToolbarMenu | null) => void;
  commands: ToolbarCommands;
  onSwitchToSource?: () => void;
}

const ZOOMS: readonly PlanZoom[] = ["day", "week", "month"];

export function PlanToolbar({ fileActions, mode, zoom, config, extras, selection, menu, onMenu, commands, onSwitchToSource }: PlanToolbarProps) {
  const [colour, setColour] = useState<string>("orange");
  const none = selection.length === 0;
  const colourInfo = HIGHLIGHT_COLOURS.find((c) => c.name === colour) ?? HIGHLIGHT_COLOURS[0];
  const allHave = (name: string) => selection.length > 0 && selection.every((id) => config.view.colors?.[id] === name);
  const sets = allHolidaySets();
  const matching = matchingHolidaySet(config);
  const matchingName = sets.find((s) => s.id === matching)?.name ?? "None";
  const order = effectiveColumnOrder(config.view.colOrder, extras);
  const hidden = hiddenColumns(config);
  const menuProps = (name: ToolbarMenu) => ({ open: menu === name, onOpenChange: (open: boolean) => onMenu(open ? name : null) });
  const pickColour = (name: string) => {
    if (none) return;
    setColour(name);
    commands.highlight(name);
  };

  return (
    <>
      <div className="plan-toolbar" role="toolbar">
        {fileActions && (
          <>
            {fileActions}
            <span className="plan-divider-v" />
          </>
        )}
        {mode === "tasks" && (
          <>
            <button type="button" title="Add task" onClick={commands.add}>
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
            <button type="button" title={`Highlight row: ${colourInfo.label}`} disabled={none} onClick={() => pickColour(colour)}>
              <span className="plan-swatch" style={{ background: colourInfo.colour }} />
            </button>
            <PlanMenu label="▾" title="Choose highlight colour" disabled={none} {...menuProps("colours")}>
              {HIGHLIGHT_COLOURS.map((c) => (
                <PlanMenuItem key={c.name} checked={allHave(c.name)} onClick={() => pickColour(c.name)}>
                  <span className="plan-swatch" style={{ background: c.tint, borderColor: c.colour }} /> {c.label}
                </PlanMenuItem>
              ))}
              <PlanMenuItem checked={selection.every((id) => !config.view.colors?.[id])} onClick={() => commands.highlight(null)}>
                {" "}
                No colour
              </PlanMenuItem>
            </PlanMenu>
            <span className="plan-divider-v" />
          </>
        )}
        <span className="plan-group" role="group" aria-label="Zoom">
          {ZOOMS.map((z) => (
            <button key={z} type="button" aria-pressed={zoom === z} className={zoom === z ? "plan-on" : undefined} onClick={() => commands.zoom(z)}>
              {z[0].toUpperCase() + z.slice(1)}
            </button>
          ))}
        </span>
        <button type="button" title="Scroll to today" onClick={commands.today}>
          Today
        </button>
        <button type="button" title="Refresh: recalculate and redraw" onClick={commands.refresh}>
          ⟳
        </button>
        <PlanMenu label="Holidays ▾" title={`Holidays: ${matchingName}. Choosing a set replaces the current one`} {...menuProps("holidays")}>
          {sets.map((s) => (
            <PlanMenuItem
              key={s.id}
              checked={matching === s.id}
              onClick={() => {
                onMenu(null);
                commands.configure((c) => Object.assign(c, applyHolidaySet(c, s)));
                commands.notify(`Holidays: ${s.name}, ${countOf(s.holidays.length, "day")}`);
              }}
            >
              {s.name} ({s.holidays.length})
            </PlanMenuItem>
          ))}
          <hr />
          <PlanMenuItem
            checked={matching === null}
            onClick={() => {
              onMenu(null);
              commands.configure((c) => (c.holidays = []));
              commands.notify("Holidays cleared. Only working days apply");
            }}
          >
            None <span className="plan-muted">(working days only)</span>
          </PlanMenuItem>
          <p className="plan-menu-hint">Picking a set REPLACES the current holidays. Manage sets in Settings → Plan.</p>
        </PlanMenu>
        <PlanMenu label="Columns ▾" title="Show or hide table columns" {...menuProps("columns")}>
          <p className="plan-menu-title">Show</p>
          {order.map((k) => {
            const builtIn = PLAN_COLUMNS.find((c) => c.key === k);
            const extra = extras.find((e) => e.key === k);
            return (
              <PlanMenuItem
                key={k}
                toggle
                checked={!hidden.has(k)}
                disabled={k === "task"}
                title={k === "task" ? "Task is always shown" : extra ? "Added outside Velmor, so it is read-only here" : undefined}
                onClick={() =>
                  commands.configure((c) => {
                    const list = toggledIn(c.view.hidden, k);
                    if (list) c.view.hidden = list;
                    else delete c.view.hidden;
                  })
                }
              >
                {builtIn ? builtIn.menuLabel : `${extra?.name ?? k} (read-only)`}
              </PlanMenuItem>
            );
          })}
          <p className="plan-menu-hint">Hiding only changes the view. The data stays in the file.</p>
        </PlanMenu>
        <PlanMenu label="Gantt ▾" title="Gantt display options" {...menuProps("gantt")}>
          <p className="plan-menu-title">Show</p>
          <PlanMenuItem toggle checked={config.view.links} onClick={() => commands.configure((c) => (c.view.links = !c.view.links))}>
            {" "}
            Dependency lines
          </PlanMenuItem>
          <PlanMenuItem toggle checked={config.view.pct} onClick={() => commands.configure((c) => (c.view.pct = !c.view.pct))}>
            {" "}
            % at bar end
          </PlanMenuItem>
          <PlanMenuItem toggle checked={config.view.res} onClick={() => commands.configure((c) => (c.view.res = !c.view.res))}>
            {" "}
            Resource on bar
          </PlanMenuItem>
        </PlanMenu>
        <span className="plan-spacer" />
        <span className="plan-group" role="group" aria-label="View">
          <button type="button" className={mode === "tasks" ? "plan-on" : undefined} aria-pressed={mode === "tasks"} title="Tasks: the plan's rows and Gantt chart" onClick={() => commands.mode("tasks")}>
            Tasks
          </button>
          <button
            type="button"
            className={mode === "resources" ? "plan-on" : undefined}
            aria-pressed={mode === "resources"}
            title="Resources: who is busy when"
            onClick={() => commands.mode("resources")}
          >
            Resources
          </button>
        </span>
        {onSwitchToSource && (
          <button type="button" className="plan-source" onClick={onSwitchToSource}>
            Source
          </button>
        )}
      </div>
      {menu && <div className="plan-menu-backdrop" onPointerDown={() => onMenu(null)} />}
    </>
  );
}
