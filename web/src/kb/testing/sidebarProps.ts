// The knowledge-base panel's props as its tests start from: a root, two
// types and a spy for every callback.
import { vi } from "vitest";
import type { KnowledgeBaseSidebarProps } from "../KnowledgeBaseSidebar";

export function sidebarProps(over: Partial<KnowledgeBaseSidebarProps> = {}): KnowledgeBaseSidebarProps {
  return {
    root: "/kb",
    width: 260,
    onWidthChange: vi.fn(),
    refreshToken: 0,
    activePath: null,
    types: [
      { value: "personal", label: "Personal" },
      { value: "work", label: "Work" },
    ],
    onChooseFolder: vi.fn(),
    onNewEntry: vi.fn(),
    onOpenEntry: vi.fn(),
    onVersions: vi.fn(),
    ...over,
  };
}
