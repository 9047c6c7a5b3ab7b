// Picture files going into a note: which files are pictures, reading one
// without pulling an oversized file whole into the page; the one writer,
// pictures/saveImage.ts, puts them next to a note.

import { bytesToBase64 } from "../platform/base64";
import { extensionOf } from "../base/paths";
import { statFile } from "../platform/files";
import { CAPTURE_PICTURE_MAX_BYTES } from "./imageData";
import { convertFileSrc } from "../platform/core";

export const PICTURE_EXTENSIONS: readonly string[] = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "heic", "heif"];

export { CAPTURE_PICTURE_MAX_BYTES };

/** Whether the path's extension (any case) names a picture kind. */
export function isPicturePath(path: string): boolean {
  return PICTURE_EXTENSIONS.includes(extensionOf(path));
}

/** The picture's type from its path, as files of it are named: lower case, "jpeg" as "jpg", "png" for none. */
export function pictureExt(path: string): string {
  const ext = extensionOf(path);
  if (ext === "") return "png";
  return ext === "jpeg" ? "jpg" : ext;
}

export function pictureMime(ext: string): string {
  return `image/${ext === "jpg" ? "jpeg" : ext}`;
}

export function pictureDataUrl(ext: string, bytes: Uint8Array): string {
  return `data:${pictureMime(ext)};base64,${bytesToBase64(bytes)}`;
}

export interface PictureReadDeps {
  stat(path: string): Promise<{ size: number } | null>;
  fetchBytes(path: string): Promise<Uint8Array>;
}

async function fetchThroughAssets(path: string): Promise<Uint8Array> {
  const answer = await fetch(convertFileSrc(path));
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  return new Uint8Array(await answer.arrayBuffer());
}

const liveDeps: PictureReadDeps = { stat: statFile, fetchBytes: fetchThroughAssets };

/**
 * The bytes of a picture file, or null when it cannot be read: missing, a
 * folder, larger than the limit (looked at before anything is read), or a
 * failed fetch.
 */
export async function readPictureFile(path: string, deps: PictureReadDeps = liveDeps): Promise<Uint8Array | null> {
  try {
    const stat = await deps.stat(path);
    if (!stat || stat.size > CAPTURE_PICTURE_MAX_BYTES) return null;
    const bytes = await deps.fetchBytes(path);
    // The file may have grown between the look and the read.
    return bytes.length > CAPTURE_PICTURE_MAX_BYTES ? null : bytes;
  } catch {
    return null;
  }
}
