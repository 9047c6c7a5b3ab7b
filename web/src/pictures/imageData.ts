// The one shape picture bytes travel in between readers and writers, and the
// small facts about picture types they share.

import { bytesToBase64 } from "../platform/base64";

export interface ImageData {
  /** The bytes as base64 text. */
  base64: string;
  /** File extension without the dot, lower case. */
  ext: string;
  /** Byte count. */
  bytes: number;
}

export { bytesToBase64 };

/** The largest web picture saved into a note. */
export const CAPTURE_PICTURE_MAX_BYTES = 25 * 1024 * 1024;

/** Media types of the picture extensions the program embeds. */
export const IMAGE_MIME: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  bmp: "image/bmp",
  avif: "image/avif",
  ico: "image/x-icon",
};

/** An extension for a media type; "png" for anything unknown. */
export function extFromMime(type: string): string {
  const t = type.toLowerCase();
  if (t.includes("png")) return "png";
  if (t.includes("jpeg") || t.includes("jpg")) return "jpg";
  for (const ext of ["gif", "webp", "svg", "bmp", "avif"]) if (t.includes(ext)) return ext;
  if (t.includes("icon")) return "ico";
  return "png";
}

/** "data:image/…;base64,…" for picture data ("jpg" written "jpeg", "svg" written "svg+xml"). */
export function dataUri(data: ImageData): string {
  const sub = data.ext === "jpg" ? "jpeg" : data.ext === "svg" ? "svg+xml" : data.ext;
  return `data:image/${sub};base64,${data.base64}`;
}

/** Decoded size of a base64 data URI's payload, from its length alone. */
export function dataUriBytes(uri: string): number {
  const comma = uri.indexOf(",");
  const payload = comma < 0 ? "" : uri.slice(comma + 1);
  let n = Math.floor((payload.length * 3) / 4);
  if (payload.endsWith("==")) n -= 2;
  else if (payload.endsWith("=")) n -= 1;
  return Math.max(0, n);
}

/** "512 B", "12 KB", "3.4 MB". */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

const textDecoder = new TextDecoder("utf-8", { fatal: false });

/**
 * The picture type the first bytes show, or null when they are no picture:
 * a login page or an error text answered in place of a picture is refused
 * whatever its Content-Type claims. SVG is text and is known by its root tag.
 */
export function sniffImageExt(bytes: Uint8Array): string | null {
  const b = bytes;
  const at = (i: number, ...values: number[]) => values.every((v, k) => b[i + k] === v);
  if (b.length >= 8 && at(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return "png";
  if (b.length >= 3 && at(0, 0xff, 0xd8, 0xff)) return "jpg";
  if (b.length >= 6 && (at(0, 0x47, 0x49, 0x46, 0x38, 0x37, 0x61) || at(0, 0x47, 0x49, 0x46, 0x38, 0x39, 0x61))) return "gif";
  if (b.length >= 12 && at(0, 0x52, 0x49, 0x46, 0x46) && at(8, 0x57, 0x45, 0x42, 0x50)) return "webp";
  if (b.length >= 12 && at(4, 0x66, 0x74, 0x79, 0x70) && (at(8, 0x61, 0x76, 0x69, 0x66) || at(8, 0x61, 0x76, 0x69, 0x73))) return "avif";
  if (b.length >= 14 && at(0, 0x42, 0x4d)) return "bmp";
  if (b.length >= 6 && at(0, 0x00, 0x00, 0x01, 0x00) && (b[4] | (b[5] << 8)) > 0) return "ico";
  // SVG: after an optional byte-order mark, XML declaration, comments and a
  // doctype, the first element must be <svg.
  const head = textDecoder
    .decode(b.subarray(0, 4096))
    .replace(/^\uFEFF/, "")
    .replace(/^\s*(?:<\?xml[\s\S]*?\?>\s*|<!--[\s\S]*?-->\s*|<!DOCTYPE[^>]*>\s*)*/i, "");
  if (/^<svg[\s>]/i.test(head)) return "svg";
  return null;
}
