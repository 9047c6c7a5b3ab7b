// The phone's file layer: each operation goes to the workspace commands for
// a plain path and to the external-vault commands for a vault path, or, in a
// plain browser under the mock, answers from samples.

import { call, type MobileEntry, type MobileRoots, type TrashItem } from "../platform/commands";
import { isMobileMock } from "../platform/core";
import {
  extCreate,
  extDeleteTrash,
  extEmptyTrash,
  extForget,
  extList,
  extListTrash,
  extMkdir,
  extPick,
  extRead,
  extRestoreTrash,
  extTrash,
  extWrite,
  isExtPath,
  makeExtPath,
  parseExtPath,
  type PickResponse,
} from "../platform/extVault";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import { MOCK_ROOTS, mockListing, mockText } from "./mobileMock";

export interface PickedFolder {
  bookmarkId: string;
  name: string;
  displayPath: string;
}

export function getMobileRoots(): Promise<MobileRoots> {
  if (isMobileMock()) return Promise.resolve(MOCK_ROOTS);
  return call("mobile_roots");
}

export function loadExtVaults(): PickedFolder[] {
  try {
    const list: unknown = readSetting("mobileExtVaults");
    if (!Array.isArray(list)) return [];
    return list.filter(
      (v): v is PickedFolder => !!v && typeof v === "object" && typeof (v as PickedFolder).bookmarkId === "string" && (v as PickedFolder).bookmarkId !== "",
    );
  } catch {
    return [];
  }
}

export function saveExtVaults(list: readonly PickedFolder[]): void {
  try {
    writeSetting("mobileExtVaults", list.map((v) => ({ ...v })));
  } catch {
    // the list lives on in memory until the next change
  }
}

/** The new pick first, any older entry of the same bookmark dropped. */
export function withPicked(list: readonly PickedFolder[], pick: PickResponse): PickedFolder[] {
  const entry = { bookmarkId: pick.bookmarkId, name: pick.name, displayPath: pick.displayPath };
  return [entry, ...list.filter((v) => v.bookmarkId !== pick.bookmarkId)];
}

export function pickExtVault(): Promise<PickResponse | null> {
  if (isMobileMock()) return Promise.resolve(null);
  return extPick();
}

export async function forgetExtVault(bookmarkId: string): Promise<void> {
  if (isMobileMock()) return;
  await extForget(bookmarkId);
}

export async function listMobileDir(dir: string): Promise<MobileEntry[]> {
  if (!dir) return [];
  if (isMobileMock()) return mockListing(dir);
  try {
    if (isExtPath(dir)) {
      const { bookmarkId, relPath } = parseExtPath(dir);
      const entries = await extList(bookmarkId, relPath);
      return entries.map((e) => ({ ...e, path: makeExtPath(bookmarkId, e.path) }));
    }
    return await call("mobile_list_dir", { dir });
  } catch {
    return [];
  }
}

function lastComponent(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function trashMobilePath(root: string, path: string): Promise<string> {
  if (isMobileMock()) return Promise.resolve(lastComponent(path));
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return extTrash(bookmarkId, relPath);
  }
  return call("mobile_trash", { root, path });
}

export async function listMobileTrash(root: string): Promise<TrashItem[]> {
  if (isMobileMock()) return [];
  try {
    const list = isExtPath(root) ? await extListTrash(parseExtPath(root).bookmarkId) : await call("mobile_list_trash", { root });
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export async function restoreMobileTrash(root: string, trashedName: string): Promise<void> {
  if (isExtPath(root)) return extRestoreTrash(parseExtPath(root).bookmarkId, trashedName);
  await call("mobile_restore_trash", { root, trashedName });
}

export async function deleteMobileTrash(root: string, trashedName: string): Promise<void> {
  if (isMobileMock()) return;
  if (isExtPath(root)) return extDeleteTrash(parseExtPath(root).bookmarkId, trashedName);
  await call("mobile_delete_trash", { root, trashedName });
}

export async function emptyMobileTrash(root: string): Promise<void> {
  if (isExtPath(root)) return extEmptyTrash(parseExtPath(root).bookmarkId);
  await call("mobile_empty_trash", { root });
}

/** The text as stored, line ends untouched. */
export function readMobileText(path: string): Promise<string> {
  if (isMobileMock()) return Promise.resolve(mockText(path));
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return extRead(bookmarkId, relPath);
  }
  return call("read_text_file", { path });
}

export async function writeMobileText(path: string, content: string): Promise<void> {
  if (isMobileMock()) return;
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return extWrite(bookmarkId, relPath, content);
  }
  await call("write_text_file", { path, content, atomic: true });
}

const FORBIDDEN = /[\\/:*?"<>|]/g;

/** A typed name without the characters no file name may hold, trimmed; `fallback` when nothing is left. */
export function cleanName(name: string, fallback: string): string {
  return name.replace(FORBIDDEN, "").trim() || fallback;
}

// A "\" is an ordinary character of a name here, never a separator: the
// join is always "/", so a folder named "a\b" keeps its notes inside it.
function joinInFolder(dir: string, name: string): string {
  const base = dir.replace(/\/+$/, "");
  return `${base}/${name}`;
}

/** The new note's path; the command decides whether the name is free. */
export async function createMobileNote(dir: string, title: string, ext = "md"): Promise<string> {
  const path = joinInFolder(dir, `${cleanName(title, "Untitled")}.${ext}`);
  if (isMobileMock()) return path;
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    await extCreate(bookmarkId, relPath, "");
  } else {
    await call("file_create", { path, content: "" });
  }
  return path;
}

export async function createMobileFolder(dir: string, name: string): Promise<string> {
  const path = joinInFolder(dir, cleanName(name, "New folder"));
  if (isMobileMock()) return path;
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    await extMkdir(bookmarkId, relPath);
  } else {
    await call("folder_create", { path });
  }
  return path;
}

/** Files opened from the system before the page was ready; none under the mock or on failure. */
export async function takePendingOpens(): Promise<string[]> {
  if (isMobileMock()) return [];
  try {
    const list = await call("take_pending_open");
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}
