import { useLayoutEffect, useRef, useState } from "react";
import { useDismiss } from "../ui/useDismiss";

export type TreeAction =
  | "open"
  | "openDefault"
  | "newKb"
  | "newFile"
  | "newDiagram"
  | "newFolder"
  | "rename"
  | "delete"
  | "copyPath"
  | "copyVaultPath"
  | "reveal";

export interface TreeContextMenuProps {
  x: number;
  y: number;
  kind: "file" | "folder";
  canCreateKb: boolean;
  canNewDiagram: boolean;
  onAction(action: TreeAction): void;
  onClose(): void;
}

const EDGE = 8;

/** The menu of a tree row, at the pointer and kept inside the window. */
export function TreeContextMenu({ x, y, kind, canCreateKb, canNewDiagram, onAction, onClose }: TreeContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    const w = box?.width ?? 0;
    const h = box?.height ?? 0;
    setAt({
      left: Math.max(EDGE, Math.min(x, window.innerWidth - w - EDGE)),
      top: Math.max(EDGE, Math.min(y, window.innerHeight - h - EDGE)),
    });
  }, [x, y]);
  useDismiss(true, ".tree-menu", onClose);

  const item = (action: TreeAction, label: string) => (
    <button type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={() => onAction(action)}>
      {label}
    </button>
  );
  return (
    <div ref={menu} className="tree-menu" role="menu" aria-label="File actions" style={at}>
      {kind === "file" && (
        <>
          {item("open", "Open")}
          {item("openDefault", "Open with default app")}
          {canCreateKb && item("newKb", "New KB entry from this file")}
        </>
      )}
      {item("newFile", "New File")}
      {canNewDiagram && item("newDiagram", "New Diagram")}
      {item("newFolder", "New Folder")}
      <hr />
      {item("rename", "Rename")}
      {item("delete", "Delete")}
      <hr />
      {item("copyPath", "Copy Path")}
      {item("copyVaultPath", "Copy Vault Path")}
      {item("reveal", "Reveal in Explorer")}
    </div>
  );
}
