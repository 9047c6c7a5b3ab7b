// The ribbon over the workspace: the sidebar and knowledge-base panel it
// shows, the dialogs it opens and the window's view switches.

import { useDocuments } from "../documents/documentRoad";
import { Ribbon } from "../ribbon/Ribbon";
import { useWorkspace, useWorkspaceStore } from "../tabs/workspaceStore";
import type { Workspace } from "./useWorkspace";

export interface RibbonBarProps {
  view: Workspace;
  updateAvailable: boolean;
  onOpenSettings(): void;
  onOpenTips(): void;
  onOpenRecents(): void;
  onAbout(): void;
}

export function RibbonBar({ view, updateAvailable, onOpenSettings, onOpenTips, onOpenRecents, onAbout }: RibbonBarProps) {
  const store = useWorkspaceStore();
  const road = useDocuments();
  const sidebar = useWorkspace((s) => s.sidebar);
  const kbActive = sidebar.open && sidebar.mode === "kb";
  return (
    <Ribbon
      onToggleKb={() => (sidebar.mode === "kb" ? store.setSidebar({ open: !sidebar.open }) : store.setSidebar({ open: true, mode: "kb" }))}
      kbActive={kbActive}
      onOpen={() => void road.open()}
      onToggleSidebar={() => store.setSidebar({ open: !sidebar.open })}
      sidebarOpen={sidebar.open}
      onOpenRecents={onOpenRecents}
      onOpenSettings={onOpenSettings}
      onOpenTips={onOpenTips}
      onAbout={onAbout}
      updateAvailable={updateAvailable}
      onToggleFocus={() => view.setFocusMode((on) => !on)}
      onToggleFullscreen={() => void view.toggleFullscreen()}
      focusActive={view.focusMode}
      fullscreenActive={view.fullscreen}
      tabLayout={view.tabLayout}
      onToggleTabLayout={view.toggleTabLayout}
    />
  );
}
