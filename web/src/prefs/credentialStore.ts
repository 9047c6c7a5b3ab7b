// The automatic-backup password lives in the desktop's keyring, never in
// local storage. The core owns the keyring; these two calls are the page's
// side of it.

import { call } from "../platform/commands";
import { isDesktopRuntime } from "../platform/core";

/** The local-storage key an older version kept the password under; moved into the keyring at start. */
export const AUTO_BACKUP_PASSWORD_KEY = "velmor.autobackup.passphrase";

const NO_KEYRING = "The keyring is only available in the desktop app";

/** The stored password, "" when none is kept. Rejects with the keyring's message when it cannot be read. */
export async function readAutoBackupPassword(): Promise<string> {
  if (!isDesktopRuntime()) throw NO_KEYRING;
  return (await call("autobackup_password_get")) ?? "";
}

/** Stores the password; "" removes it. Rejects with the keyring's message. */
export async function writeAutoBackupPassword(password: string): Promise<void> {
  if (!isDesktopRuntime()) throw NO_KEYRING;
  await call("autobackup_password_set", { password });
}
