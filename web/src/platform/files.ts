// The file facts and the openings the page asks of the desktop, with their
// browser fallbacks: outside the shell there is no file to look at, and a
// link opens in a new browser tab.

import { call } from "./commands";
import { isExtPath } from "./extVault";
import { isDesktopRuntime } from "./core";

export interface DiskStat {
  mtime: number;
  size: number;
}

/** The file's time and size; null outside the shell, for a folder and for a missing file. Rejects with the core's message. */
export async function statFile(path: string): Promise<DiskStat | null> {
  // A picked folder's file has no stat this side can ask for.
  if (!isDesktopRuntime() || isExtPath(path)) return null;
  const stat = await call("file_stat", { path });
  return stat ? { mtime: stat.mtime_ms, size: stat.size } : null;
}

/** Web and mail links (or a file path) open in the system's default application. */
export async function openExternal(url: string): Promise<void> {
  if (!isDesktopRuntime()) {
    window.open(url, "_blank", "noopener");
    return;
  }
  await call("open_external", { url });
}

