// The rows of a backup list, and the list's loading, shared by the Backup &
// Restore page and the knowledge base's "Backups" card.

import { useEffect, useRef, useState } from "react";
import type { BackupFileInfo } from "../platform/commands";
import { backupDateLabel, backupTag, formatBackupSize } from "./backupLabels";

/**
 * The list of a folder's backups, loaded when the page shows and whenever
 * `folder` or `signal` changes. Only the newest request's answer is shown:
 * one that arrives after a newer request, or after the page was left, is
 * dropped.
 */
export function useBackupList(folder: string, list: () => Promise<BackupFileInfo[]>, signal: number): BackupFileInfo[] {
  const [rows, setRows] = useState<BackupFileInfo[]>([]);
  const latest = useRef(0);
  const listRef = useRef(list);
  listRef.current = list;
  useEffect(() => {
    const mine = ++latest.current;
    if (!folder) {
      setRows([]);
      return;
    }
    void listRef.current().then(
      (next) => mine === latest.current && setRows(next),
      () => mine === latest.current && setRows([]),
    );
  }, [folder, signal]);
  useEffect(() => () => void (latest.current = -1), []);
  return rows;
}

/** Rows of a backup list: date, tag, size and "Restore…". */
export function BackupRows({ rows, onRestore, tags = false }: { rows: readonly BackupFileInfo[]; onRestore(name: string): void; tags?: boolean }) {
  return (
    <ul className="backup-list">
      {rows.map((row) => {
        const tag = tags ? backupTag(row.name) : null;
        return (
          <li key={row.name} className="backup-row">
            <span className="backup-date" title={row.name}>
              {backupDateLabel(row.name)}
            </span>
            {tag && <span className="backup-tag">{tag}</span>}
            <span className="backup-size">{formatBackupSize(row.size)}</span>
            <button type="button" onClick={() => onRestore(row.name)}>
              Restore…
            </button>
          </li>
        );
      })}
    </ul>
  );
}
