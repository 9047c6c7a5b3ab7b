// The knowledge base through the core's commands. Listing and searching never
// fail (a broken folder shows as an empty knowledge base); reading, writing
// and creating reject with the core's text for their callers to show.

import { call, type KbItem } from "../platform/commands";
import { isDesktopRuntime } from "../platform/core";
import { kbFileName, newKbMeta, newUlid, parseKbEntry, serializeKbEntry } from "./kbEntries";

export function isMockRuntime(): boolean {
  if (isDesktopRuntime()) return false;
  try {
    return window.localStorage.getItem("velmor.mobileMock") === "true";
  } catch {
    return false;
  }
}

export async function listKbEntries(root: string): Promise<KbItem[]> {
  if (!root) return [];
  try {
    return await call("kb_list", { root });
  } catch {
    return [];
  }
}

export async function searchKbEntries(root: string, query: string): Promise<KbItem[]> {
  if (!root) return [];
  const q = query.trim();
  if (!q) return listKbEntries(root);
  try {
    return await call("kb_search", { root, query: q });
  } catch {
    return [];
  }
}

export function readKbEntry(path: string): Promise<string> {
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

export function entryTemplate(_type?: string): string {
  return "";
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
