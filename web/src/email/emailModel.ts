// The plain parts of the e-mail reader: the message record, the tables that
// judge attachments and links, header and sender-check reading, and the
// escaping every message text goes through before it reaches a note or a page.
// Nothing here loads a parser; emailParse does that on first use.

export interface EmailAddress {
  name: string;
  address: string;
}

export interface EmailHeader {
  name: string;
  value: string;
}

export interface EmailAttachment {
  filename: string;
  mimeType: string;
  /** Decoded size in bytes, known before the bytes are read. */
  size: number;
  /** The decoded bytes; null while they are still encoded in the message (attachmentBytes reads them). */
  content: Uint8Array | null;
  contentId: string | null;
  inline: boolean;
  /** Its first decoded bytes, for judging what it is while `content` is null. */
  lead?: Uint8Array;
  /** Where its encoded body lies in the message file, while `content` is null. */
  source?: { start: number; end: number; encoding: "base64" | "plain" };
  /** Decodes the body from the message; given by the reader to attachments with a source. */
  load?: () => Promise<Uint8Array>;
}

/** The attachment's bytes, decoded from the message the first time they are asked for. */
export async function attachmentBytes(att: EmailAttachment): Promise<Uint8Array> {
  if (att.content) return att.content;
  if (!att.load) return new Uint8Array(0);
  att.content = await att.load();
  return att.content;
}

export interface ParsedEmail {
  format: "eml" | "msg";
  subject: string;
  from: EmailAddress[];
  to: EmailAddress[];
  cc: EmailAddress[];
  bcc: EmailAddress[];
  replyTo: EmailAddress[];
  date: string | null;
  dateRaw: string | null;
  messageId: string | null;
  headers: EmailHeader[];
  html: string | null;
  text: string | null;
  attachments: EmailAttachment[];
}

export const EMAIL_MAX_BYTES = 104_857_600;

/** The refusal for a file of this many bytes, or null when it may be read. */
export function emailSizeError(byteLength: number, maxBytes = EMAIL_MAX_BYTES): string | null {
  if (byteLength <= maxBytes) return null;
  return `This file is ${Math.round(byteLength / 1_048_576)} MB, larger than the ${Math.round(maxBytes / 1_048_576)} MB Velmor opens.`;
}

/** Kinds of file that run code when opened, on any desktop this program runs on. */
export const RISKY_EXTENSIONS: readonly string[] = [
  "exe", "com", "scr", "bat", "cmd", "ps1", "psm1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "hta", "msi", "msp",
  "lnk", "reg", "cpl", "jar", "iso", "img", "vhd", "vhdx", "docm", "xlsm", "pptm", "dotm", "xltm", "xlam", "ppam",
  // Linux's runnable kinds.
  "desktop", "sh", "bash", "zsh", "csh", "ksh", "run", "bin", "appimage", "deb", "rpm", "snap", "flatpakref", "py", "pl",
];

function extensionOfName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/**
 * Whether saving the attachment could leave something runnable: by its name,
 * or by content that the system would run whatever its name (a program or a
 * script with an interpreter line).
 */
export function isRiskyAttachment(att: Pick<EmailAttachment, "filename" | "content" | "lead">): boolean {
  if (RISKY_EXTENSIONS.includes(extensionOfName(att.filename))) return true;
  const c = att.content ?? att.lead ?? new Uint8Array(0);
  if (c.length >= 4 && c[0] === 0x7f && c[1] === 0x45 && c[2] === 0x4c && c[3] === 0x46) return true;
  return c.length >= 2 && c[0] === 0x23 && c[1] === 0x21;
}

const IMAGE_TYPES = ["image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp", "image/bmp"];
const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp)$/i;

export function isImageAttachment(att: Pick<EmailAttachment, "filename" | "mimeType">): boolean {
  return IMAGE_TYPES.includes(att.mimeType.toLowerCase()) || IMAGE_NAME.test(att.filename);
}

export interface AttachmentKind {
  label: string;
  style: "sheet" | "pdf" | "doc" | "slides" | "archive" | "mail" | "image" | "other";
}

const KINDS: readonly [readonly string[], AttachmentKind][] = [
  [["xls", "xlsx", "xlsm", "csv", "ods"], { label: "Spreadsheet", style: "sheet" }],
  [["pdf"], { label: "PDF", style: "pdf" }],
  [["doc", "docx", "docm", "odt", "rtf"], { label: "Document", style: "doc" }],
  [["ppt", "pptx", "pptm", "odp", "key"], { label: "Slides", style: "slides" }],
  [["zip", "rar", "7z", "gz", "tgz", "tar"], { label: "Archive", style: "archive" }],
  [["eml", "msg"], { label: "Email", style: "mail" }],
  [["png", "jpg", "jpeg", "gif", "webp", "bmp", "heic", "svg"], { label: "Image", style: "image" }],
];

export function attachmentKind(att: Pick<EmailAttachment, "filename" | "mimeType">): AttachmentKind {
  const ext = extensionOfName(att.filename);
  for (const [exts, kind] of KINDS) if (exts.includes(ext)) return kind;
  const sub = att.mimeType.split("/")[1];
  return { label: sub ? sub.toUpperCase() : "File", style: "other" };
}

/** The badge text: the extension in capitals when it is 1 to 5 letters or digits, else "FILE". */
export function attachmentBadge(filename: string): string {
  const ext = extensionOfName(filename);
  return /^[a-z0-9]{1,5}$/i.test(ext) && filename.includes(".") ? ext.toUpperCase() : "FILE";
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/**
 * A name that stays a plain file name in the folder it is saved to: no
 * folder parts, no characters file systems or shells trip over.
 */
export function safeAttachmentName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? "";
  // eslint-disable-next-line no-control-regex
  const cleaned = last.replace(/[\u0000-\u001f"<>:|?*]/g, "_").replace(/[. ]+$/, "").trim();
  if (cleaned === "" || /^\.+$/.test(cleaned)) return "attachment";
  return [...cleaned].slice(0, 200).join("");
}

export function fallbackAttachmentName(mimeType: string, index: number): string {
  let ext = (mimeType.split("/")[1] ?? "").match(/^[A-Za-z0-9.+-]*/)?.[0] ?? "";
  if (ext.toLowerCase() === "jpeg") ext = "jpg";
  if (ext === "" || ext.length > 5) ext = "bin";
  return `attachment-${index + 1}.${ext}`;
}

/** The text decoder's name for a Windows code page number. */
export function codePageLabel(codePage: number | null | undefined): string {
  if (codePage == null || codePage === 0 || codePage === 65001) return "utf-8";
  const named: Record<number, string> = {
    20127: "us-ascii",
    28591: "iso-8859-1",
    874: "windows-874",
    932: "shift_jis",
    936: "gbk",
    949: "euc-kr",
    950: "big5",
  };
  if (named[codePage]) return named[codePage];
  if (codePage >= 1250 && codePage <= 1258) return `windows-${codePage}`;
  return "utf-8";
}

/** Internet headers as written in a header block, continuation lines folded back in. */
export function unfoldHeaders(block: string): EmailHeader[] {
  const out: EmailHeader[] = [];
  for (const line of block.replace(/\r\n/g, "\n").split("\n")) {
    if (/^[ \t]/.test(line)) {
      const last = out[out.length - 1];
      const more = line.trim();
      if (last && more) last.value = last.value ? `${last.value} ${more}` : more;
      continue;
    }
    const m = /^([!-9;-~]+):[ \t]*(.*)$/.exec(line);
    if (m) out.push({ name: m[1], value: m[2] });
  }
  return out;
}

export type CheckResult = "pass" | "fail" | "none";

export interface AuthResults {
  spf: CheckResult;
  dkim: CheckResult;
  dmarc: CheckResult;
  by: string | null;
}

export function parseAuthResults(headers: readonly EmailHeader[]): AuthResults | null {
  const header = headers.find((h) => h.name.toLowerCase() === "authentication-results");
  if (!header) return null;
  const value = header.value;
  const result = (method: string): CheckResult => {
    const m = new RegExp(`(?:^|[;\\s])${method}\\s*=\\s*([A-Za-z]+)`, "i").exec(value);
    if (!m) return "none";
    return m[1].toLowerCase() === "pass" ? "pass" : "fail";
  };
  const by = /^[^;\s]+/.exec(value.trim())?.[0] ?? null;
  return { spf: result("spf"), dkim: result("dkim"), dmarc: result("dmarc"), by };
}

const WORD: Record<CheckResult, string> = { pass: "pass", fail: "FAIL", none: "none" };

export function authLine(auth: AuthResults | null): string {
  if (!auth) return "No record (the receiving server did not add Authentication-Results)";
  const line = `SPF ${WORD[auth.spf]} · DKIM ${WORD[auth.dkim]} · DMARC ${WORD[auth.dmarc]}`;
  return auth.by ? `${line} (by ${auth.by})` : line;
}

export const CHECK_TIPS: Record<"spf" | "dkim" | "dmarc", Record<CheckResult, string>> = {
  spf: {
    pass: "SPF passed: the server that sent it is allowed to send for the sender's domain",
    fail: "SPF failed: the server that sent it is not on the sender's list. A forwarding service can cause this, so it is worth a second look",
    none: "No SPF result was recorded",
  },
  dkim: {
    pass: "DKIM passed: signed by the sender's domain and not changed on the way",
    fail: "DKIM failed: the signature does not match. It may have been changed, or not sent by that domain",
    none: "No DKIM result was recorded",
  },
  dmarc: {
    pass: "DMARC passed: the sender's domain vouches for this message",
    fail: "DMARC failed: the sender's domain does not vouch for this message. Be careful",
    none: "No DMARC result was recorded",
  },
};

/** "UTC+07:00": the local zone's offset at that moment. */
export function utcOffsetText(date: Date): string {
  const east = -date.getTimezoneOffset();
  const sign = east >= 0 ? "+" : "-";
  const off = Math.abs(east);
  return `UTC${sign}${String(Math.floor(off / 60)).padStart(2, "0")}:${String(off % 60).padStart(2, "0")}`;
}

export function formatEmailDate(iso: string | null, raw: string | null): string {
  if (!iso) return raw ?? "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return raw ?? "";
  const text = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(date);
  return `${text} (${utcOffsetText(date)})`;
}

export function formatAddress(a: EmailAddress): string {
  if (a.name && a.address) return `${a.name} <${a.address}>`;
  return a.name || a.address;
}

export function senderInitials(from: readonly EmailAddress[]): string {
  const first = from[0];
  const source = (first?.name || first?.address || "?").replace(/[<>"]/g, "");
  const parts = source.split(/[\s._@-]+/).filter(Boolean);
  const text = parts.length >= 2 ? [...parts[0]][0] + [...parts[1]][0] : [...(parts[0] ?? source)].slice(0, 2).join("");
  return (text || "?").toUpperCase();
}

export interface LinkCheck {
  openable: boolean;
  host: string | null;
  textDomain: string | null;
  mismatch: boolean;
}

const TEXT_DOMAIN = /^(?:https?:\/\/)?((?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,})(?=[/:?#\s]|$)/i;

/** Whether a link in a message may be opened, and whether its text names another site than it goes to. */
export function checkLink(href: string, text: string): LinkCheck {
  let url: URL | null = null;
  try {
    url = new URL(href);
  } catch {
    url = null;
  }
  const scheme = url?.protocol ?? "";
  const openable = scheme === "http:" || scheme === "https:" || scheme === "mailto:";
  const host = url && (scheme === "http:" || scheme === "https:") ? url.hostname.toLowerCase() || null : null;
  const textDomain = TEXT_DOMAIN.exec(text.trim())?.[1]?.toLowerCase() ?? null;
  let mismatch = false;
  if (host && textDomain) {
    const h = host.replace(/^www\./, "");
    const t = textDomain.replace(/^www\./, "");
    mismatch = h !== t && !h.endsWith(`.${t}`);
  }
  return { openable, host, textDomain, mismatch };
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// ---------------------------------------------------------------------------
// Escaping. Message text is written by a stranger: in a note it must stay
// words, never become a picture that loads, a link, or markup that print and
// PDF would render.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/**
 * Text that Markdown shows as the same words and nothing else: every
 * character that can open markup is backslash-escaped, and the places where
 * bare addresses would be linked by the autolink rules are broken the same way.
 */
export function escapeMarkdownText(text: string): string {
  let out = text.replace(/[\\`*_{}[\]()<>!#|~&$^=@+]/g, "\\$&");
  out = out.replace(/:(?=\/\/)/g, "\\:").replace(/\b(www)\./gi, "$1\\.");
  // Line starts that open a block: list items, quotes, headings, tables.
  out = out.replace(/^([ \t]*)([-]|\d+(?=[.)]))/gm, (_m, space: string, lead: string) => (lead === "-" ? `${space}\\-` : `${space}${lead}\\`));
  return out;
}

/** One line of a Markdown table cell: escaped, "|" made literal, breaks made spaces. */
export function escapeTableCell(text: string): string {
  return escapeMarkdownText(text.replace(/\r\n|\r|\n/g, " "));
}

/** A link destination Markdown reads as one piece, whatever it holds. */
export function markdownDestination(url: string): string {
  return url.replace(/[\s()<>\\]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
}

/**
 * The plain body as a page: escaped, kept as written, with its web addresses
 * made links. Addresses are found before escaping and end before "<", ">" and
 * '"', so "<https://…>" links to the address only.
 */
export function plainTextToHtml(text: string): string {
  const url = /https?:\/\/[^\s<>"]+/g;
  let html = "";
  let at = 0;
  for (const m of text.matchAll(url)) {
    let link = m[0];
    while (/[.,;:!?)\]]$/.test(link)) link = link.slice(0, -1);
    if (!link.replace(/^https?:\/\//, "")) continue;
    html += escapeHtml(text.slice(at, m.index));
    html += `<a href="${escapeHtml(link)}">${escapeHtml(link)}</a>`;
    at = m.index + link.length;
  }
  html += escapeHtml(text.slice(at));
  return `<pre class="velmor-plain">${html}</pre>`;
}
