// The one guarded save of a tab to its file, used by Save and by the
// unsaved-changes question. It never writes over a change another program
// made: the core compares the file with the text the tab last saw there and
// writes in one step, so no other program's write can land between a look
// and the write, and when the file moved on nothing is written and the
// caller raises the "modified" notice.

import { statFile } from "../platform/files";
import type { Tab } from "../tabs/tab";
import { CHANGED_ON_DISK, saveDocument, type DocumentRecord, type FileChecker } from "./documents";

export type TabSave =
  | { kind: "saved"; record: DocumentRecord; /** The text the save took from the tab. */ sent: string }
  | { kind: "unreachable" }
  | { kind: "changed-on-disk"; stat: { mtime: number | null; size: number | null } }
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
    // A file on a share that stopped answering would hold the write for as long as the share does.
    const check = await checker.checkFile(tab.path);
    if (check.state === "unreachable") return { kind: "unreachable" };
    // A tab that never saw its file (or was told to keep a deleted one) writes it whatever it holds.
    const expect = tab.diskMtime === null ? null : tab.savedContent;
    const record = await saveDocument({ name: tab.name, path: tab.path, content: sent }, checker, expect);
    return { kind: "saved", record, sent };
  } catch (e) {
    if (e === CHANGED_ON_DISK) {
      const stat = await statFile(tab.path).catch(() => null);
      return { kind: "changed-on-disk", stat: { mtime: stat?.mtime ?? null, size: stat?.size ?? null } };
    }
    return { kind: "failed", message: messageOf(e, "Could not save file") };
  }
}
