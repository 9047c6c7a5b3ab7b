// The one guarded save of a tab to its file, used by Save and by the
// unsaved-changes question. It never writes over a change another program
// made: when the file's time or size moved since the tab last saw it, the
// file is read again, and unless it still holds the tab's saved text nothing
// is written and the caller raises the "modified" notice.

import type { Tab } from "../tabs/tab";
import { normalizeLineEnds, readFileTextNormalized, saveDocument, type DiskStat, type DocumentRecord, type FileChecker } from "./documents";

export type TabSave =
  | { kind: "saved"; record: DocumentRecord; /** The text the save took from the tab. */ sent: string }
  | { kind: "unreachable" }
  | { kind: "changed-on-disk"; stat: DiskStat }
  | { kind: "failed"; message: string };

export function messageOf(e: unknown, fallback: string): string {
  if (typeof e === "string" && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return fallback;
}

/** Saves a tab that has a path. `tab` must be the newest version of the tab. */
export async function saveTabToFile(tab: Tab & { path: string }, checker: FileChecker): Promise<TabSave> {
  const sent = tab.content;
  try {
    const check = await checker.checkFile(tab.path);
    if (check.state === "unreachable") return { kind: "unreachable" };
    // A file that is missing is written anew; one that moved on is looked at first.
    if (check.state === "ok" && tab.diskMtime !== null && (check.stat.mtime !== tab.diskMtime || check.stat.size !== tab.diskSize)) {
      const disk = await readFileTextNormalized(tab.path);
      if (disk === null || disk !== normalizeLineEnds(tab.savedContent)) return { kind: "changed-on-disk", stat: check.stat };
    }
    const record = await saveDocument({ name: tab.name, path: tab.path, content: sent }, checker);
    return { kind: "saved", record, sent };
  } catch (e) {
    return { kind: "failed", message: messageOf(e, "Could not save file") };
  }
}
