// The knowledge base through the core's commands. Listing and searching never
// fail (a broken folder shows as an empty knowledge base); reading, writing
// and creating reject with the core's text for their callers to show.

import { call, type BackupFileInfo, type KbItem } from "../platform/commands";
import { isMobileMock } from "../platform/core";
import { extReadBytes, isExtPath, parseExtPath } from "../platform/extVault";
import { createKbEntry as createKbEntryWith, entryTemplate, type KbCreateFields } from "./kbCapture";
import { sampleKbItems, sampleKbSearch, sampleKbText } from "./kbMock";
import { kbFileName, newKbMeta, newUlid, parseKbEntry, serializeKbEntry } from "./kbEntries";

export async function listKbEntries(root: string): Promise<KbItem[]> {
  if (!root) return [];
  if (isMobileMock()) return sampleKbItems(root);
  try {
    return await call("kb_list", { root });
  } catch {
    return [];
  }
}

/** The older knowledge-base archives of the backup folder, newest first; none without a folder or on any failure. */
export async function listKbBackups(backupFolder: string): Promise<BackupFileInfo[]> {
  if (!backupFolder) return [];
  try {
    return await call("kb_list_backups", { backupFolder });
  } catch {
    return [];
  }
}

/** Unpacks an older knowledge-base archive into a folder, replacing files of the same names; the number of files written. */
export function restoreKbZip(zipPath: string, targetFolder: string): Promise<number> {
  return call("kb_restore_zip", { zipPath, targetFolder });
}

export async function searchKbEntries(root: string, query: string): Promise<KbItem[]> {
  if (!root) return [];
  const q = query.trim();
  if (!q) return listKbEntries(root);
  if (isMobileMock()) return sampleKbSearch(root, q);
  try {
    return await call("kb_search", { root, query: q });
  } catch {
    return [];
  }
}

export function readKbEntry(path: string): Promise<string> {
  if (isMobileMock()) return Promise.resolve(sampleKbText(path));
  return call("read_text_file", { path });
}

/** A crash-safe write that keeps no conflict copy. */
export async function writeKbEntry(path: string, content: string): Promise<void> {
  await call("write_text_file", { path, content, atomic: true });
}

/**
 * Saves over the text last read or written (`expect`). When the disk holds
 * something else, the core keeps that as a conflict copy first and answers its
 * file name.
 */
export function saveKbEntryGuarded(path: string, content: string, expect: string, device = ""): Promise<string | null> {
  if (isMobileMock()) return Promise.resolve(null);
  return call("write_text_file", { path, content, expect, device });
}

export function createKbFile(root: string, filename: string, content: string): Promise<string> {
  return call("kb_create", { root, filename, content });
}

/** An entry's text as a new file; text without an id gets one (and schema 2). */
export function saveTextAsKbEntry(root: string, text: string): Promise<string> {
  const entry = parseKbEntry(text, "", new Date());
  if (entry.meta.id) return createKbFile(root, kbFileName(entry.meta.id), text);
  const id = newUlid();
  const meta = { ...entry.meta, id, schema: 2 };
  return createKbFile(root, kbFileName(id), serializeKbEntry(meta, entry.body));
}

export function newKbEntryText(type = "personal"): string {
  const meta = newKbMeta(new Date(), { id: newUlid(), type, status: "inbox" });
  return serializeKbEntry(meta, entryTemplate(type));
}

/** A title for a text: its first non-empty line without heading marks, at most 60 characters. */
export function titleFromText(text: string): string {
  for (const raw of text.split("\n")) {
    const line = raw.replace(/^#+\s*/, "").trim();
    if (line) return line.length > 60 ? line.slice(0, 60).trim() : line;
  }
  return "Untitled";
}

/** A new entry file named by a fresh id, written through the core; answers its path. */
export function createKbEntry(root: string, fields: KbCreateFields): Promise<string> {
  return createKbEntryWith(root, fields, { kbCreate: createKbFile });
}

// A reference is whole only between these: "assets/a.png" inside
// "myassets/a.png" or "assets/a.png.bak" names another file.
const ASSET_REF = /(?<=^|[\s(\[<>"'=])assets\/[^\s)"'<>]+/g;

/** The absolute path a note's "assets/…" reference names; null when it climbs out with "..". */
export function resolveAssetRef(ref: string, notePath: string): string | null {
  const parts = ref.split("/");
  if (parts.some((p) => p === ".." || p === ".")) return null;
  const folder = notePath.slice(0, notePath.lastIndexOf("/"));
  let decoded: string;
  try {
    decoded = decodeURIComponent(ref);
  } catch {
    decoded = ref;
  }
  return `${folder}/${decoded}`;
}

// A picked folder's picture cannot be copied by path: its bytes come
// through the bookmark and are stored under the same stem and extension.
async function copyExtPicture(src: string, destDir: string): Promise<string> {
  const { bookmarkId, relPath } = parseExtPath(src);
  const file = relPath.slice(relPath.lastIndexOf("/") + 1);
  const dot = file.lastIndexOf(".");
  const stem = dot > 0 ? file.slice(0, dot) : file;
  const ext = dot > 0 ? file.slice(dot + 1) : "png";
  return call("save_image_bytes", { destDir, stem, ext, dataBase64: await extReadBytes(bookmarkId, relPath) });
}

/** Copies the pictures a note names into the knowledge base's assets and points the text at the copies. */
export async function copyAssetsToKb(
  text: string,
  notePath: string | null,
  root: string,
  resolve: (ref: string, notePath: string) => string | null = resolveAssetRef,
): Promise<string> {
  if (!notePath) return text;
  const refs = [...new Set(text.match(ASSET_REF) ?? [])];
  if (!refs.length) return text;
  const destDir = `${root.replace(/\/+$/, "")}/assets`;
  const mapped = new Map<string, string>();
  for (const ref of refs) {
    const src = resolve(ref, notePath);
    if (!src) continue;
    try {
      const name = isExtPath(src) ? await copyExtPicture(src, destDir) : await call("copy_file_into", { src, destDir });
      mapped.set(ref, `assets/${name}`);
    } catch {
      // the reference keeps pointing where it did
    }
  }
  if (!mapped.size) return text;
  return text.replace(ASSET_REF, (ref) => mapped.get(ref) ?? ref);
}
