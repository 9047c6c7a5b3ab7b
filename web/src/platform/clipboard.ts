// The system clipboard: text both ways, and a picture as RGBA pixels. (The
// clipboard's HTML is read through the core's "read_clipboard_html".)

import { base64ToBytes } from "./base64";
import { call } from "./commands";
import { invoke } from "./core";

export interface ClipboardImage {
  size(): Promise<{ width: number; height: number }>;
  /** width * height * 4 bytes, rows top to bottom, 8 bits a channel. */
  rgba(): Promise<Uint8Array>;
}

interface ImageAnswer {
  width: number;
  height: number;
  rgba: string; // base64
}

/** The clipboard's text; the empty text when it holds none. */
export async function readText(): Promise<string> {
  const text = await invoke<string | null>("plugin:clipboard-manager|read_text");
  return text ?? "";
}

export async function writeText(text: string): Promise<void> {
  await invoke("plugin:clipboard-manager|write_text", { text });
}

/** The clipboard's picture, or null when it holds none. */
export async function readImage(): Promise<ClipboardImage | null> {
  const answer = await invoke<ImageAnswer | null>("plugin:clipboard-manager|read_image");
  if (!answer) return null;
  const { width, height } = answer;
  let pixels: Uint8Array | null = null;
  return {
    size: async () => ({ width, height }),
    rgba: async () => {
      if (!pixels) pixels = base64ToBytes(answer.rgba);
      return pixels;
    },
  };
}

/** The clipboard's text for a capture or a paste: empty on any failure. */
export async function readClipboardText(): Promise<string> {
  try {
    return (await readText()) ?? "";
  } catch {
    return "";
  }
}

/** The clipboard's HTML, through the core: empty when it holds none or on any failure. */
export async function readClipboardHtml(): Promise<string> {
  try {
    return ((await call("read_clipboard_html", {})) as string | null) ?? "";
  } catch {
    return "";
  }
}
