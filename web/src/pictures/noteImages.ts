// A note's picture references and the three rewrites of them: embedded and
// pending web pictures out to "assets" at a first save, relative pictures
// copied for a note saved elsewhere, and relative pictures inlined for
// export. Each distinct URL is read, written or copied once, in order.

import type { Parser } from "@lezer/common";
import { extReadBytes, isExtPath, parseExtPath } from "../platform/extVault";
import { markdownLanguage } from "@codemirror/lang-markdown";
import { call } from "../platform/commands";
import { fetch as pageFetch } from "./pageFetch";
import { folderOf } from "../base/paths";
import { IMAGE_MIME } from "./imageData";
import { fetchImageData } from "./htmlImages";
import { resolveImageFsPath, resolveImageUrl } from "./imageUrls";
import { saveImage } from "./saveImage";
import { bytesToBase64 } from "../platform/base64";

export interface ImageRef {
  from: number;
  to: number;
  url: string;
}

export interface Replacement {
  from: number;
  to: number;
  insert: string;
}

export interface ReplaceResult {
  replacements: Replacement[];
  /** Distinct URLs rewritten. */
  done: number;
  /** Distinct URLs that could not be. */
  failed: number;
}

// GitHub-flavoured Markdown, as notes are written. Fenced blocks stay
// unparsed: a picture shown as code is text, never a file to move.
const parser: Parser = markdownLanguage.parser;

/** Every picture's URL range in the note, in document order (brackets of "<url>" left out). */
export function imageRefs(markdown: string): ImageRef[] {
  const refs: ImageRef[] = [];
  parser.parse(markdown).iterate({
    enter(n) {
      if (n.name !== "Image") return;
      const url = n.node.getChild("URL");
      if (url) {
        let from = url.from;
        let to = url.to;
        if (markdown[from] === "<" && markdown[to - 1] === ">") {
          from++;
          to--;
        }
        refs.push({ from, to, url: markdown.slice(from, to) });
      }
      return false;
    },
  });
  return refs;
}

/** The text with the replacements applied. */
export function applyReplacements(text: string, replacements: readonly Replacement[]): string {
  const sorted = [...replacements].sort((a, b) => a.from - b.from || a.to - b.to);
  let out = "";
  let at = 0;
  for (const r of sorted) {
    out += text.slice(at, r.from) + r.insert;
    at = r.to;
  }
  return out + text.slice(at);
}

export function isDataImage(url: string): boolean {
  return /^data:image\//i.test(url);
}

export function isRelativeImage(url: string): boolean {
  return url !== "" && !/^[A-Za-z][A-Za-z0-9+.-]*:/.test(url) && !/^[/\\#]/.test(url);
}

export function countEmbeddedImages(markdown: string): number {
  return imageRefs(markdown).filter((r) => isDataImage(r.url)).length;
}

async function rewrite(
  markdown: string,
  test: (url: string) => boolean,
  transform: (url: string) => Promise<string | null>,
): Promise<ReplaceResult> {
  const refs = imageRefs(markdown).filter((r) => test(r.url));
  const answers = new Map<string, string>();
  const tried = new Set<string>();
  let done = 0;
  let failed = 0;
  for (const { url } of refs) {
    if (tried.has(url)) continue;
    tried.add(url);
    try {
      const answer = await transform(url);
      if (answer) {
        answers.set(url, answer);
        done++;
      } else failed++;
    } catch {
      failed++;
    }
  }
  const replacements = refs.flatMap((r) => {
    const insert = answers.get(r.url);
    return insert === undefined ? [] : [{ from: r.from, to: r.to, insert }];
  });
  return { replacements, done, failed };
}

/** Embedded pictures (and the given web pictures) saved into the note's "assets" folder. */
export function extractEmbeddedImages(
  markdown: string,
  documentPath: string,
  extraUrls: ReadonlySet<string> | readonly string[] = [],
): Promise<ReplaceResult> {
  const extra = new Set(extraUrls);
  const folder = `${folderOf(documentPath)}/assets`;
  return rewrite(
    markdown,
    (url) => isDataImage(url) || extra.has(url),
    async (url) => {
      const data = await fetchImageData(url);
      return data ? `assets/${await saveImage(folder, data, "image")}` : null;
    },
  );
}

/**
 * Relative pictures of a note saved under a new name, copied into the new
 * folder's "assets". Folders compare with their letter case: "A/x.md" saved
 * as "a/y.md" lands in another folder and takes its pictures along.
 */
export function copyImagesForMove(markdown: string, oldPath: string, newPath: string): Promise<ReplaceResult> {
  const oldFolder = folderOf(oldPath.replace(/\\/g, "/"));
  const newFolder = folderOf(newPath.replace(/\\/g, "/"));
  if (oldFolder === newFolder) return Promise.resolve({ replacements: [], done: 0, failed: 0 });
  return rewrite(
    markdown,
    (url) => {
      if (!isRelativeImage(url)) return false;
      const from = resolveImageFsPath(url, oldPath);
      return from !== null && from !== resolveImageFsPath(url, newPath);
    },
    async (url) => {
      const src = resolveImageFsPath(url, oldPath)!;
      return `assets/${await call("copy_file_into", { src, destDir: `${newFolder}/assets` })}`;
    },
  );
}

function extOfUrl(url: string): string {
  const m = url.match(/\.([A-Za-z0-9]+)(?=[?#]|$)/);
  return m ? m[1].toLowerCase() : "";
}

/** Relative pictures inlined as data URIs, for a note that must carry its pictures. */
export async function embedImages(
  markdown: string,
  documentPath: string | null,
): Promise<{ markdown: string; embedded: number; failed: number }> {
  const result = await rewrite(markdown, isRelativeImage, async (url) => {
    if (isExtPath(documentPath)) {
      // A picked folder's picture is read through its bookmark, never by address.
      const { bookmarkId, relPath } = parseExtPath(documentPath);
      // Resolved as if the picked folder were "/", so the answer cannot climb out of it.
      const resolved = resolveImageFsPath(url, `/${relPath}`);
      const rel = resolved?.replace(/^\/+/, "");
      if (!rel) return null;
      const type = IMAGE_MIME[extOfUrl(url)] ?? "image/png";
      return `data:${type};base64,${await extReadBytes(bookmarkId, rel)}`;
    }
    const address = await resolveImageUrl(url, documentPath);
    if (!address) return null;
    const response = await pageFetch(address);
    if (!response.ok) return null;
    const given = response.headers.get("content-type") ?? "";
    const type = IMAGE_MIME[extOfUrl(url)] ?? (given.startsWith("image/") ? given : "image/png");
    const bytes = new Uint8Array(await response.arrayBuffer());
    return `data:${type};base64,${bytesToBase64(bytes)}`;
  });
  return { markdown: applyReplacements(markdown, result.replacements), embedded: result.done, failed: result.failed };
}
