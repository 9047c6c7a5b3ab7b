// New knowledge-base entries from captures: the entry writer and the inbox step.

import { kbFileName, newKbMeta, newUlid, serializeKbEntry } from "./kbEntries";
import type { KbCapture } from "./kbLinks";

export interface KbCreateFields {
  title?: string;
  type?: string;
  tags?: string[];
  source?: string;
  status?: string;
  content?: string;
}

/** A new entry's body when the capture brings none: empty for every type. */
export function entryTemplate(_type: string): string {
  return "";
}

export interface KbCreateService {
  kbCreate(root: string, filename: string, content: string): Promise<string>;
}

/** Writes a new entry into the knowledge base and answers its path. */
export async function createKbEntry(root: string, fields: KbCreateFields, service: KbCreateService, now = new Date()): Promise<string> {
  const id = newUlid(now.getTime());
  const meta = newKbMeta(now, { id, title: fields.title ?? "", type: fields.type, tags: fields.tags, source: fields.source, status: fields.status ?? "inbox" });
  const body = fields.content !== undefined ? fields.content : entryTemplate(meta.type);
  return service.kbCreate(root, kbFileName(id), serializeKbEntry(meta, body));
}

export interface KbInboxRoot extends KbCreateService {
  kbRoot(): string;
  refreshKb(): void;
  setStatus(text: string): void;
}

/** Stores a capture as an inbox entry, telling the user how it went. */
export async function captureToKbInbox(capture: KbCapture, root: KbInboxRoot): Promise<void> {
  const folder = root.kbRoot();
  if (!folder) {
    root.setStatus("Choose a Knowledge Base folder first, in Settings");
    return;
  }
  if (!capture.content.trim() && !capture.title) {
    root.setStatus("The clipboard is empty, so nothing was added to the Knowledge Base");
    return;
  }
  try {
    await createKbEntry(folder, { ...capture, status: "inbox" }, root);
    root.refreshKb();
    root.setStatus("Saved to the Knowledge Base inbox");
  } catch (e) {
    root.setStatus((e instanceof Error ? e.message : typeof e === "string" ? e : "") || "KB capture failed");
  }
}
