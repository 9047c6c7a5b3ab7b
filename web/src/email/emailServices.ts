// The reader's services in the running program.

import type { EmailServices } from "./emailActions";
import { confirmAsk } from "../prompts/promptHost";
import { bytesToBase64 } from "../platform/base64";
import { readFileBytes } from "../platform/core";
import { call } from "../platform/commands";
import { save } from "../platform/dialog";

export const desktopEmailServices: EmailServices = {
  async readBytes(path) {
    try {
      return await readFileBytes(path);
    } catch (e) {
      throw new Error((typeof e === "string" && e) || `Could not read ${path}`);
    }
  },
  async askSavePath(defaultPath, filters) {
    return save({ defaultPath, filters });
  },
  confirm: (request) => confirmAsk(request),
  async saveDownloaded(path, bytes) {
    await call("save_downloaded_file", { path, dataBase64: bytesToBase64(bytes) });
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
