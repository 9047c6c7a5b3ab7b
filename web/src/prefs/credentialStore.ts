// The automatic-backup password lives in the system's credential store, never
// in local storage. The core owns the store; these two calls are the page's
// side of it.

import { invoke, isDesktopRuntime } from "../platform/core";

/** Identifier of the one item the application keeps in the credential store. */
export const AUTO_BACKUP_PASSWORD_ID = "velmor.autobackup.passphrase";

const READ_COMMAND = "autobackup_password_get";
const WRITE_COMMAND = "autobackup_password_set";

/** The stored password ("" when there is none), or null when the store cannot be read. */
export async function readAutoBackupPassword(): Promise<string | null> {
  if (!isDesktopRuntime()) return null;
  try {
    const answer = await invoke<unknown>(READ_COMMAND);
    if (answer === null || answer === undefined) return "";
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}

/** Stores the password; an empty one removes the item. Rejects with the core's message. */
export async function writeAutoBackupPassword(password: string): Promise<void> {
  if (!isDesktopRuntime()) throw "The credential store is only available in the desktop app";
  await invoke(WRITE_COMMAND, { password });
}
