// The vault's file operations over the core's commands. Each returns once
// the core answered; a failure rejects with the core's own message.

import { isDesktopRuntime } from "../platform/core";
import { makeVault, type Vault } from "../tabs/tab";
import { call, type VaultFolder } from "../platform/commands";
import { open } from "../platform/dialog";

/** The system's folder dialog: the chosen folder, or null when cancelled (or outside the desktop shell). */
export async function pickVaultFolder(): Promise<string | null> {
  if (!isDesktopRuntime()) return null;
  return open({ directory: true, multiple: false });
}

/** Whether `path` is a folder; false outside the desktop shell and on any failure. */
export async function pathIsDir(path: string): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  try {
    return await call("path_is_dir", { path });
  } catch {
    return false;
  }
}

export async function listVault(path: string): Promise<VaultFolder> {
  if (!isDesktopRuntime()) throw "Vault listing requires the desktop runtime";
  return call("vault_list_files", { path });
}

export async function createFile(path: string, content = ""): Promise<void> {
  await call("file_create", { path, content });
}

export async function createFolder(path: string): Promise<void> {
  await call("folder_create", { path });
}

export async function renamePath(from: string, to: string): Promise<void> {
  await call("file_rename", { from, to });
}

/** To the system trash. */
export async function deletePath(path: string): Promise<void> {
  await call("file_delete", { path });
}

/** The record of a folder opened as a vault: an existing record keeps its id, name and colour. */
export function vaultFromFolder(path: string, existing: Vault | null, now: number = Date.now()): Vault {
  return existing ? { ...existing, addedAt: now } : makeVault(path, now);
}
