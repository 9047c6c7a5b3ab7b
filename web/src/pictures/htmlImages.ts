// Pasted web content: HTML to Markdown, picture bytes from data URIs and the
// web, and saving a converted page's web pictures beside the note.
//
// Web pictures come only through the core's fetch (http and https, also
// after redirects) with a size and a time limit the core never exceeds, and
// only bytes that really are a picture count: a login page answered in
// place of a picture is never saved as "pasted.png".

import TurndownService from "turndown";
import { gfm } from "turndown-plugin-gfm";
import { fetch as coreFetch } from "../platform/http";
import { bytesToBase64 } from "../platform/base64";
import { CAPTURE_PICTURE_MAX_BYTES, extFromMime, sniffImageExt, type ImageData } from "./imageData";
import { saveImage } from "./saveImage";

// ---------------------------------------------------------------------------
// HTML to Markdown.

let converter: TurndownService | null = null;

const LANGUAGE_CLASS = /(?:language|lang|highlight-source)-([\w-]+)/;

function languageOf(pre: HTMLElement): string {
  const code = pre.querySelector("code");
  for (const el of [pre, code]) {
    const m = el?.getAttribute("class")?.match(LANGUAGE_CLASS);
    if (m) return m[1];
  }
  return "";
}

function fenceFor(text: string): string {
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return "`".repeat(Math.max(3, longest + 1));
}

function cellText(content: string): string {
  return content
    .replace(/\|/g, "\\|")
    .trim()
    .replace(/[ \t]*(?:\r?\n)+[ \t]*/g, "<br>")
    .replace(/^(\d+)\\\./, "$1.")
    .replace(/^\\([-+#>])/, "$1");
}

function makeConverter(): TurndownService {
  const service = new TurndownService({
    headingStyle: "atx",
    codeBlockStyle: "fenced",
    bulletListMarker: "-",
    emDelimiter: "_",
    hr: "---",
  });
  service.use(gfm);
  // Rules added later win over the library's and the plugin's own.
  service.addRule("velmorFencedPre", {
    filter: "pre",
    replacement: (_content, node) => {
      const pre = node as HTMLElement;
      const text = (pre.textContent ?? "").replace(/[\r\n]+$/, "");
      const fence = fenceFor(text);
      return `\n\n${fence}${languageOf(pre)}\n${text}\n${fence}\n\n`;
    },
  });
  service.addRule("velmorHeading", {
    filter: ["h1", "h2", "h3", "h4", "h5", "h6"],
    replacement: (content, node) => {
      const level = Number((node as HTMLElement).nodeName.charAt(1));
      const text = content.trim().replace(/^(\d+)\\\./, "$1.");
      return text ? `\n\n${"#".repeat(level)} ${text}\n\n` : "";
    },
  });
  service.addRule("velmorCell", {
    filter: ["th", "td"],
    replacement: (content, node) => {
      const cell = node as HTMLElement;
      const first = cell.parentNode ? Array.prototype.indexOf.call(cell.parentNode.childNodes, cell) === 0 : true;
      const text = cellText(content);
      return first ? `| ${text} |` : ` ${text} |`;
    },
  });
  const escape = service.escape.bind(service);
  // Words joined by underscores (snake_case) stay readable.
  service.escape = (text: string) => escape(text).replace(/(?<=[\p{L}\p{N}])\\_(?=[\p{L}\p{N}])/gu, "_");
  return service;
}

/** Markdown for a piece of HTML, trimmed. */
export function htmlToMarkdown(html: string): string {
  converter ??= makeConverter();
  return converter.turndown(html).trim();
}

const STRUCTURE = "p,h1,h2,h3,h4,h5,h6,ul,ol,li,table,blockquote,pre,a,strong,em,code,figure";

/** What pasted HTML holds: nothing, only pictures, or content worth converting. */
export function classifyHtml(html: string): "none" | "imageOnly" | "rich" {
  if (!html.trim()) return "none";
  try {
    const doc = new DOMParser().parseFromString(html, "text/html");
    const text = (doc.body?.textContent ?? "").trim();
    const pictures = doc.querySelectorAll("img").length;
    const structure = doc.querySelectorAll(STRUCTURE).length;
    if (!text && pictures > 0 && structure === 0) return "imageOnly";
    if (text || structure > 0) return "rich";
    return "none";
  } catch {
    return "none";
  }
}

/** The src of the first picture in the HTML, or null. */
export function firstImageSrc(html: string): string | null {
  try {
    const img = new DOMParser().parseFromString(html, "text/html").querySelector("img");
    return img?.getAttribute("src") ?? null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------
// Reading picture bytes.

export interface FetchImageOptions {
  /** Largest picture accepted: 25 MB for a note, the "Largest picture" setting for an HTML file. */
  maxBytes?: number;
  /** Refuse loopback, private and link-local hosts (a file the user sends on must not carry them). */
  publicOnly?: boolean;
}

const WEB_TIMEOUT_MS = 30_000;
const WEB_CONNECT_MS = 15_000;

function urlExt(url: string): string {
  const m = url.match(/\.([A-Za-z0-9]{2,5})(?=[?#]|$)/);
  return m ? m[1].toLowerCase() : "png";
}

function fromDataUri(src: string): ImageData | null {
  const comma = src.indexOf(",");
  if (comma < 0) return null;
  const header = src.slice(5, comma);
  const payload = src.slice(comma + 1);
  const semi = header.indexOf(";");
  const type = (semi < 0 ? header : header.slice(0, semi)) || "image/png";
  if (/;base64/i.test(header)) {
    return { base64: payload, ext: extFromMime(type), bytes: Math.floor((payload.length * 3) / 4) };
  }
  const bytes = new TextEncoder().encode(decodeURIComponent(payload));
  return { base64: bytesToBase64(bytes), ext: extFromMime(type), bytes: bytes.length };
}

async function fromWeb(src: string, maxBytes: number, publicOnly: boolean): Promise<ImageData | null> {
  const response = await coreFetch(src, { timeout: WEB_TIMEOUT_MS, connectTimeout: WEB_CONNECT_MS, maxBytes, ...(publicOnly ? { publicOnly } : {}) });
  if (!response.ok) return null;
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (bytes.length > maxBytes) return null;
  const sniffed = sniffImageExt(bytes);
  if (!sniffed) return null;
  const type = response.headers.get("content-type");
  // The bytes' own type wins when the server's label disagrees with them.
  const labelled = type && type.toLowerCase().startsWith("image/") ? extFromMime(type) : urlExt(src);
  const ext = labelled === sniffed || (labelled === "jpeg" && sniffed === "jpg") ? labelled : sniffed;
  return { base64: bytesToBase64(bytes), ext, bytes: bytes.length };
}

/** Picture bytes from a data URI or a web address; null on any failure. */
export async function fetchImageData(src: string, options: FetchImageOptions = {}): Promise<ImageData | null> {
  const maxBytes = options.maxBytes ?? CAPTURE_PICTURE_MAX_BYTES;
  try {
    if (/^data:/i.test(src)) return fromDataUri(src);
    if (/^https?:\/\//i.test(src)) return await fromWeb(src, maxBytes, options.publicOnly === true);
    return null;
  } catch {
    return null;
  }
}

/** Picture data of a blob; the extension from its media type (PNG when it has none). */
export async function blobToImageData(blob: Blob): Promise<ImageData> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return { base64: bytesToBase64(bytes), ext: extFromMime(blob.type || "image/png"), bytes: bytes.length };
}

/** The picture scaled so its longer side is at most `maxSide`, as JPEG. */
export async function downscaleToJpeg(blob: Blob, maxSide: number, quality: number): Promise<ImageData> {
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    try {
      await img.decode();
    } catch {
      throw new Error("Could not read the image");
    }
    const larger = Math.max(img.naturalWidth, img.naturalHeight);
    const scale = Math.min(1, maxSide / (larger || 1));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
    canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Canvas is unavailable");
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const out = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", quality));
    if (!out) throw new Error("Could not encode the image");
    const data = await blobToImageData(out);
    return { ...data, ext: "jpg" };
  } finally {
    URL.revokeObjectURL(url);
  }
}

// ---------------------------------------------------------------------------
// Saving a converted page's pictures.

const MARKDOWN_PICTURE = /!\[([^\]]*)\]\( *<?([^)>\s]+)>?(\s+"[^"]*")? *\)/g;

/** Every web or embedded picture of converted Markdown saved into `destDir`, each distinct URL once. */
export async function localizeImages(
  markdown: string,
  destDir: string,
): Promise<{ markdown: string; saved: number; failed: number }> {
  const urls: string[] = [];
  for (const m of markdown.matchAll(MARKDOWN_PICTURE)) if (!urls.includes(m[2])) urls.push(m[2]);
  const mapped = new Map<string, string>();
  let saved = 0;
  let failed = 0;
  for (const url of urls) {
    if (url.startsWith("assets/")) continue;
    const data = await fetchImageData(url);
    if (!data) {
      if (/^(?:https?:|data:)/i.test(url)) failed++;
      continue;
    }
    try {
      mapped.set(url, `assets/${await saveImage(destDir, data)}`);
      saved++;
    } catch {
      failed++;
    }
  }
  const out = markdown.replace(MARKDOWN_PICTURE, (whole, alt: string, url: string, title: string | undefined) => {
    const to = mapped.get(url);
    return to === undefined ? whole : `![${alt}](${to}${title ?? ""})`;
  });
  return { markdown: out, saved, failed };
}
