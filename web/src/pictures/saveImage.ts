// Picture bytes written into a folder through the core, which creates the
// folder, cleans the name and numbers it ("pasted-1.png") when it is taken.

import { bytesToBase64 } from "../platform/base64";
import { call } from "../platform/commands";
import type { ImageData } from "./imageData";

/** Saves the picture into `destDir`; answers the file name the core chose. */
export function saveImage(destDir: string, data: ImageData, stem = "pasted"): Promise<string> {
  return call("save_image_bytes", { destDir, stem, ext: data.ext, dataBase64: data.base64 });
}

/** The same from raw bytes (dropped files, e-mail parts). */
export function saveImageBytes(destDir: string, stem: string, ext: string, bytes: Uint8Array): Promise<string> {
  return saveImage(destDir, { ext, base64: bytesToBase64(bytes), bytes: bytes.length }, stem);
}
