// Where a note's picture lives on disk, the address the web view loads it
// from, and reloading pictures whose file was rewritten.
//
// Paths keep their letter case throughout: on Linux "Pic.png" and "pic.png"
// are two files, and a picture must never resolve to its neighbour.

import { isDesktopRuntime } from "../platform/core";
import { fireWindowEvent } from "../platform/events";
import { convertFileSrc } from "../platform/core";
import { call } from "../platform/commands";

/** "\" turned into "/" and runs of "/" collapsed; case kept. */
export function normalizeImagePath(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
}

/** The folder a path lies in ("" for the root); a path without "/" is its own folder. */
function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? path : path.slice(0, cut);
}

const ABSOLUTE = /^(?:[A-Za-z]:[\\/]|[\\/])/;

/**
 * The file a picture source names, resolved against the note's folder; null
 * when it is absolute, climbs more than one folder up, has empty or dot
 * segments, or has no note to resolve against. Percent escapes are kept as
 * written: the file is looked up by the literal text.
 */
export function resolveImageFsPath(src: string | null | undefined, documentPath: string | null | undefined): string | null {
  if (!src || !documentPath || ABSOLUTE.test(src)) return null;
  let base = folderOf(documentPath.replace(/\\/g, "/").replace(/\/+$/, ""));
  let rel = src.replace(/\\/g, "/").trim();
  if (!rel) return null;
  if (rel.startsWith("./")) rel = rel.slice(2);
  if (rel.startsWith("../")) {
    rel = rel.slice(3);
    const cut = base.lastIndexOf("/");
    if (cut < 0) return null;
    base = base.slice(0, cut);
  }
  const segments = rel.split("/");
  if (segments.some((s) => s === "" || s === "." || s === "..")) return null;
  const path = `${base}/${segments.join("/")}`;
  return path === base || path.startsWith(`${base}/`) ? path : null;
}

// When each file was last reported rewritten, for the life of the page, so a
// rewritten picture gets a new address and the web view reads it again.
const changeStamps = new Map<string, number>();

/** Records that a picture file was rewritten and tells every tracked picture of it. */
export function imageFileChanged(path: string): void {
  const key = normalizeImagePath(path);
  const previous = changeStamps.get(key) ?? 0;
  // Two reports within one millisecond must still give two addresses.
  changeStamps.set(key, Math.max(Date.now(), previous + 1));
  fireWindowEvent("velmor-image-changed", { path });
}

/** The address the web view loads a note's picture from, or null. */
export async function resolveImageUrl(src: string, documentPath: string | null | undefined): Promise<string | null> {
  try {
    if (!isDesktopRuntime()) return null;
    const path = resolveImageFsPath(src, documentPath);
    if (!path) return null;
    const url = convertFileSrc(path);
    const stamps: string[] = [];
    const changed = changeStamps.get(normalizeImagePath(path));
    if (changed !== undefined) stamps.push(String(changed));
    if (/\.drawio\.svg$/i.test(path)) {
      const stat = await call("file_stat", { path });
      if (stat) stamps.push(`${Math.floor(stat.mtime_ms)}-${stat.size}`);
    }
    // The shell's address may carry a query of its own (the page's file key).
    return stamps.length ? `${url}${url.includes("?") ? "&" : "?"}v=${stamps.join("-")}` : url;
  } catch {
    return null;
  }
}

let tracking = false;

async function reloadTracked(path: string): Promise<void> {
  const key = normalizeImagePath(path);
  for (const img of Array.from(document.querySelectorAll<HTMLImageElement>("img[data-velmor-image]"))) {
    if (img.dataset.velmorImage !== key) continue;
    const src = img.dataset.velmorSrc;
    if (src === undefined) continue;
    const url = await resolveImageUrl(src, img.dataset.velmorDoc ?? null);
    if (url && img.isConnected) img.src = url;
  }
}

/** Tags a picture element so it reloads when its file is reported rewritten. */
export function trackImage(img: HTMLImageElement, src: string, documentPath: string | null | undefined): void {
  const path = resolveImageFsPath(src, documentPath);
  if (!path) return;
  img.dataset.velmorImage = normalizeImagePath(path);
  img.dataset.velmorSrc = src;
  if (documentPath) img.dataset.velmorDoc = documentPath;
  if (!tracking) {
    tracking = true;
    window.addEventListener("velmor-image-changed", (e) => void reloadTracked(e.detail.path));
  }
}
