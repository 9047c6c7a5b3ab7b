// The check of open files for changes made by other programs: files that
// changed, vanished or cannot be reached right now.

import { isViewerFile } from "../base/fileKinds";
import type { Tab } from "../tabs/tab";
import { normalizeLineEnds, readFileTextNormalized, type DiskStat, type FileChecker } from "./documents";
import type { ChangeNotice } from "./fileState";

export interface ExternalCheckContext {
  /** The newest tab list; read again for every tab, since tabs change while the check waits. */
  tabs(): readonly Tab[];
  /** Tabs that already have a notice queued. */
  noticed(): ReadonlySet<string>;
  /** Paths being renamed by the program itself. */
  renaming(): ReadonlySet<string>;
  /** Tabs whose save is under way: their file is changing because of us. */
  saving(): ReadonlySet<string>;
  checker: FileChecker;
  warn?: (...args: unknown[]) => void;
}

export interface ExternalCheckResult {
  /** New times and sizes taken silently, with the time and size the tab had when checked. */
  adopted: { tabId: string; stat: DiskStat; seen: { mtime: number | null; size: number | null } }[];
  notices: ChangeNotice[];
  reachable: Set<string>;
  unreachable: Set<string>;
}

/** The support line written when a file is reported as modified. */
export function diagnosticFields(disk: string | null, saved: string) {
  if (disk === null) return { readFailed: true, summary: "read failed", firstDiff: -1, lenDisk: -1, lenSaved: saved.length };
  let i = 0;
  const shorter = Math.min(disk.length, saved.length);
  while (i < shorter && disk[i] === saved[i]) i++;
  const around = (s: string) => JSON.stringify(s.slice(Math.max(0, i - 25), i + 25));
  return {
    readFailed: false,
    summary: `len disk=${disk.length} saved=${saved.length} firstDiff@${i}`,
    firstDiff: i,
    lenDisk: disk.length,
    lenSaved: saved.length,
    diskAround: around(disk),
    savedAround: around(saved),
  };
}

// Stats asked for at once: one after another, each a round trip to the core,
// fifty open notes took a good part of a second to check.
const STATS_IN_FLIGHT = 8;

/** Goes through the open files in order; the caller applies the result in one update. */
export async function checkExternalChanges(ctx: ExternalCheckContext): Promise<ExternalCheckResult> {
  const result: ExternalCheckResult = { adopted: [], notices: [], reachable: new Set(), unreachable: new Set() };
  const warn = ctx.warn ?? console.warn;
  const skipped = (tab: Tab) =>
    !tab.path || isViewerFile(tab.path) || ctx.noticed().has(tab.id) || ctx.renaming().has(tab.path) || ctx.saving().has(tab.id);
  const ids = ctx.tabs().map((t) => t.id);
  // The stats of the tabs ahead are under way while one tab's answer is looked at.
  const ahead = ctx.tabs().filter((t) => !skipped(t)) as (Tab & { path: string })[];
  const asked = new Map<string, { path: string; check: ReturnType<FileChecker["checkFile"]> }>();
  let next = 0;
  const askAhead = () => {
    while (next < ahead.length && asked.size < STATS_IN_FLIGHT) {
      const { id, path } = ahead[next++];
      asked.set(id, { path, check: ctx.checker.checkFile(path) });
    }
  };
  for (const id of ids) {
    askAhead();
    const early = asked.get(id);
    asked.delete(id);
    const tab = ctx.tabs().find((t) => t.id === id);
    if (!tab || skipped(tab)) continue;
    const path = tab.path!;
    const seen = { mtime: tab.diskMtime, size: tab.diskSize };
    const check = await (early && early.path === path ? early.check : ctx.checker.checkFile(path));
    // The tab may have been saved, reloaded or closed while we waited: what we saw is then out of date.
    const unchangedSince = () => {
      const now = ctx.tabs().find((t) => t.id === id);
      return !!now && !ctx.saving().has(id) && now.path === path && now.diskMtime === seen.mtime && now.diskSize === seen.size ? now : null;
    };
    if (check.state === "unreachable") {
      result.unreachable.add(id);
      continue;
    }
    result.reachable.add(id);
    if (check.state === "missing") {
      if (seen.mtime !== null && unchangedSince()) result.notices.push({ tabId: id, kind: "deleted", mtime: null, size: null });
      continue;
    }
    const { stat } = check;
    if (seen.mtime === null) {
      result.adopted.push({ tabId: id, stat, seen });
      continue;
    }
    if (stat.mtime === seen.mtime && stat.size === seen.size) continue;
    const disk = await readFileTextNormalized(path);
    const now = unchangedSince();
    if (!now) continue;
    const saved = normalizeLineEnds(now.savedContent);
    if (disk !== null && disk === saved) {
      result.adopted.push({ tabId: id, stat, seen });
      continue;
    }
    warn("[VELMOR external-change]", path, {
      mtimeOld: seen.mtime,
      mtimeNew: stat.mtime,
      sizeOld: seen.size,
      sizeNew: stat.size,
      ...diagnosticFields(disk, saved),
    });
    result.notices.push({ tabId: id, kind: "modified", mtime: stat.mtime, size: stat.size });
  }
  return result;
}

/** The unreachable set after a check: closed tabs dropped, reachable ones out, unreachable ones in. */
export function nextUnreachable(before: ReadonlySet<string>, openIds: ReadonlySet<string>, result: ExternalCheckResult): ReadonlySet<string> {
  const next = new Set([...before].filter((id) => openIds.has(id) && !result.reachable.has(id)));
  for (const id of result.unreachable) if (openIds.has(id)) next.add(id);
  const same = next.size === before.size && [...next].every((id) => before.has(id));
  return same ? before : next;
}
