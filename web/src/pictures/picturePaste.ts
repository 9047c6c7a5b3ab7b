// Pasting into a note or an HTML file, and browsing for a picture: what is
// inserted and what the status line says. Plain functions over a small
// target description, so they are tested without a window.

import { call } from "../platform/commands";
import { convertFileSrc } from "../platform/core";
import { extensionOf, folderOf, isInsideFolder, trimTrailingSlashes } from "../base/paths";
import { dataUri, type ImageData } from "./imageData";
import { blobToImageData, classifyHtml, fetchImageData, firstImageSrc, htmlToMarkdown, localizeImages } from "./htmlImages";
import { imageRefs } from "./noteImages";
import { saveImage } from "./saveImage";
import { readImage } from "../platform/clipboard";
import { open } from "../platform/dialog";

/** A document pictures go into. */
export interface PictureDoc {
  /** The document's path; null for an unsaved note. */
  path: string | null;
  /**
   * The folder that stands for the document's own while it has no path: a
   * knowledge-base entry belongs in the knowledge base before its first save.
   */
  ownFolder?: string | null;
}

export interface PasteTarget extends PictureDoc {
  /** "markdown" for notes, "html" for HTML files. */
  kind: "markdown" | "html";
}

export interface PasteSettings {
  pasteWebAsMarkdown: boolean;
  htmlImageMaxMB: number;
}

export interface PasteInput {
  html: string;
  /** A picture file the clipboard carried, if any. */
  file: Blob | null;
  /** Reads the clipboard's picture another way, when the paste event brought none. */
  readPicture?: () => Promise<ImageData | null>;
  /** Reads the clipboard's HTML as the copying program wrote it; empty when it cannot. */
  readHtml?: () => Promise<string>;
}

export interface PasteResult {
  /** Text to insert at the selection; null inserts nothing. */
  insert: string | null;
  status: string | null;
  /** Web pictures of the inserted Markdown that wait for the note's first save. */
  pendingWeb?: string[];
}

/** The document's folder, or null for an unsaved note. */
export function documentFolderOf(doc: PictureDoc): string | null {
  if (doc.path) return folderOf(doc.path);
  return doc.ownFolder ? trimTrailingSlashes(doc.ownFolder) : null;
}

/** The folder pictures of this document go into, or null for an unsaved note. */
export function assetsFolderOf(doc: PictureDoc): string | null {
  const folder = documentFolderOf(doc);
  return folder === null ? null : `${folder}/assets`;
}

function messageOf(e: unknown, fallback: string): string {
  if (typeof e === "string" && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return fallback;
}

/** Whether the paste is ours; decided at once, before anything is read. */
export function pasteWanted(target: PasteTarget, input: PasteInput): boolean {
  if (target.kind === "html") return true;
  return input.file !== null || classifyHtml(input.html) !== "none" || input.readPicture !== undefined;
}

async function pictureOf(input: PasteInput): Promise<ImageData | null> {
  if (input.file) return blobToImageData(input.file);
  const src = firstImageSrc(input.html);
  if (src) return fetchImageData(src);
  return input.readPicture ? input.readPicture() : null;
}

/** What a paste inserts and reports. */
export async function pasteInto(target: PasteTarget, input: PasteInput, settings: PasteSettings): Promise<PasteResult> {
  try {
    const kind = classifyHtml(input.html);
    const hasPicture = input.file !== null || kind === "imageOnly" || (kind === "none" && input.readPicture !== undefined);
    if (target.kind === "html") return await pasteIntoHtml(input, kind, hasPicture, settings);
    const folder = assetsFolderOf(target);
    if (kind === "rich" && settings.pasteWebAsMarkdown) {
      // The web view hands a paste from another program over without the
      // addresses of local pictures (files, the program's own assets), so
      // those pictures would vanish; the copy as written still has them.
      const written = input.readHtml ? await input.readHtml().catch(() => "") : "";
      const markdown = htmlToMarkdown(written.trim() ? written : input.html);
      if (folder) {
        const out = await localizeImages(markdown, folder);
        const status =
          out.saved || out.failed
            ? `Pasted web content, ${out.saved} image(s) saved${out.failed ? `, ${out.failed} failed` : ""}`
            : "Pasted web content as Markdown";
        return { insert: out.markdown, status };
      }
      const web = [...new Set(imageRefs(markdown).map((r) => r.url).filter((u) => /^https?:\/\//i.test(u)))];
      return {
        insert: markdown,
        status: web.length ? "Pasted as Markdown. Its pictures are downloaded when you save the note" : "Pasted web content as Markdown",
        pendingWeb: web,
      };
    }
    if (!hasPicture) return { insert: null, status: null };
    const data = await pictureOf(input);
    if (!data) return { insert: null, status: input.file || kind === "imageOnly" ? "Could not read the pasted image" : null };
    if (!folder) return { insert: `![](${dataUri(data)})`, status: "Image embedded. It moves to ./assets when you save" };
    const name = await saveImage(folder, data);
    return { insert: `![](assets/${name})`, status: "Pasted image into ./assets" };
  } catch (e) {
    return { insert: null, status: messageOf(e, "Paste failed") };
  }
}

async function pasteIntoHtml(
  input: PasteInput,
  kind: ReturnType<typeof classifyHtml>,
  hasPicture: boolean,
  settings: PasteSettings,
): Promise<PasteResult> {
  const mb = settings.htmlImageMaxMB;
  const limit = Math.floor(mb * 1048576);
  if (hasPicture) {
    const data = await pictureOf(input);
    if (!data) return { insert: null, status: "Could not read the pasted image" };
    if (data.bytes > limit) return { insert: null, status: `Image too large to embed (> ${mb} MB). Raise the limit in Settings, Paste` };
    return { insert: `<img src="${dataUri(data)}" alt="" />`, status: "Embedded image (base64)" };
  }
  const doc = new DOMParser().parseFromString(input.html, "text/html");
  let embedded = 0;
  let kept = 0;
  for (const img of Array.from(doc.querySelectorAll("img"))) {
    const src = img.getAttribute("src");
    if (!src || /^data:/i.test(src)) continue;
    const data = await fetchImageData(src, { maxBytes: limit });
    if (!data || data.bytes > limit) kept++;
    else {
      img.setAttribute("src", dataUri(data));
      embedded++;
    }
  }
  const body = doc.body.innerHTML.trim();
  if (!body) return { insert: null, status: kind === "none" ? null : "Nothing to paste" };
  return { insert: body, status: `Pasted HTML, ${embedded} image(s) embedded${kept ? `, ${kept} kept as URL` : ""}` };
}

/** The clipboard's picture as PNG bytes, read through the core when the paste event carried none. */
export async function readClipboardPicture(): Promise<ImageData | null> {
  const picture = await readImage();
  if (!picture) return null;
  const { width, height } = await picture.size();
  const rgba = await picture.rgba();
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.putImageData(new globalThis.ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  return blob ? { ...(await blobToImageData(blob)), ext: "png" } : null;
}

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "avif", "ico"];

/**
 * "Browse…" of the Insert image dialog: the source to insert for a picture
 * the user picks, or null. A picture inside the note's folder keeps its
 * place (a relative path); one elsewhere is copied into "assets". Folders
 * compare with their letter case: "Notes/p.png" is not inside "notes/".
 */
export async function browseForImage(
  doc: PictureDoc,
  setStatus: (text: string) => void,
  pick: () => Promise<string | null> = async () => {
    return open({ multiple: false, filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }] });
  },
): Promise<string | null> {
  try {
    const picked = await pick();
    if (!picked) return null;
    const folder = documentFolderOf(doc);
    if (folder === null) {
      const response = await fetch(convertFileSrc(picked)).catch(() => null);
      if (!response?.ok) throw new Error("Could not read the image");
      let ext = extensionOf(picked) || "png";
      if (ext === "jpeg") ext = "jpg";
      const data = await blobToImageData(await response.blob());
      setStatus("Image embedded. It moves to ./assets when you save");
      return dataUri({ ...data, ext });
    }
    if (isInsideFolder(picked, folder) && picked !== folder) return picked.slice(folder.length + 1);
    const name = await call("copy_file_into", { src: picked, destDir: `${folder}/assets` });
    return `assets/${name}`;
  } catch (e) {
    setStatus(messageOf(e, "Could not browse for image"));
    return null;
  }
}
