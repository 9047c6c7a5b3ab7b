// What a rename from the tree or the tab strip does to the open tabs.

import type { DiskStat } from "../documents/documents";
import { baseName, samePath } from "../base/paths";
import { attachVault, type Tab, type Vault } from "../tabs/tab";

/**
 * Where `path` lies after `from` was renamed to `to`: the same file for a
 * file rename (compared exactly), the same place below it for a folder; null
 * when the rename does not concern it. /v/older/x.md is not under /v/old.
 */
export function pathAfterRename(path: string, from: string, to: string, isFolder: boolean): string | null {
  if (samePath(path, from)) return to;
  if (!isFolder) return null;
  const prefix = from.endsWith("/") ? from : `${from}/`;
  return path.startsWith(prefix) ? `${to.replace(/\/$/, "")}/${path.slice(prefix.length)}` : null;
}

/**
 * The tabs after the rename: each tab whose file moved takes its new path,
 * its name, and (when the file answered a stat at its new place) its new
 * time and size. Its text, saved or not, stays: a save then writes to the
 * new place, never recreating the old one. Unchanged tabs keep their objects.
 */
export function tabsAfterRename(
  tabs: readonly Tab[],
  from: string,
  to: string,
  isFolder: boolean,
  statAt: (newPath: string) => DiskStat | null | undefined,
  vaults: readonly Vault[],
): Tab[] {
  return tabs.map((tab) => {
    const moved = tab.path ? pathAfterRename(tab.path, from, to, isFolder) : null;
    if (moved === null) return tab;
    const stat = statAt(moved);
    return attachVault(
      { ...tab, path: moved, name: baseName(moved), ...(stat ? { diskMtime: stat.mtime, diskSize: stat.size } : {}) },
      vaults,
    );
  });
}
