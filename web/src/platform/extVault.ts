// Folders picked outside the program (on the phones) are reached through a
// vault path: "velmor-vault://", the bookmark identifier the phone issued,
// then "/" and the path relative to the picked folder. The core never sees
// one; every routine that may meet such a path tests it here and sends it to
// the external-vault commands. On this build those commands always refuse.

import { invoke } from "./core";
import type { MobileEntry, TrashItem } from "./commands";

export const EXT_SCHEME = "velmor-vault://";

/** What the phone's folder picker answers. */
export interface PickResponse {
  bookmarkId: string;
  name: string;
  displayPath: string;
}

export interface ExtPath {
  bookmarkId: string;
  relPath: string;
}

/** The picked folder itself without `rel`; leading "/" and "\" of `rel` are dropped. */
export function makeExtPath(bookmarkId: string, rel = ""): string {
  const stripped = rel.replace(/^[/\\]+/, "");
  return stripped ? `${EXT_SCHEME}${bookmarkId}/${stripped}` : `${EXT_SCHEME}${bookmarkId}`;
}

/** Exact case: "VELMOR-VAULT://" is an ordinary (relative) path here. */
export function isExtPath(path: unknown): path is string {
  return typeof path === "string" && path.length > 0 && path.startsWith(EXT_SCHEME);
}

/** Callers test `isExtPath` first: the prefix is dropped unexamined. */
export function parseExtPath(path: string): ExtPath {
  const rest = path.slice(EXT_SCHEME.length);
  const slash = rest.indexOf("/");
  if (slash < 0) return { bookmarkId: rest, relPath: "" };
  return { bookmarkId: rest.slice(0, slash), relPath: rest.slice(slash + 1) };
}

// The wrappers catch nothing: a refusal reaches the caller as the core's text.

export function extPick(): Promise<PickResponse | null> {
  return invoke<PickResponse | null>("ext_vault_pick");
}

export function extForget(bookmarkId: string): Promise<void> {
  return invoke<void>("ext_vault_forget", { bookmarkId });
}

export function extList(bookmarkId: string, relDir: string): Promise<MobileEntry[]> {
  return invoke<MobileEntry[]>("ext_vault_list", { bookmarkId, relDir });
}

export function extRead(bookmarkId: string, relPath: string): Promise<string> {
  return invoke<string>("ext_vault_read", { bookmarkId, relPath });
}

/** Standard Base64 of the file's bytes. */
export function extReadBytes(bookmarkId: string, relPath: string): Promise<string> {
  return invoke<string>("ext_vault_read_bytes", { bookmarkId, relPath });
}

export function extWrite(bookmarkId: string, relPath: string, content: string): Promise<void> {
  return invoke<void>("ext_vault_write", { bookmarkId, relPath, content });
}

export function extCreate(bookmarkId: string, relPath: string, content = ""): Promise<void> {
  return invoke<void>("ext_vault_create", { bookmarkId, relPath, content });
}

export function extMkdir(bookmarkId: string, relDir: string): Promise<void> {
  return invoke<void>("ext_vault_mkdir", { bookmarkId, relDir });
}

/** The trashed name. */
export function extTrash(bookmarkId: string, relPath: string): Promise<string> {
  return invoke<string>("ext_vault_trash", { bookmarkId, relPath });
}

export function extRename(bookmarkId: string, fromRel: string, toRel: string): Promise<void> {
  return invoke<void>("ext_vault_rename", { bookmarkId, fromRel, toRel });
}

export function extListTrash(bookmarkId: string): Promise<TrashItem[]> {
  return invoke<TrashItem[]>("ext_vault_list_trash", { bookmarkId });
}

export function extRestoreTrash(bookmarkId: string, trashedName: string): Promise<void> {
  return invoke<void>("ext_vault_restore_trash", { bookmarkId, trashedName });
}

export function extDeleteTrash(bookmarkId: string, trashedName: string): Promise<void> {
  return invoke<void>("ext_vault_delete_trash", { bookmarkId, trashedName });
}

export function extEmptyTrash(bookmarkId: string): Promise<void> {
  return invoke<void>("ext_vault_empty_trash", { bookmarkId });
}
