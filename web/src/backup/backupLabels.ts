const KIB = 1024;
const MIB = 1024 * 1024;

/** A backup's size for its list: MB with one decimal from 1 MiB up, else whole KB (at least 1). */
export function formatBackupSize(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / KIB))} KB`;
}
