import { IconFile, IconPin } from "@tabler/icons-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode, type WheelEvent } from "react";
import { isDiagramFile, isEmailFile } from "../base/fileKinds";
import { useDismiss } from "../ui/useDismiss";
import { NEW_FILE_TYPES, tabTooltip, vaultColor, type StripTab, type Vault } from "./tab";
import { drawnOrder, toTheRightOf } from "./tabList";
import "./tabs.css";

export interface TabBarProps {
  tabs: readonly StripTab[];
  vaults: readonly Vault[];
  activeTabId: string | null;
  onActivate(id: string): void;
  onClose(id: string): void;
  onNewType(kind: string): void;
  onNewPlan(): void;
  onNewKb(): void;
  /** Absent while the diagram editor is not available. */
  onNewDiagram?: () => void;
  onOpen(): void;
  onReorder(draggedId: string, targetId: string): void;
  onTogglePin(id: string): void;
  onCloseOthers(id: string): void;
  onCloseToRight(id: string): void;
  onReload(id: string): void;
  onRename(id: string): void;
  onCopyPath(id: string): void;
  onReveal(id: string): void;
  onCreateKb(id: string): void;
  layout?: "single" | "multi";
  maxRows?: number;
}

/** A press becomes a drag once the pointer has moved this far (straight-line, px). */
export const DRAG_THRESHOLD_PX = 5;

export function isDragDistance(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

type Menu = { kind: "new" | "all"; x: number; y: number; right?: number } | { kind: "tab"; id: string; x: number; y: number };

interface Drag {
  id: string;
  x: number;
  y: number;
  dragging: boolean;
  over: string | null;
}

export function TabBar(props: TabBarProps) {
  const { tabs, vaults, activeTabId, layout = "single", maxRows = 3 } = props;
  const [menu, setMenu] = useState<Menu | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const stripRef = useRef<HTMLDivElement>(null);

  const setDragState = (next: Drag | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  // The pointer is followed on the window, so a drag ends wherever it is released.
  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || d.dragging || !isDragDistance(e.clientX - d.x, e.clientY - d.y)) return;
      setDragState({ ...d, dragging: true });
    };
    const up = () => {
      const d = dragRef.current;
      setDragState(null);
      if (!d) return;
      if (!d.dragging) propsRef.current.onActivate(d.id);
      else if (d.over && d.over !== d.id) propsRef.current.onReorder(d.id, d.over);
    };
    const cancel = () => setDragState(null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
  }, [drag !== null]);

  // The active tab is scrolled into view at the nearest edge. In the next frame, when the page is laid out anyway:
  // asked at once, the first one would lay the whole window out before the editor even exists, and again after.
  useEffect(() => {
    if (!activeTabId) return;
    const frame = requestAnimationFrame(() => {
      const el = Array.from(stripRef.current?.querySelectorAll<HTMLElement>("[data-tab-id]") ?? []).find((t) => t.dataset.tabId === activeTabId);
      el?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    });
    return () => cancelAnimationFrame(frame);
  }, [activeTabId]);

  const closeMenu = useCallback(() => setMenu(null), []);
  useDismiss(menu !== null, ".tab-menu, .tab-menu-anchor", closeMenu);

  const choose = (run: () => void) => () => {
    setMenu(null);
    run();
  };

  const renderTab = (tab: StripTab) => {
    const active = tab.id === activeTabId;
    const vault = tab.vaultId ? vaults.find((v) => v.id === tab.vaultId) : undefined;
    const classes = ["tab"];
    if (tab.pinned) classes.push("pinned");
    if (active) classes.push("active");
    if (tab.ephemeral) classes.push("ephemeral");
    if (drag?.dragging && drag.over === tab.id && drag.id !== tab.id) classes.push("drop-target");
    if (drag?.dragging && drag.id === tab.id) classes.push("dragging");
    const title = vault ? tabTooltip(tab, vaults) : (tab.path ?? tab.name);
    return (
      <div
        key={tab.id}
        role="tab"
        aria-selected={active}
        tabIndex={-1}
        data-tab-id={tab.id}
        className={classes.join(" ")}
        title={title}
        onPointerDown={(e: ReactPointerEvent) => {
          if (e.button !== 0 || (e.target as Element).closest(".tab-close")) return;
          setDragState({ id: tab.id, x: e.clientX, y: e.clientY, dragging: false, over: null });
        }}
        onPointerMove={() => {
          const d = dragRef.current;
          if (d && d.over !== tab.id) setDragState({ ...d, over: tab.id });
        }}
        onAuxClick={(e) => {
          if (e.button !== 1) return;
          e.preventDefault();
          props.onClose(tab.id);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setDragState(null);
          setMenu({ kind: "tab", id: tab.id, x: e.clientX, y: e.clientY });
        }}
      >
        {vault && <span className="tab-vault" style={{ background: vaultColor(vault.colorHue) }} />}
        {tab.pinned && (
          <span className="tab-pin" title="Pinned">
            <IconPin size={13} stroke={2} aria-hidden="true" />
          </span>
        )}
        <span className="tab-name">{tab.name}</span>
        {tab.dirty && (
          <span className="tab-dirty" aria-label="Unsaved changes">
            ●
          </span>
        )}
        <button
          type="button"
          className="tab-close"
          aria-label={`Close ${tab.name}`}
          tabIndex={-1}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            props.onClose(tab.id);
          }}
        >
          ×
        </button>
      </div>
    );
  };

  const pinned = tabs.filter((t) => t.pinned);
  const others = tabs.filter((t) => !t.pinned);
  const plus = (
    <button
      type="button"
      className="tab-plus tab-menu-anchor"
      aria-label="New file"
      title="New file (Ctrl+T for Markdown)"
      tabIndex={-1}
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        setMenu(menu?.kind === "new" ? null : { kind: "new", x: r.left, y: r.bottom + 4 });
      }}
    >
      +
    </button>
  );

  return (
    <div className={`tab-bar tab-bar-${layout}`} role="tablist" ref={stripRef}>
      {layout === "multi" ? (
        <div className="tab-rows" style={{ maxHeight: `${maxRows * 33}px` }}>
          {drawnOrder(tabs).map(renderTab)}
          {plus}
        </div>
      ) : (
        <>
          {pinned.length > 0 && (
            <>
              <div className="tab-zone tab-zone-pinned" onWheel={sideways}>
                {pinned.map(renderTab)}
              </div>
              <div className="tab-divider" />
            </>
          )}
          <div className="tab-zone tab-zone-open" onWheel={sideways}>
            {others.map(renderTab)}
          </div>
          <button
            type="button"
            className="tab-all tab-menu-anchor"
            aria-label="All open tabs"
            title="All open tabs"
            tabIndex={-1}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu(menu?.kind === "all" ? null : { kind: "all", x: r.left, y: r.bottom + 4, right: Math.max(6, window.innerWidth - r.right) });
            }}
          >
            ▾
          </button>
          {plus}
        </>
      )}
      {menu?.kind === "new" && (
        <FloatingMenu x={menu.x} y={menu.y}>
          <MenuItem onClick={choose(() => props.onNewType("md"))}>Markdown (.md)</MenuItem>
          <MenuItem onClick={choose(() => props.onNewType("txt"))}>Text (.txt)</MenuItem>
          <MenuItem onClick={choose(props.onNewPlan)}>Project Plan</MenuItem>
          <MenuItem onClick={choose(props.onNewKb)}>KB entry</MenuItem>
          {props.onNewDiagram && <MenuItem onClick={choose(props.onNewDiagram)}>Diagram (.drawio.svg)</MenuItem>}
          <hr />
          {NEW_FILE_TYPES.filter((t) => t.ext !== "md" && t.ext !== "txt").map((t) => (
            <MenuItem key={t.ext} indent onClick={choose(() => props.onNewType(t.ext))}>
              {t.label}
            </MenuItem>
          ))}
          <hr />
          <MenuItem onClick={choose(props.onOpen)}>Open file…</MenuItem>
        </FloatingMenu>
      )}
      {menu?.kind === "all" && (
        <div className="tab-menu tab-menu-all" style={{ top: menu.y, right: menu.right }} role="menu">
          {pinned.length > 0 && <div className="tab-menu-group">Pinned</div>}
          {pinned.map((t) => (
            <AllTabsRow key={t.id} tab={t} active={t.id === activeTabId} onPick={choose(() => props.onActivate(t.id))} />
          ))}
          {pinned.length > 0 && others.length > 0 && <hr />}
          {others.length > 0 && <div className="tab-menu-group">Open ({others.length})</div>}
          {others.map((t) => (
            <AllTabsRow key={t.id} tab={t} active={t.id === activeTabId} onPick={choose(() => props.onActivate(t.id))} />
          ))}
        </div>
      )}
      {menu?.kind === "tab" && <TabMenu {...props} id={menu.id} x={menu.x} y={menu.y} choose={choose} />}
    </div>
  );
}

function sideways(e: WheelEvent<HTMLDivElement>) {
  const el = e.currentTarget;
  if (el.scrollWidth <= el.clientWidth) return;
  el.scrollLeft += e.deltaY !== 0 ? e.deltaY : e.deltaX;
}

function AllTabsRow({ tab, active, onPick }: { tab: StripTab; active: boolean; onPick(): void }) {
  return (
    <button type="button" role="menuitem" className={`tab-menu-item${active ? " active" : ""}`} onClick={onPick}>
      {tab.pinned ? <IconPin size={13} stroke={2} aria-hidden="true" /> : <IconFile size={13} stroke={2} aria-hidden="true" />} <span className="tab-name">{tab.name}</span>
      {tab.dirty && <span className="tab-dirty"> ●</span>}
    </button>
  );
}

function MenuItem({ children, onClick, disabled, indent }: { children: ReactNode; onClick(): void; disabled?: boolean; indent?: boolean }) {
  return (
    <button type="button" role="menuitem" className={`tab-menu-item${indent ? " indent" : ""}`} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

/** A menu at a point, moved back inside the window when it would reach past its right or bottom edge. */
function FloatingMenu({ x, y, children }: { x: number; y: number; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const left = Math.max(8, Math.min(x, window.innerWidth - 8 - width));
    const top = Math.max(8, Math.min(y, window.innerHeight - 8 - height));
    setPos({ left: x + width + 8 > window.innerWidth ? left : x, top: y + height + 8 > window.innerHeight ? top : y });
  }, [x, y]);
  return (
    <div ref={ref} className="tab-menu" role="menu" style={{ left: pos.left, top: pos.top }}>
      {children}
    </div>
  );
}

function TabMenu(props: TabBarProps & { id: string; x: number; y: number; choose(run: () => void): () => void }) {
  const { tabs, id, choose } = props;
  const tab = tabs.find((t) => t.id === id);
  if (!tab) return null;
  const others = tabs.length - 1;
  const right = toTheRightOf(tabs, id).length;
  const noPath = !tab.path;
  const viewer = tab.path !== null && (isEmailFile(tab.path) || isDiagramFile(tab.path));
  return (
    <FloatingMenu x={props.x} y={props.y}>
      <MenuItem onClick={choose(() => props.onTogglePin(id))}>{tab.pinned ? "Unpin tab" : "Pin tab"}</MenuItem>
      <hr />
      <MenuItem onClick={choose(() => props.onClose(id))}>Close</MenuItem>
      <MenuItem disabled={others === 0} onClick={choose(() => props.onCloseOthers(id))}>
        Close Others ({others})
      </MenuItem>
      <MenuItem disabled={right === 0} onClick={choose(() => props.onCloseToRight(id))}>
        Close All to the Right ({right})
      </MenuItem>
      <hr />
      <MenuItem disabled={noPath} onClick={choose(() => props.onRename(id))}>
        Rename…
      </MenuItem>
      <MenuItem disabled={noPath} onClick={choose(() => props.onReload(id))}>
        Reload from disk
      </MenuItem>
      {!viewer && (
        <>
          <hr />
          <MenuItem onClick={choose(() => props.onCreateKb(id))}>New KB entry from tab</MenuItem>
        </>
      )}
      <hr />
      <MenuItem disabled={noPath} onClick={choose(() => props.onCopyPath(id))}>
        Copy Path
      </MenuItem>
      <MenuItem disabled={noPath} onClick={choose(() => props.onReveal(id))}>
        Reveal in Explorer
      </MenuItem>
    </FloatingMenu>
  );
}
