// How the backup lists name and size their files.

const KIB = 1024;
const MIB = 1024 * 1024;

/** A backup's size for its list: MB with one decimal from 1 MiB up, else whole KB (at least 1). */
export function formatBackupSize(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / KIB))} KB`;
}

/** The name's first YYYYMMDD-HHMMSS as "YYYY-MM-DD HH:MM"; a name without one as it is. */
export function backupDateLabel(name: string): string {
  const m = /(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})\d{2}/.exec(name);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}` : name;
}

/** The tag of a listed backup: sealed ones, and settings files of the older kind. */
export function backupTag(name: string): "password" | "older kind" | null {
  if (name.endsWith(".velmor")) return "password";
  if (name.endsWith(".json")) return "older kind";
  return null;
}
