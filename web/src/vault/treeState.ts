// The folder tree as the sidebar draws it: which folders are open, the flat
// list of rows a windowed list shows, and the toolbar's expand and collapse
// maps. Plain functions over the core's listing, so every rule is tested
// without a window.

import type { VaultFolder, VaultNode } from "../platform/commands";
import { readSetting, writeSetting } from "../prefs/settingKeys";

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

/**
 * The rows shown, in order, as parallel lists: the root's children, and the
 * children of every open folder after it. Plain lists of what the tree
 * already holds, with no record made per row: a vault of a hundred thousand
 * files is laid out in the time it takes to walk it.
 */
export interface TreeRows {
  nodes: VaultNode[];
  depths: number[];
  /** The folder each row is listed in. */
  parents: string[];
}

function pushRows(folder: VaultFolder, depth: number, map: ExpandedMap, out: TreeRows): void {
  for (const node of folder.children) {
    out.nodes.push(node);
    out.depths.push(depth);
    out.parents.push(folder.path);
    if (node.kind === "folder" && isExpanded(map, node.path, depth)) pushRows(node, depth + 1, map, out);
  }
}

export function visibleRows(root: VaultFolder, map: ExpandedMap): TreeRows {
  const out: TreeRows = { nodes: [], depths: [], parents: [] };
  pushRows(root, 0, map, out);
  return out;
}

/** Row `i` as the tree draws it. */
export function rowAt(rows: TreeRows, i: number, map: ExpandedMap): TreeRow {
  const node = rows.nodes[i];
  const depth = rows.depths[i];
  return { node, depth, parent: rows.parents[i], expanded: node.kind === "folder" && isExpanded(map, node.path, depth) };
}

/**
 * The rows after one folder (`path`) was opened or closed: its rows below
 * taken out or put in, the rest kept as they were. The same answer as
 * visibleRows of the new map, in the time of the folder's own rows.
 */
export function toggledRows(rows: TreeRows, path: string, before: ExpandedMap, after: ExpandedMap): TreeRows {
  const i = rows.nodes.findIndex((n) => n.kind === "folder" && n.path === path);
  if (i < 0) return rows; // inside a closed folder: nothing shown changes
  const folder = rows.nodes[i] as VaultFolder;
  const depth = rows.depths[i];
  const was = isExpanded(before, path, depth);
  const now = isExpanded(after, path, depth);
  if (was === now) return rows;
  let end = i + 1;
  if (was) while (end < rows.depths.length && rows.depths[end] > depth) end++;
  const inner: TreeRows = { nodes: [], depths: [], parents: [] };
  if (now) pushRows(folder, depth + 1, after, inner);
  const splice = <T>(list: T[], put: T[]) => list.slice(0, i + 1).concat(put, list.slice(end));
  return { nodes: splice(rows.nodes, inner.nodes), depths: splice(rows.depths, inner.depths), parents: splice(rows.parents, inner.parents) };
}

/** The keys whose value differs between two maps, up to `limit` of them. */
export function changedKeys(a: ExpandedMap, b: ExpandedMap, limit: number): string[] {
  const out: string[] = [];
  for (const k in b) if (a[k] !== b[k] && out.push(k) >= limit) return out;
  for (const k in a) if (!(k in b) && out.push(k) >= limit) return out;
  return out;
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
