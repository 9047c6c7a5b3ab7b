// One line that sums up a finished run, for the status text.

export interface SyncReport {
  uploaded: number;
  downloaded: number;
  deletedLocal: number;
  deletedRemote: number;
  conflicts: number;
  deferred: number;
  warnings: string[];
  conflictFiles?: string[];
  deletedLocalFiles?: string[];
  deletedRemoteFiles?: string[];
}

export function describeSyncReport(r: SyncReport): string {
  const parts: string[] = [];
  if (r.uploaded) parts.push(`↑${r.uploaded}`);
  if (r.downloaded) parts.push(`↓${r.downloaded}`);
  if (r.deletedLocal) parts.push(`−local ${r.deletedLocal}`);
  if (r.deletedRemote) parts.push(`−remote ${r.deletedRemote}`);
  if (r.conflicts) parts.push(`⚠ ${r.conflicts} conflict`);
  if (r.deferred) parts.push(`${r.deferred} in use, next time`);
  if (r.warnings?.length) parts.push(`⚠ ${r.warnings.length} warning(s)`);
  return parts.length ? parts.join(" · ") : "Already up to date";
}
