// Reading the text in a picture: which pictures can be read, and the road to
// the core's recognition. A note's embedded picture travels as its bytes, so
// it is never written to disk on the way.

import { base64ToBytes } from "../platform/base64";
import { call } from "../platform/commands";
import { CAPTURE_PICTURE_MAX_BYTES, sniffImageExt } from "./imageData";
import { resolveImageFsPath } from "./imageUrls";

/** Where a picture's text is read from: a file on this device, or a note's embedded picture. */
export type OcrSource = { kind: "file"; path: string } | { kind: "embedded"; dataUri: string };

const EMBEDDED_PICTURE = /^data:image\/(?:png|jpe?g|gif|webp|bmp);base64,/i;
/** A URL scheme: a drive letter ("C:") is one letter, so it is not one. */
const SCHEME = /^[a-z][a-z0-9+.-]+:/i;

let provider: Promise<string | null> | null = null;

/**
 * The recognition engine's name, or null when there is none (no core, or an
 * engine that does not start). Asked once; the answer, null included, holds
 * for the life of the page. Never rejects.
 */
export function ocrProvider(): Promise<string | null> {
  provider ??= call("ocr_provider").then(
    (name) => (typeof name === "string" && name ? name : null),
    () => null,
  );
  return provider;
}

/** Forgets the cached answer; only tests start a "new page". */
export function resetOcrProviderForTests(): void {
  provider = null;
}

/** Where the text of the picture `src` (as a note writes it) can be read from, or null. */
export function ocrSourceFor(src: string, documentPath: string | null | undefined): OcrSource | null {
  if (EMBEDDED_PICTURE.test(src)) return { kind: "embedded", dataUri: src };
  if (SCHEME.test(src)) return null;
  const path = resolveImageFsPath(src, documentPath);
  return path ? { kind: "file", path } : null;
}

/** The bytes of a base64 data URI's picture; throws the message the user sees. */
export function embeddedImageBytes(dataUri: string): Uint8Array {
  let bytes: Uint8Array;
  try {
    const comma = dataUri.indexOf(",");
    if (comma < 0) throw new Error("no data");
    const payload = dataUri.slice(comma + 1);
    bytes = base64ToBytes((payload.includes("%") ? decodeURIComponent(payload) : payload).replace(/\s+/g, ""));
  } catch {
    throw new Error("This embedded picture is damaged");
  }
  if (bytes.length > CAPTURE_PICTURE_MAX_BYTES) throw new Error("This picture is too large to read (over 25 MB)");
  const kind = sniffImageExt(bytes);
  const known = kind === "png" || kind === "jpg" || kind === "gif" || kind === "webp";
  if (!known && !(bytes[0] === 0x42 && bytes[1] === 0x4d)) throw new Error("This picture's format can't be read");
  return bytes;
}

/** The picture's text, its lines joined with "\n"; rejects with the message the user sees. */
export async function ocrRead(source: OcrSource): Promise<string> {
  if (source.kind === "file") return call("ocr_image", { path: source.path });
  return call("ocr_image_data", { body: embeddedImageBytes(source.dataUri) });
}
