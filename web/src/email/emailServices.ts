// The reader's services in the running program.

import type { EmailServices } from "./emailActions";
import { confirmAsk } from "../prompts/promptHost";
import { bytesToBase64 } from "../platform/base64";
import { convertFileSrc, readFileBytes } from "../platform/core";
import { call } from "../platform/commands";
import { save } from "../platform/dialog";

/**
 * The request that saves `bytes` at `path` as they are: the path, a NUL, the
 * bytes. A large attachment then crosses without base64 or JSON.
 */
export function downloadBody(path: string, bytes: Uint8Array): Uint8Array {
  // The core ends the path at the first NUL: one inside it would move the save elsewhere.
  if (!path || path.includes("\0")) throw new Error(`Cannot save to ${JSON.stringify(path)}`);
  const name = new TextEncoder().encode(path);
  const body = new Uint8Array(name.length + 1 + bytes.length);
  body.set(name);
  body.set(bytes, name.length + 1);
  return body;
}

export const desktopEmailServices: EmailServices = {
  async readBytes(path) {
    try {
      return await readFileBytes(path);
    } catch (e) {
      throw new Error((typeof e === "string" && e) || `Could not read ${path}`);
    }
  },
  // Streamed rather than read whole through the bridge: the pieces reach the
  // reading worker as they come, and a large file never holds the window.
  async streamBytes(path) {
    let answer: Response;
    try {
      answer = await fetch(convertFileSrc(path), { cache: "no-store" });
    } catch {
      throw new Error(`Could not read ${path}`);
    }
    if (!answer.ok || !answer.body) throw new Error((await answer.text().catch(() => "")) || `Could not read ${path}`);
    const length = answer.headers.get("Content-Length");
    return { size: length !== null && /^\d+$/.test(length) ? Number(length) : null, body: answer.body };
  },
  async askSavePath(defaultPath, filters) {
    return save({ defaultPath, filters });
  },
  confirm: (request) => confirmAsk(request),
  async saveDownloaded(path, bytes) {
    await call("save_downloaded_bytes", { body: downloadBody(path, bytes) });
  },
  async saveImageBytes(destDir, stem, ext, bytes) {
    const { saveImageBytes } = await import("../pictures/saveImage");
    return saveImageBytes(destDir, stem, ext, bytes);
  },
  async loadWebImage(url) {
    const { fetch } = await import("../platform/http");
    const answer = await fetch(url, { maxRedirections: 5, connectTimeout: 10_000 });
    const type = (answer.headers.get("content-type") ?? "").split(";")[0].trim().toLowerCase();
    if (!answer.ok || !/^image\/(png|jpeg|gif|webp|bmp|avif)$/.test(type)) return null;
    return `data:${type};base64,${bytesToBase64(new Uint8Array(await answer.arrayBuffer()))}`;
  },
  async writeText(path, content) {
    await call("write_text_file", { path, content });
  },
};
