// What a message becomes: the sandboxed page the reader shows, and the
// Markdown note "Convert to note" writes. Both take the message's HTML
// through a sanitiser: the page's runs in a worker (safeBody.ts), the note's
// on the page, where turndown needs a DOM anyway; the note also escapes every
// word of message text, so only the links and pictures written here can
// appear in it.

import {
  authLine,
  checkLink,
  escapeMarkdownText,
  escapeTableCell,
  formatAddress,
  formatEmailDate,
  formatSize,
  isImageAttachment,
  markdownDestination,
  plainTextToHtml,
  type AuthResults,
  type EmailAttachment,
  type ParsedEmail,
} from "./emailModel";
import { bytesToBase64 } from "../platform/base64";
import thaiRegular from "@fontsource/noto-serif-thai/files/noto-serif-thai-thai-400-normal.woff2?inline";
import thaiBold from "@fontsource/noto-serif-thai/files/noto-serif-thai-thai-700-normal.woff2?inline";
import { fillSlots, type SafeBody } from "./safeBody";
import { sanitiseOffPage } from "./sanitiser";

type Purifier = (typeof import("dompurify"))["default"];
type Turndown = typeof import("turndown");

let purifier: Promise<Purifier> | null = null;
let turndown: Promise<Turndown> | null = null;

/** The DOM sanitiser the note's conversion uses, loaded when first converting. */
function loadPurifier(): Promise<Purifier> {
  purifier ??= import("dompurify").then((m) => m.default);
  return purifier;
}

function loadTurndown(): Promise<Turndown> {
  turndown ??= import("turndown").then((m) => m.default);
  return turndown;
}

const NOTE_FORBIDDEN_TAGS = ["form", "input", "button", "textarea", "select", "iframe", "object", "embed", "style", "script"];

export const WEB_IMAGES_OFF_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";
export const WEB_IMAGES_ON_POLICY = "default-src 'none'; img-src data: https: http:; style-src 'unsafe-inline'; font-src data:";

/** The program's own Thai face, named so no installed font answers for it. */
export const FRAME_THAI_FAMILY = "Velmor Thai";

// The frame loads fonts only from data: addresses, so the face travels inside
// the page. It covers Thai letters alone: other text keeps the system faces,
// and Thai text renders whatever fonts the machine has.
const THAI_FACES = [
  [thaiRegular, 400],
  [thaiBold, 700],
]
  .map(([src, weight]) => `@font-face{font-family:"${FRAME_THAI_FAMILY}";src:url(${src}) format("woff2");font-weight:${weight};unicode-range:U+0E01-0E5B,U+200C-200D,U+25CC}`)
  .join("\n");

const VIEW_STYLE = `
${THAI_FACES}
html,body{margin:0;overflow-y:hidden}
body{padding:18px 24px;color:#1f1d1a;font:14.5px/1.7 system-ui,-apple-system,"Segoe UI","Noto Sans","${FRAME_THAI_FAMILY}","Noto Sans Thai","Thonburi","Leelawadee UI",sans-serif;overflow-wrap:anywhere;word-break:break-word}
img{max-width:100%;height:auto}
pre.velmor-plain{white-space:pre-wrap;font:inherit;margin:0}
a[data-velmor-href]{color:#1a5fb4;text-decoration:underline}
.velmor-blocked{display:inline-block;padding:2px 6px;border:1px dashed #aaa;color:#777;font-size:12px;border-radius:4px}
`;

function dataUrl(att: EmailAttachment): string {
  return `data:${att.mimeType};base64,${bytesToBase64(att.content ?? new Uint8Array(0))}`;
}

function byContentId(email: ParsedEmail, cid: string): EmailAttachment | undefined {
  const want = cid.trim().replace(/^<|>$/g, "").toLowerCase();
  return email.attachments.find((a) => a.contentId?.toLowerCase() === want);
}

export interface EmailDocument {
  /** The page for the frame, with the body's first piece. */
  html: string;
  /** The body's other pieces, to add to the end of the frame's body in turn. */
  rest: string[];
  /** Pictures from the web in the body, loaded only when allowed. */
  webImages: number;
  /** For a long body shown by its start: the pieces still to come after `rest`, and the whole body's count of web pictures. */
  more: Promise<{ pieces: string[]; webImages: number }> | null;
}

/** The message's body as a page that runs nothing and loads nothing from the web unless allowed. */
export async function buildEmailDocument(
  email: ParsedEmail,
  allowWebImages: boolean,
  loadWebImage?: (url: string) => Promise<string | null>,
): Promise<EmailDocument> {
  const source = email.html ?? plainTextToHtml(email.text ?? "");
  // The page's own policy lets no frame of it load web pictures; once the
  // user allows them they are fetched by the core and shown as data.
  const filled = async (safe: SafeBody) => {
    const fetched = await Promise.all(
      safe.slots.map((slot) => ("web" in slot && loadWebImage ? loadWebImage(slot.web).catch(() => null) : null)),
    );
    return fillSlots(safe, (slot, n) => {
      if ("web" in slot) return fetched[n] ?? slot.web;
      const att = byContentId(email, slot.cid);
      return att?.content?.length && att.mimeType.toLowerCase().startsWith("image/") ? dataUrl(att) : null;
    });
  };
  let takeFirst: (first: SafeBody | null) => void = () => undefined;
  const firstCame = new Promise<SafeBody | null>((resolve) => (takeFirst = resolve));
  const whole = sanitiseOffPage(source, allowWebImages, takeFirst);
  whole.then(() => takeFirst(null), () => takeFirst(null));
  const first = await firstCame;
  const shown = first ?? (await whole);
  const [firstPiece, ...rest] = await filled(shown);
  const policy = allowWebImages ? WEB_IMAGES_ON_POLICY : WEB_IMAGES_OFF_POLICY;
  const page =
    `<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="${policy}">` +
    `<meta charset="utf-8"><style>${VIEW_STYLE}</style>${shown.head}</head>` +
    `<body>${firstPiece}</body></html>`;
  const more = first
    ? whole.then(async (after) => ({ pieces: (await filled(after)).filter((p) => p), webImages: first.webImages + after.webImages }))
    : null;
  return { html: page, rest, webImages: shown.webImages, more };
}

export interface NoteOptions {
  sha256: string;
  auth: AuthResults | null;
  original: { link: string } | { path: string };
  /** Stores a picture and answers the note's relative link to it. */
  saveImage: (att: EmailAttachment) => Promise<string>;
}

/** Inline code that holds any text, backticks included. */
function codeSpan(text: string): string {
  const flat = text.replace(/\r\n|\r|\n/g, " ");
  const runs = flat.match(/`+/g) ?? [];
  const fence = "`".repeat(Math.max(0, ...runs.map((r) => r.length)) + 1);
  const pad = flat.startsWith("`") || flat.endsWith("`") ? " " : "";
  return `${fence}${pad}${flat}${pad}${fence}`;
}

function altText(text: string): string {
  return escapeMarkdownText(text.replace(/[[\]\r\n]/g, " ").trim());
}

async function htmlBodyToMarkdown(email: ParsedEmail, stored: Map<EmailAttachment, Promise<string>>, saveImage: NoteOptions["saveImage"]): Promise<string> {
  const purify = await loadPurifier();
  const fragment = purify.sanitize(email.html ?? "", {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: NOTE_FORBIDDEN_TAGS,
  }) as unknown as DocumentFragment;
  const doc = fragment.ownerDocument!;

  for (const img of [...fragment.querySelectorAll("img")]) {
    const src = (img.getAttribute("src") ?? "").trim();
    const alt = img.getAttribute("alt") ?? "";
    const att = /^cid:/i.test(src) ? byContentId(email, src.slice(4)) : undefined;
    if (att?.content?.length) {
      if (!stored.has(att)) stored.set(att, saveImage(att));
      img.setAttribute("src", await stored.get(att)!);
      img.setAttribute("data-velmor-kept", "");
    } else if (/^data:image\//i.test(src)) {
      img.setAttribute("data-velmor-kept", "");
    } else if (alt) {
      img.replaceWith(doc.createTextNode(`(image: ${alt})`));
    } else {
      img.remove();
    }
  }
  for (const a of [...fragment.querySelectorAll("a")]) {
    const href = a.getAttribute("href") ?? "";
    const check = checkLink(href, a.textContent ?? "");
    if (!check.openable) {
      a.replaceWith(...[...a.childNodes]);
      continue;
    }
    a.setAttribute("data-velmor-kept", "");
    if (check.mismatch) a.after(doc.createTextNode(` (⚠ link goes to ${check.host})`));
  }

  const TurndownService = await loadTurndown();
  const service = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced", bulletListMarker: "-", emDelimiter: "*" });
  // Every text node of the message is escaped; turndown's own escaping leaves "<" and autolinks alone.
  service.escape = (text: string) => escapeMarkdownText(text);
  service.addRule("keptPicture", {
    filter: (node) => node.nodeName === "IMG",
    replacement: (_content, node) => {
      const el = node as HTMLElement;
      if (!el.hasAttribute("data-velmor-kept")) return "";
      return `![${altText(el.getAttribute("alt") ?? "")}](${markdownDestination(el.getAttribute("src") ?? "")})`;
    },
  });
  service.addRule("keptLink", {
    filter: (node) => node.nodeName === "A",
    replacement: (content, node) => {
      const el = node as HTMLElement;
      if (!el.hasAttribute("data-velmor-kept") || !content.trim()) return content;
      return `[${content}](${markdownDestination(el.getAttribute("href") ?? "")})`;
    },
  });
  return service.turndown(fragment as unknown as HTMLElement).trim();
}

/** The Markdown note of a message. */
export async function emailToMarkdown(email: ParsedEmail, options: NoteOptions): Promise<string> {
  const stored = new Map<EmailAttachment, Promise<string>>();
  const body = email.html != null ? await htmlBodyToMarkdown(email, stored, options.saveImage) : escapeMarkdownText((email.text ?? "").trim());

  const addresses = (list: ParsedEmail["from"]) => list.map(formatAddress).join(", ");
  const rows: [string, string][] = [
    ["From", escapeTableCell(addresses(email.from))],
    ["To", escapeTableCell(addresses(email.to))],
  ];
  if (email.cc.length) rows.push(["Cc", escapeTableCell(addresses(email.cc))]);
  if (email.replyTo.length) rows.push(["Reply-To", escapeTableCell(addresses(email.replyTo))]);
  rows.push(["Date", escapeTableCell(formatEmailDate(email.date, email.dateRaw))]);
  if (email.messageId) rows.push(["Message-ID", codeSpan(email.messageId).replace(/\|/g, "\\|")]);
  rows.push(["Sender checks", escapeTableCell(authLine(options.auth))]);
  if ("link" in options.original) {
    const name = options.original.link;
    const target = name.replace(/[<>\r\n\\|]/g, (c) => encodeURIComponent(c));
    rows.push(["Original", `[${escapeTableCell(name)}](<${target}>)`]);
  } else {
    rows.push(["Original", codeSpan(options.original.path).replace(/\|/g, "\\|")]);
  }
  rows.push(["SHA-256", codeSpan(options.sha256)]);

  const subject = email.subject.trim();
  const lines = [`# ${subject ? escapeMarkdownText(subject) : "(no subject)"}`, "", "| | |", "|---|---|"];
  for (const [label, value] of rows) lines.push(`| ${label} | ${value} |`);
  lines.push("", "---", "", body);

  const remaining = email.attachments.filter((a) => !stored.has(a));
  if (remaining.length) {
    lines.push("", "## Attachments", "");
    for (const att of remaining) {
      if (!isImageAttachment(att) || !att.content?.length) continue;
      const link = await options.saveImage(att);
      lines.push(`![${altText(att.filename)}](${markdownDestination(link)})`, "");
    }
    for (const att of remaining) {
      if (isImageAttachment(att) && att.content?.length) continue;
      lines.push(`- ${escapeMarkdownText(att.filename)} (${formatSize(att.size)}, in the original email)`);
    }
  }
  return `${lines.join("\n").replace(/\n{3,}/g, "\n\n").replace(/\n+$/, "")}\n`;
}
