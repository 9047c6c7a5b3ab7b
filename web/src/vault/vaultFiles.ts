// The vault's file operations over the core's commands. Each returns once
// the core answered; a failure rejects with the core's own message.

import { isViewerFile } from "../base/fileKinds";
import { isDesktopRuntime } from "../platform/core";
import { makeVault, type Vault } from "../tabs/tab";
import { call, type VaultFolder } from "../platform/commands";
import { open } from "../platform/dialog";
import { extCreate, extList, extMkdir, extRename, extTrash, isExtPath, makeExtPath, parseExtPath } from "../platform/extVault";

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
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return listExtFolder(bookmarkId, relPath);
  }
  return call("vault_list_files", { path });
}

// A picked folder answers one level per call, so its tree is asked for
// folder by folder; the entries' paths are relative to the picked folder.
async function listExtFolder(bookmarkId: string, relDir: string): Promise<VaultFolder> {
  const entries = await extList(bookmarkId, relDir);
  const children: VaultFolder["children"] = [];
  for (const e of entries) {
    const rel = e.path.replace(/^[/\\]+/, "");
    if (e.isDir) children.push(await listExtFolder(bookmarkId, rel));
    else children.push({ kind: "file", name: e.name, path: makeExtPath(bookmarkId, rel), editable: !isViewerFile(e.name) });
  }
  const name = relDir ? relDir.slice(relDir.lastIndexOf("/") + 1) : bookmarkId;
  return { kind: "folder", name, path: makeExtPath(bookmarkId, relDir), children };
}

export async function createFile(path: string, content = ""): Promise<void> {
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return extCreate(bookmarkId, relPath, content);
  }
  await call("file_create", { path, content });
}

export async function createFolder(path: string): Promise<void> {
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return extMkdir(bookmarkId, relPath);
  }
  await call("folder_create", { path });
}

export async function renamePath(from: string, to: string): Promise<void> {
  if (isExtPath(from)) {
    const a = parseExtPath(from);
    return extRename(a.bookmarkId, a.relPath, parseExtPath(to).relPath);
  }
  await call("file_rename", { from, to });
}

/** To the system trash, or a picked folder's own trash. */
export async function deletePath(path: string): Promise<void> {
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    await extTrash(bookmarkId, relPath);
    return;
  }
  await call("file_delete", { path });
}

/** The record of a folder opened as a vault: an existing record keeps its id, name and colour. */
export function vaultFromFolder(path: string, existing: Vault | null, now: number = Date.now()): Vault {
  return existing ? { ...existing, addedAt: now } : makeVault(path, now);
}
