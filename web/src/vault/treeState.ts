// The folder tree as the sidebar draws it: which folders are open, the flat
// list of rows a windowed list shows, and the toolbar's expand and collapse
// maps. Plain functions over the core's listing, so every rule is tested
// without a window.

import type { VaultFolder, VaultNode } from "../platform/commands";
import { readSetting, writeSetting } from "../settings/settingKeys";

/** Folder path (as listed, letter case kept) to open or closed; shared by every vault. */
export type ExpandedMap = Readonly<Record<string, boolean>>;

/** The stored map; empty when the key is missing, not JSON or not an object. Only true and false are kept. */
export function loadTreeExpanded(): ExpandedMap {
  const stored = readSetting("treeExpanded");
  const map: Record<string, boolean> = {};
  for (const [path, value] of Object.entries(stored)) if (typeof value === "boolean") map[path] = value;
  return map;
}

/** Writes the map; a full or refused storage is not the tree's concern. */
export function saveTreeExpanded(map: ExpandedMap): void {
  try {
    writeSetting("treeExpanded", { ...map });
  } catch {
    // kept for this run only
  }
}

/** A folder without an entry is open directly under the vault root and closed deeper down. */
export function isExpanded(map: ExpandedMap, path: string, depth: number): boolean {
  return map[path] ?? depth === 0;
}

export interface TreeRow {
  node: VaultNode;
  depth: number;
  /** Folders only. */
  expanded: boolean;
  /** The folder the row is listed in (the vault root for the top level). */
  parent: string;
}

/** The rows shown, in order: the root's children, and the children of every open folder after it. */
export function visibleRows(root: VaultFolder, map: ExpandedMap): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (folder: VaultFolder, depth: number) => {
    for (const node of folder.children) {
      if (node.kind === "folder") {
        const open = isExpanded(map, node.path, depth);
        rows.push({ node, depth, expanded: open, parent: folder.path });
        if (open) walk(node, depth + 1);
      } else {
        rows.push({ node, depth, expanded: false, parent: folder.path });
      }
    }
  };
  walk(root, 0);
  return rows;
}

function eachFolder(root: VaultFolder, visit: (folder: VaultFolder, depth: number) => void) {
  const walk = (children: readonly VaultNode[], depth: number) => {
    for (const node of children) {
      if (node.kind !== "folder") continue;
      visit(node, depth);
      walk(node.children, depth + 1);
    }
  };
  walk(root.children, 0);
}

export function hasFolders(root: VaultFolder | null): boolean {
  return !!root && root.children.some((n) => n.kind === "folder");
}

/** "Expand all folders": every folder of this tree open; other vaults' entries kept. */
export function expandAll(root: VaultFolder, map: ExpandedMap): ExpandedMap {
  const next: Record<string, boolean> = { ...map };
  eachFolder(root, (f) => (next[f.path] = true));
  return next;
}

/** "Expand top level only": folders at depth 0 open, deeper ones closed. */
export function expandTopLevel(root: VaultFolder, map: ExpandedMap): ExpandedMap {
  const next: Record<string, boolean> = { ...map };
  eachFolder(root, (f, depth) => (next[f.path] = depth === 0));
  return next;
}

/** "Collapse all folders". */
export function collapseAll(root: VaultFolder, map: ExpandedMap): ExpandedMap {
  const next: Record<string, boolean> = { ...map };
  eachFolder(root, (f) => (next[f.path] = false));
  return next;
}

function sameNode(a: VaultNode, b: VaultNode): boolean {
  if (a.kind !== b.kind || a.name !== b.name || a.path !== b.path) return false;
  return a.kind === "file" ? a.editable === (b as typeof a).editable : true;
}

/**
 * The new listing with every part equal to the old one replaced by the old
 * object, so a reload that finds no change hands back the very same tree and
 * the rows it draws stay as they are.
 */
export function keepUnchanged<T extends VaultNode>(before: T | null, after: T): T {
  if (!before || !sameNode(before, after)) return after;
  if (after.kind === "file") return before;
  const old = (before as VaultFolder).children;
  const fresh = (after as VaultFolder).children;
  const byPath = old.length === fresh.length ? null : new Map(old.map((n) => [n.path, n]));
  let same = old.length === fresh.length;
  const children = fresh.map((n, i) => {
    const kept = keepUnchanged(byPath ? (byPath.get(n.path) ?? null) : old[i], n);
    if (kept !== old[i]) same = false;
    return kept;
  });
  return same ? before : ({ ...after, children } as T);
}
