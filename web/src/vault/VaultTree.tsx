import { IconFile, IconFolder, IconFolderOpen } from "@tabler/icons-react";
import { memo, useMemo, useRef, type MouseEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { VaultFolder, VaultNode } from "../platform/commands";
import { samePath } from "../base/paths";
import { changedKeys, rowAt, toggledRows, visibleRows, type ExpandedMap, type TreeRow, type TreeRows } from "./treeState";

/** Every row has this height, so the list can place any row without drawing the ones before it. */
export const TREE_ROW_HEIGHT = 24;
/** Rows drawn beyond each edge of the view, so a quick scroll shows no gap. */
const OVERSCAN = 12;

export interface TreeTarget {
  path: string;
  kind: "file" | "folder";
  /** The folder's own path for a folder row; the folder a file is listed in for a file row. */
  parentFolder: string;
}

export interface VaultTreeProps {
  root: VaultNode | null;
  activePath: string | null;
  expanded: ExpandedMap;
  onToggleExpand(path: string, open: boolean): void;
  onOpenFile(path: string): void;
  onContextMenu(e: MouseEvent, target: TreeTarget): void;
}

const NOT_EDITABLE = "(not a text file, so it can't be edited here. Right-click to show it in its folder)";

/**
 * The vault's folder tree as a windowed list of fixed-height rows: only the
 * rows in view (and a few beside them) exist in the page, so a vault of a
 * hundred thousand files draws as fast as one of a hundred.
 */
export function VaultTree(props: VaultTreeProps) {
  const { root } = props;
  if (!root) return null;
  if (root.kind !== "folder") return <p className="vault-tree-note">Vault root is not a folder.</p>;
  if (!root.children.length) return <p className="vault-tree-note">This folder has no Markdown files yet.</p>;
  return <TreeList {...props} root={root} />;
}

function TreeList({ root, activePath, expanded, onToggleExpand, onOpenFile, onContextMenu }: VaultTreeProps & { root: VaultFolder }) {
  // One folder opened or closed in the same tree changes only its own rows.
  const laidOut = useRef<{ root: VaultFolder; map: ExpandedMap; rows: TreeRows } | null>(null);
  const rows = useMemo(() => {
    const before = laidOut.current;
    let next: TreeRows | null = null;
    if (before && before.root === root) {
      const changed = changedKeys(before.map, expanded, 2);
      if (changed.length === 0) next = before.rows;
      else if (changed.length === 1) next = toggledRows(before.rows, changed[0], before.map, expanded);
    }
    next ??= visibleRows(root, expanded);
    laidOut.current = { root, map: expanded, rows: next };
    return next;
  }, [root, expanded]);
  const count = rows.nodes.length;
  const scroller = useRef<HTMLDivElement>(null);
  const list = useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => TREE_ROW_HEIGHT,
    getItemKey: (i) => rows.nodes[i].path,
    overscan: OVERSCAN,
  });

  // One listener for all rows: a row finds its record by its index.
  const rowOf = (e: MouseEvent): TreeRow | null => {
    const el = (e.target as Element).closest<HTMLElement>("[data-row]");
    const i = el ? Number(el.dataset.row) : -1;
    return i >= 0 && i < count ? rowAt(rows, i, expanded) : null;
  };

  return (
    <div
      ref={scroller}
      className="vault-tree"
      role="tree"
      aria-label="Files"
      onClick={(e) => {
        // Only the primary button opens or toggles; a secondary press is the menu's.
        if (e.button !== 0) return;
        const row = rowOf(e);
        if (!row) return;
        if (row.node.kind === "folder") onToggleExpand(row.node.path, !row.expanded);
        else if (row.node.editable) onOpenFile(row.node.path);
      }}
      onContextMenu={(e) => {
        const row = rowOf(e);
        if (!row) return;
        e.preventDefault();
        const folder = row.node.kind === "folder";
        onContextMenu(e, { path: row.node.path, kind: row.node.kind, parentFolder: folder ? row.node.path : row.parent });
      }}
    >
      <div className="vault-tree-space" style={{ height: list.getTotalSize() }}>
        {list.getVirtualItems().map((item) => {
          const row = rowAt(rows, item.index, expanded);
          return (
            <Row
              key={item.key}
              index={item.index}
              top={item.start}
              node={row.node}
              depth={row.depth}
              expanded={row.expanded}
              selected={row.node.kind === "file" && samePath(row.node.path, activePath)}
            />
          );
        })}
      </div>
    </div>
  );
}

interface RowProps {
  index: number;
  top: number;
  node: VaultNode;
  depth: number;
  expanded: boolean;
  selected: boolean;
}

// Rows take only plain values and unchanged nodes, so a reload that finds
// nothing new leaves every row element as it is.
const Row = memo(function Row({ index, top, node, depth, expanded, selected }: RowProps) {
  const style = { transform: `translateY(${top}px)`, height: TREE_ROW_HEIGHT };
  if (node.kind === "folder") {
    return (
      <div
        className="tree-row tree-folder"
        role="treeitem"
        aria-level={depth + 1}
        aria-expanded={expanded}
        data-row={index}
        data-path={node.path}
        style={{ ...style, paddingLeft: 8 + 12 * depth }}
        title={node.path}
      >
        <span className={expanded ? "tree-chevron open" : "tree-chevron"}>›</span>
        <span className="tree-icon">{expanded ? <IconFolderOpen size={14} stroke={1.8} aria-hidden="true" /> : <IconFolder size={14} stroke={1.8} aria-hidden="true" />}</span>
        <b className="tree-name">{node.name}</b>
      </div>
    );
  }
  return (
    <div
      className={`tree-row tree-file${selected ? " selected" : ""}${node.editable ? "" : " dimmed"}`}
      role="treeitem"
      aria-level={depth + 1}
      aria-selected={selected}
      data-row={index}
      data-path={node.path}
      style={{ ...style, paddingLeft: 22 + 12 * depth }}
      title={node.editable ? node.path : `${node.path}\n${NOT_EDITABLE}`}
    >
      <span className="tree-icon">
        <IconFile size={14} stroke={1.8} aria-hidden="true" />
      </span>
      <span className="tree-name">{node.name}</span>
    </div>
  );
});
