import type { ReactNode } from "react";
import {
  IconBooks,
  IconBulb,
  IconClock,
  IconFocus2,
  IconFolderOpen,
  IconFolderShare,
  IconInfoCircle,
  IconLayoutSidebar,
  IconMaximize,
  IconSettings,
} from "@tabler/icons-react";
import { shortcutLabel } from "./toolbarModel";
import "./ribbon.css";

export interface RibbonProps {
  onToggleKb(): void;
  kbActive: boolean;
  onOpen(): void;
  onOpenExternal?: () => void;
  showOpenExternal?: boolean;
  onToggleSidebar(): void;
  onOpenRecents(): void;
  onOpenSettings(): void;
  onOpenTips(): void;
  onAbout(): void;
  updateAvailable?: boolean;
  onToggleFocus(): void;
  onToggleFullscreen(): void;
  onToggleTabLayout(): void;
  focusActive: boolean;
  fullscreenActive: boolean;
  tabLayout: "single" | "multi";
  sidebarOpen: boolean;
}

const ICON = { size: 18, stroke: 2 } as const;

function RibbonButton(props: { title: string; label: string; active?: boolean; pressed?: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`ribbon-button${props.active ? " ribbon-button-active" : ""}`}
      title={props.title}
      aria-label={props.label}
      aria-pressed={props.pressed}
      // The editor keeps its caret and selection.
      onMouseDown={(e) => e.preventDefault()}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

/** Boxes in rows: three in one row for a single row of tabs, three above two when tabs wrap. */
function TabLayoutIcon({ multi }: { multi: boolean }) {
  const boxes = multi
    ? [
        [2, 4],
        [8, 4],
        [14, 4],
        [2, 11],
        [8, 11],
      ]
    : [
        [2, 8],
        [8, 8],
        [14, 8],
      ];
  return (
    <svg width={18} height={18} viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth={1.6} aria-hidden="true">
      {boxes.map(([x, y]) => (
        <rect key={`${x}-${y}`} x={x} y={y} width={4.5} height={4.5} rx={1.2} />
      ))}
    </svg>
  );
}

export function Ribbon(p: RibbonProps) {
  const multi = p.tabLayout === "multi";
  return (
    <aside className="ribbon" aria-label="Quick actions">
      <RibbonButton title={`Toggle sidebar (${shortcutLabel("sidebar")})`} label="Toggle sidebar" active={p.sidebarOpen && !p.kbActive} onClick={p.onToggleSidebar}>
        <IconLayoutSidebar {...ICON} />
      </RibbonButton>
      <RibbonButton title="Knowledge Base" label="Knowledge Base" active={p.kbActive} onClick={p.onToggleKb}>
        <IconBooks {...ICON} />
      </RibbonButton>
      <div className="ribbon-divider" />
      <RibbonButton title="Open file (Ctrl+O)" label="Open file" onClick={p.onOpen}>
        <IconFolderOpen {...ICON} />
      </RibbonButton>
      {p.showOpenExternal && p.onOpenExternal && (
        <RibbonButton title="Open folder from Files" label="Open folder from Files" onClick={p.onOpenExternal}>
          <IconFolderShare {...ICON} />
        </RibbonButton>
      )}
      <RibbonButton title="Recent files (Ctrl+R)" label="Recent files" onClick={p.onOpenRecents}>
        <IconClock {...ICON} />
      </RibbonButton>
      <div className="ribbon-spacer" />
      <RibbonButton
        title={multi ? "Tabs wrap onto more rows. Click to keep them on one row" : "Tabs stay on one row. Click to wrap them onto more rows"}
        label="Toggle tab layout"
        active={multi}
        pressed={multi}
        onClick={p.onToggleTabLayout}
      >
        <TabLayoutIcon multi={multi} />
      </RibbonButton>
      <RibbonButton title="Focus mode: hide everything but the note (Ctrl+Shift+F)" label="Toggle focus mode" active={p.focusActive} pressed={p.focusActive} onClick={p.onToggleFocus}>
        <IconFocus2 {...ICON} />
      </RibbonButton>
      <RibbonButton title="Full screen (F11)" label="Toggle full screen" active={p.fullscreenActive} pressed={p.fullscreenActive} onClick={p.onToggleFullscreen}>
        <IconMaximize {...ICON} />
      </RibbonButton>
      <div className="ribbon-divider" />
      <RibbonButton title="Settings" label="Settings" onClick={p.onOpenSettings}>
        <IconSettings {...ICON} />
      </RibbonButton>
      <RibbonButton title="Tips" label="Tips" onClick={p.onOpenTips}>
        <IconBulb {...ICON} />
      </RibbonButton>
      <RibbonButton
        title={p.updateAvailable ? "About Velmor (update available)" : "About Velmor"}
        label={p.updateAvailable ? "About Velmor, update available" : "About Velmor"}
        onClick={p.onAbout}
      >
        <IconInfoCircle {...ICON} />
        {p.updateAvailable && <span className="ribbon-dot" />}
      </RibbonButton>
    </aside>
  );
}
