// The two message readers behind one record. This module runs where the
// bytes are parsed: inside the reading worker, or on the page when no worker
// can be made. Its libraries are loaded when the first message is read.

import { compoundFileFault, isCompoundFile } from "./compoundFile";
import {
  codePageLabel,
  fallbackAttachmentName,
  safeAttachmentName,
  unfoldHeaders,
  type EmailAddress,
  type EmailAttachment,
  type ParsedEmail,
} from "./emailModel";
import { decodeHeld, findHeldParts, heldLead, heldSize, holdBack, type HeldMessage, type HeldPart } from "./heldParts";

export const MSG_READ_FAILED = "Could not read this Outlook message: ";
export const NOT_A_MSG = "This .msg file is not an Outlook message.";

/** A failure whose message is meant for the user. */
export class EmailReadError extends Error {}

function isoOf(value: string | null | undefined): string | null {
  if (!value) return null;
  const t = new Date(value).getTime();
  return Number.isNaN(t) ? null : new Date(t).toISOString();
}

/** Marks the attachments the HTML body shows in place. */
function markInline(email: ParsedEmail): ParsedEmail {
  const html = (email.html ?? "").toLowerCase();
  for (const att of email.attachments) {
    if (att.contentId && html.includes(`cid:${att.contentId.toLowerCase()}`)) att.inline = true;
  }
  return email;
}

/** Attachment bodies smaller than this (encoded) are decoded with the rest of the message. */
export const HOLD_MIN_BYTES = 256 * 1024;

export interface ParseOptions {
  /**
   * Internet-message attachments of at least this many encoded bytes are left
   * encoded (content null, `source` set) unless the body shows them; null
   * decodes every one.
   */
  holdMinBytes?: number | null;
  /**
   * The held parts of these bytes, already found by a HeldScanner of
   * `holdMinBytes` (as the file was read); left out, they are looked for here.
   */
  held?: HeldPart[] | null;
}

/** Reads the bytes in whichever format they are, whatever the name says (except a ".msg" that is not one). */
export async function parseEmailBytes(bytes: Uint8Array, fileName: string, options: ParseOptions = {}): Promise<ParsedEmail> {
  if (isCompoundFile(bytes)) return markInline(await parseMsg(bytes));
  if (fileName.toLowerCase().endsWith(".msg")) throw new EmailReadError(NOT_A_MSG);
  const holdMinBytes = options.holdMinBytes === undefined ? HOLD_MIN_BYTES : options.holdMinBytes;
  return markInline(await parseEml(bytes, holdMinBytes, holdMinBytes === null ? undefined : options.held));
}

/** Where the header block of an internet message ends (after its blank line), or -1 when no blank line comes within `limit` bytes. */
export function headerEnd(bytes: Uint8Array, limit = HEAD_SCAN_LIMIT): number {
  const end = Math.min(bytes.length, limit);
  for (let i = 0; i < end; i++) {
    if (bytes[i] !== 0x0a) continue;
    if (bytes[i + 1] === 0x0a) return i + 2;
    if (bytes[i + 1] === 0x0d && bytes[i + 2] === 0x0a) return i + 3;
  }
  return -1;
}

/** Headers longer than this are not read ahead of the whole message. */
export const HEAD_SCAN_LIMIT = 1_048_576;

/**
 * The message's head alone (subject, people, date, headers) with no body or
 * attachments, read from its header block so it can be shown before a large
 * message is parsed whole; null for an Outlook file or when the block has no
 * end near the start.
 */
export async function parseEmailHead(bytes: Uint8Array, fileName: string): Promise<ParsedEmail | null> {
  if (isCompoundFile(bytes) || fileName.toLowerCase().endsWith(".msg")) return null;
  const end = headerEnd(bytes);
  if (end < 0 || end === bytes.length) return null;
  const head = await parseEml(bytes.subarray(0, end), null);
  return { ...head, html: null, text: null, attachments: [] };
}

function stripAngles(id: string | null | undefined): string | null {
  if (!id) return null;
  const bare = id.trim().replace(/^<|>$/g, "");
  return bare || null;
}

function nonce(): string {
  const words = crypto.getRandomValues(new Uint32Array(4));
  return [...words].map((w) => w.toString(36)).join("");
}

/**
 * Which held part each of the parser's attachments stands for, or null when
 * the parser did not see every held part exactly once, as the type it was
 * held as: then the message is parsed whole.
 */
function matchHeld(attachments: readonly { content: ArrayBuffer | Uint8Array | string; mimeType: string }[], split: HeldMessage): (HeldPart | null)[] | null {
  const index = new Map(split.markers.map((m, i) => [m, i]));
  const seen = new Set<number>();
  const out: (HeldPart | null)[] = [];
  for (const a of attachments) {
    const length = typeof a.content === "string" ? a.content.length : a.content.byteLength;
    const text = length > 0 && length < 200 ? (typeof a.content === "string" ? a.content : new TextDecoder().decode(a.content)).trim() : "";
    const i = index.get(text);
    if (i === undefined) {
      out.push(null);
      continue;
    }
    if (seen.has(i) || split.held[i].mimeType !== (a.mimeType || "").toLowerCase()) return null;
    seen.add(i);
    out.push(split.held[i]);
  }
  return seen.size === split.held.length ? out : null;
}

let emlParser: Promise<typeof import("postal-mime")> | null = null;

/** Loads the internet-message parser; called early, the first head's reading does not wait for it. */
export function loadEmlParser(): Promise<typeof import("postal-mime")> {
  emlParser ??= import("postal-mime").catch((e: unknown) => {
    emlParser = null;
    throw e;
  });
  return emlParser;
}

async function parseEml(bytes: Uint8Array, holdMinBytes: number | null, scanned?: HeldPart[] | null): Promise<ParsedEmail> {
  const { default: PostalMime } = await loadEmlParser();
  const found = holdMinBytes === null ? null : scanned !== undefined ? scanned : findHeldParts(bytes, holdMinBytes);
  const split = found ? holdBack(bytes, found, nonce()) : null;
  const mail = await PostalMime.parse(split ? split.reduced : bytes, { forceRfc822Attachments: true, attachmentEncoding: "arraybuffer" });
  const held = split ? matchHeld(mail.attachments, split) : null;
  if (split && !held) return parseEml(bytes, null);
  const shown = (mail.html ?? "").toLowerCase();
  type Addr = { name: string; address?: string; group?: { name: string; address: string }[] };
  const flat = (list: readonly Addr[] | Addr | undefined): EmailAddress[] => {
    const items = list ? (Array.isArray(list) ? list : [list]) : [];
    return items.flatMap((a: Addr) => (a.group ? a.group.map((m) => ({ name: m.name ?? "", address: m.address ?? "" })) : [{ name: a.name ?? "", address: a.address ?? "" }]));
  };
  const attachments: EmailAttachment[] = mail.attachments.map((a, i) => {
    const contentId = stripAngles(a.contentId);
    const mimeType = a.mimeType || "application/octet-stream";
    const common = {
      filename: safeAttachmentName(a.filename || fallbackAttachmentName(mimeType, i)),
      mimeType,
      contentId,
      inline: !!a.related && !!contentId,
    };
    const source = held?.[i];
    if (source) {
      const encoded = bytes.subarray(source.start, source.end);
      // A picture the body shows is needed to show the body.
      if (contentId && shown.includes(`cid:${contentId.toLowerCase()}`)) {
        const content = decodeHeld(encoded, source.encoding);
        return { ...common, size: content.length, content };
      }
      return {
        ...common,
        size: heldSize(encoded, source.encoding),
        content: null,
        lead: heldLead(encoded, source.encoding, 8),
        source: { start: source.start, end: source.end, encoding: source.encoding },
      };
    }
    const content = typeof a.content === "string" ? new TextEncoder().encode(a.content) : new Uint8Array(a.content as ArrayBuffer);
    return { ...common, size: content.length, content };
  });
  return {
    format: "eml",
    subject: mail.subject ?? "",
    from: flat(mail.from as Addr | undefined),
    to: flat(mail.to as Addr[] | undefined),
    cc: flat(mail.cc as Addr[] | undefined),
    bcc: flat(mail.bcc as Addr[] | undefined),
    replyTo: flat(mail.replyTo as Addr[] | undefined),
    date: isoOf(mail.date),
    dateRaw: mail.headers.find((h) => h.key === "date")?.value ?? null,
    messageId: mail.messageId ?? null,
    headers: mail.headers.map((h) => ({ name: h.originalKey || h.key, value: h.value })),
    html: mail.html ?? null,
    text: mail.text ?? null,
    attachments,
  };
}

async function parseMsg(bytes: Uint8Array): Promise<ParsedEmail> {
  const fault = compoundFileFault(bytes);
  if (fault) throw new EmailReadError(MSG_READ_FAILED + fault);
  const module = await import("@kenjiuno/msgreader");
  // Bundled as a CommonJS module, the class may sit one "default" deeper.
  const MsgReader = ((module.default as unknown as { default?: typeof module.default }).default ?? module.default) as typeof module.default;
  let reader: InstanceType<typeof MsgReader>;
  let data: ReturnType<InstanceType<typeof MsgReader>["getFileData"]>;
  try {
    const copy = bytes.slice();
    reader = new MsgReader(copy.buffer);
    data = reader.getFileData();
  } catch (e) {
    throw new EmailReadError(MSG_READ_FAILED + (e instanceof Error ? e.message : String(e)));
  }
  if (data.error) throw new EmailReadError(MSG_READ_FAILED + data.error);

  const headers = data.headers ? unfoldHeaders(data.headers) : [];
  const header = (name: string) => headers.find((h) => h.name.toLowerCase() === name)?.value ?? null;
  const to: EmailAddress[] = [];
  const cc: EmailAddress[] = [];
  const bcc: EmailAddress[] = [];
  for (const r of data.recipients ?? []) {
    const entry = { name: r.name ?? "", address: r.smtpAddress || r.email || "" };
    (r.recipType === "cc" ? cc : r.recipType === "bcc" ? bcc : to).push(entry);
  }
  const senderName = data.senderName ?? "";
  const senderAddress = data.senderSmtpAddress || data.senderEmail || "";
  const from = senderName || senderAddress ? [{ name: senderName, address: senderAddress }] : [];

  let html: string | null = null;
  if (data.html && data.html.length) {
    let decoder: TextDecoder;
    try {
      decoder = new TextDecoder(codePageLabel(data.internetCodepage));
    } catch {
      decoder = new TextDecoder("utf-8");
    }
    html = decoder.decode(data.html);
  } else if (data.bodyHtml) {
    html = data.bodyHtml;
  }

  const when = data.messageDeliveryTime || data.clientSubmitTime || header("date");
  const attachments: EmailAttachment[] = (data.attachments ?? []).map((a, i) => {
    let content = new Uint8Array(0);
    let fetched: string | undefined;
    try {
      const got = reader.getAttachment(a);
      content = got.content ? new Uint8Array(got.content) : content;
      fetched = got.fileName;
    } catch {
      // Listed, but empty: it cannot be viewed or saved.
    }
    const listed = fetched || a.fileName || a.fileNameShort || a.name;
    const mimeType = a.attachMimeTag || (a.innerMsgContent ? "application/vnd.ms-outlook" : "application/octet-stream");
    const filename = listed ? safeAttachmentName(listed) : a.innerMsgContent ? `message-${i + 1}.msg` : fallbackAttachmentName(mimeType, i);
    const contentId = stripAngles(a.pidContentId);
    return { filename, mimeType, size: content.length, content, contentId, inline: !!contentId && !!a.attachmentHidden };
  });

  return {
    format: "msg",
    subject: data.subject ?? "",
    from,
    to,
    cc,
    bcc,
    replyTo: [],
    date: isoOf(when),
    dateRaw: header("date") ?? when ?? null,
    messageId: data.messageId || header("message-id"),
    headers,
    html,
    text: data.body ?? null,
    attachments,
  };
}
