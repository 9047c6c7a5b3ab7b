// The root's side of plan notes: which view a tab shows, the plan view or
// the source bar it mounts, one undo history per tab, and what the plan views
// share (rows copied in one plan paste into another). The root calls
// `planUndo`/`planRedo` from its own key map; the plan view also sends its
// keys here itself.

import { useCallback, useRef, useState, type ReactNode, type RefObject } from "react";
import { documentKind } from "../base/fileKinds";
import { FileActions, type ExportItem } from "../ribbon/FileActions";
import type { Tab } from "../tabs/tab";
import { updateTab } from "../tabs/tabList";
import { PlanHistory } from "./planHistory";
import { hasPlanBlock } from "./planNote";
import { ProjectPlan } from "./lazy";
import type { PlanMode } from "./PlanToolbar";
import { SharedPlanState } from "./sharedPlanState";

type TabFields = Pick<Tab, "path" | "name" | "content" | "planView">;

export function isPlanNote(tab: TabFields): boolean {
  return documentKind(tab.path ?? tab.name) === "markdown" && hasPlanBlock(tab.content);
}

/** Whether the tab shows the plan view rather than the ordinary editor. */
export function showsPlanView(tab: TabFields): boolean {
  return (tab.planView ?? "plan") === "plan" && isPlanNote(tab);
}

export interface PlanTabs {
  /** The plan view for a tab that shows one, else null. */
  pane(tab: Tab): ReactNode;
  /** The bar above the source of a plan note shown as source, else null. */
  sourceBar(tab: Tab): ReactNode;
  planUndo(tabId: string): boolean;
  planRedo(tabId: string): boolean;
  /** What the plan view of each tab last showed. */
  modes: ReadonlyMap<string, PlanMode>;
  /** The tab and its view when it shows a plan, for the Export menu. */
  exportTarget(tab: Tab | null | undefined): { tab: Tab; mode: PlanMode } | null;
}

/** The root's file commands, offered at the start of the plan view's toolbar. */
export interface PlanFileCommands {
  onSave(): void;
  onSaveAs(): void;
  canExport: boolean;
  onExport?: (format: string) => void;
}

interface ViewProps {
  hasFiles: boolean;
  canExport: boolean;
  onChange: (text: string) => void;
  onSwitchToSource: () => void;
  onModeChange: (mode: PlanMode) => void;
  onUndo: () => void;
  onRedo: () => void;
  fileActions: ReactNode;
  shared: SharedPlanState;
}

export const PLAN_EXPORT_ITEMS: readonly ExportItem[] = [
  { format: "plan-excel", label: "Excel" },
  { format: "plan-html", label: "HTML" },
];

export function usePlanTabs(tabsRef: RefObject<Tab[]>, setTabs: (next: (tabs: Tab[]) => Tab[]) => void, files?: PlanFileCommands): PlanTabs {
  const histories = useRef(new Map<string, PlanHistory>());
  const modes = useRef(new Map<string, PlanMode>());
  const [shared] = useState(() => new SharedPlanState());

  const historyOf = (tabId: string) => {
    let h = histories.current.get(tabId);
    if (!h) {
      h = new PlanHistory();
      histories.current.set(tabId, h);
    }
    return h;
  };
  const contentOf = (tabId: string) => tabsRef.current?.find((t) => t.id === tabId)?.content ?? null;
  const setContent = useCallback(
    (tabId: string, text: string) => setTabs((list) => updateTab(list, tabId, (t) => (t.content === text ? t : { ...t, content: text }))),
    [setTabs],
  );
  const setPlanView = (tabId: string, view: "plan" | "source") => setTabs((list) => updateTab(list, tabId, (t) => ({ ...t, planView: view })));

  const step = (tabId: string, dir: "undo" | "redo") => {
    const current = contentOf(tabId);
    if (current === null) return false;
    const h = historyOf(tabId);
    const next = dir === "undo" ? h.undo(current) : h.redo(current);
    if (next === null) return false;
    setContent(tabId, next);
    return true;
  };

  // Each tab's view gets the same handlers and toolbar element from render to render, so the
  // root rendering again for anything but the tab's own text leaves the plan view alone.
  const latest = useRef({ contentOf, historyOf, setContent, setPlanView, step, files });
  latest.current = { contentOf, historyOf, setContent, setPlanView, step, files };
  const viewProps = useRef(new Map<string, ViewProps>());
  const propsOf = (tabId: string): ViewProps => {
    const canExport = !!files?.canExport;
    const known = viewProps.current.get(tabId);
    if (known && known.hasFiles === !!files && known.canExport === canExport) return known;
    const made: ViewProps = {
      hasFiles: !!files,
      canExport,
      onChange: (text) => {
        const l = latest.current;
        const current = l.contentOf(tabId);
        if (current !== null) l.setContent(tabId, l.historyOf(tabId).record(current, text));
      },
      onSwitchToSource: () => latest.current.setPlanView(tabId, "source"),
      onModeChange: (m) => void modes.current.set(tabId, m),
      onUndo: () => void latest.current.step(tabId, "undo"),
      onRedo: () => void latest.current.step(tabId, "redo"),
      fileActions: files && (
        <FileActions
          canSave
          onSave={() => latest.current.files?.onSave()}
          onSaveAs={() => latest.current.files?.onSaveAs()}
          canExport={canExport}
          onExport={(format) => latest.current.files?.onExport?.(format)}
          exportItems={PLAN_EXPORT_ITEMS}
        />
      ),
      shared,
    };
    viewProps.current.set(tabId, made);
    return made;
  };

  return {
    pane(tab) {
      if (!showsPlanView(tab)) return null;
      const { hasFiles: _hasFiles, canExport: _canExport, ...handlers } = propsOf(tab.id);
      return <ProjectPlan content={tab.content} {...handlers} />;
    },
    sourceBar(tab) {
      if (tab.planView !== "source" || !isPlanNote(tab)) return null;
      return (
        <div className="plan-source-bar">
          <span>This file has a ```velmor-plan block</span>
          <button type="button" onClick={() => setPlanView(tab.id, "plan")}>
            Open as Plan
          </button>
        </div>
      );
    },
    planUndo: (tabId) => step(tabId, "undo"),
    planRedo: (tabId) => step(tabId, "redo"),
    modes: modes.current,
    exportTarget: (tab) => (tab && showsPlanView(tab) ? { tab, mode: modes.current.get(tab.id) ?? "tasks" } : null),
  };
}
