// Captures from outside: "velmor:" links from other programs and the Quick
// Capture shortcuts. The parsing and naming are plain functions; the steps
// that change the window go through a small root interface, so they are
// tested against a fake root.

import type { CaptureSettings } from "../prefs/captureSettings";
import { parseCaptureUrl, separatorText } from "./quickCapture";
import { parseKbCaptureUrl, velmorLinkTarget, type KbCapture } from "../kb/kbLinks";
import { captureToKbInbox, createKbEntry, type KbCreateService } from "../kb/kbCapture";
import { bytesToBase64 } from "../platform/base64";
import { CAPTURE_PICTURE_MAX_BYTES } from "../pictures/imageData";

export { CAPTURE_PICTURE_MAX_BYTES };
export const CONNECTED_APPS_KEY = "velmor.capture.apps";

export type CaptureAction = "new" | "append" | "kb";

export interface PictureCapture {
  action: CaptureAction;
  text: string;
  images: string[];
  caption: string;
  source: string;
  key: string;
  focus?: boolean;
  title?: string;
  tags?: string[];
}

export interface CapturedPicture {
  base64: string;
  ext: PictureType;
  bytes: number;
}

export type PictureType = "png" | "jpg" | "gif" | "webp";

export interface ConnectedApp {
  name: string;
  key: string;
  added: string;
}

/** A picture link, or null when the text is not one. */
export function parsePictureCaptureLink(text: string): PictureCapture | null {
  const link = velmorLinkTarget(text);
  if (!link) return null;
  const target = link.target === "" ? "new" : link.target;
  if (target !== "new" && target !== "append" && target !== "kb") return null;
  const q = link.url.searchParams;
  const images = q
    .getAll("image")
    .map((p) => p.trim())
    .filter(Boolean);
  if (!images.length) return null;
  const focusValue = q.get("focus");
  const capture: PictureCapture = {
    action: target,
    text: q.get("content") ?? q.get("text") ?? "",
    images,
    caption: (q.get("caption") ?? "").trim(),
    source: (q.get("source") ?? "").trim(),
    key: (q.get("key") ?? "").trim(),
  };
  if (focusValue === "1") capture.focus = true;
  if (focusValue === "0") capture.focus = false;
  if (q.has("title")) capture.title = q.get("title") ?? "";
  if (q.has("tags")) {
    capture.tags = (q.get("tags") ?? "")
      .split(",")
      .map((t) => t.trim())
      .filter(Boolean);
  }
  return capture;
}

export function pictureTypeOf(bytes: Uint8Array): PictureType | null {
  const at = (offset: number, ...sig: number[]) => sig.every((b, i) => bytes[offset + i] === b);
  if (at(0, 137, 80, 78, 71)) return "png";
  if (at(0, 255, 216, 255)) return "jpg";
  if (at(0, 71, 73, 70, 56)) return "gif";
  if (at(0, 82, 73, 70, 70) && at(8, 87, 69, 66, 80)) return "webp";
  return null;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

export function captureFileName(source: string, time: Date): string {
  const stamp = `${time.getFullYear()}${two(time.getMonth() + 1)}${two(time.getDate())}-${two(time.getHours())}${two(time.getMinutes())}${two(time.getSeconds())}`;
  const name = source
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 24);
  return name ? `capture-${name}-${stamp}` : `capture-${stamp}`;
}

export function captureMarkdown(text: string, references: readonly string[], caption: string): string {
  const alt = caption.replace(/[[\]\n\r]/g, " ").trim();
  const parts: string[] = [];
  if (text.trim()) parts.push(text.trim());
  for (const ref of references) parts.push(`![${alt}](${ref})`);
  return parts.join("\n\n");
}

export function pictureDataUrl(picture: Pick<CapturedPicture, "base64" | "ext">): string {
  const type = picture.ext === "jpg" ? "jpeg" : (picture.ext as string) === "svg" ? "svg+xml" : picture.ext;
  return `data:image/${type};base64,${picture.base64}`;
}

export function loadConnectedApps(storage: Pick<Storage, "getItem"> = localStorage): ConnectedApp[] {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(CONNECTED_APPS_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(
    (a): a is ConnectedApp => !!a && typeof a === "object" && typeof a.name === "string" && typeof a.key === "string" && typeof a.added === "string",
  );
}

export function saveConnectedApps(apps: readonly ConnectedApp[], storage: Pick<Storage, "setItem"> = localStorage): void {
  storage.setItem(CONNECTED_APPS_KEY, JSON.stringify(apps));
}

/** "vm1-" and 26 characters of Crockford base 32 from 130 random bits. */
export function newAppKey(): string {
  const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const bytes = crypto.getRandomValues(new Uint8Array(26));
  return `vm1-${[...bytes].map((b) => alphabet[b & 31]).join("")}`;
}

export function findConnectedApp(apps: readonly ConnectedApp[], key: string): ConnectedApp | null {
  const k = key.trim();
  if (!k) return null;
  return apps.find((a) => a.key === k) ?? null;
}

// ---------------------------------------------------------------------------
// The root's capture operations.

export interface CaptureTab {
  id: string;
  name: string;
  path: string | null;
  content: string;
}

/** What the capture steps need of the window's root. */
export interface CaptureRoot extends KbCreateService {
  settings(): CaptureSettings;
  activeTab(): CaptureTab | null;
  /** Replaces a tab's text and makes it the active tab. */
  setTabText(id: string, text: string): void;
  /** Appends a dirty tab with this name and text, makes it active, in live mode, cursor on `cursorLine`. */
  openNewTab(name: string, text: string, cursorLine: number): void;
  /** The untitled counter's value, moved on by one. */
  takeUntitledNumber(): number;
  setStatus(text: string): void;
  focusWindow(): void;
  kbRoot(): string;
  refreshKb(): void;
  connectedApps(): ConnectedApp[];
  /** The bytes of a local picture file, or null when it cannot be read. */
  readPictureFile(path: string, maxBytes: number): Promise<Uint8Array | null>;
  /** Stores picture bytes (base64) under a stem in a folder; answers the file name used. */
  saveImage(destDir: string, stem: string, ext: string, base64: string): Promise<string>;
  htmlToMarkdown(html: string): Promise<string>;
  now(): Date;
}

const kindOf = (name: string) => name.slice(name.lastIndexOf(".") + 1).toLowerCase();
const isMarkdownName = (name: string) => ["md", "markdown"].includes(kindOf(name));
const isHtmlName = (name: string) => ["html", "htm"].includes(kindOf(name));
const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));

function errorText(e: unknown, fallback: string): string {
  return (e instanceof Error ? e.message : typeof e === "string" ? e : "") || fallback;
}

/** Joins an addition to a tab's text with the separator the user chose. */
function appended(existing: string, block: string, separator: string): string {
  return existing.trim() ? existing.replace(/\s+$/, "") + separatorText(separator) + block : block;
}

/**
 * Escapes what would otherwise start markup or an entity, or end an attribute.
 * A bare ">" is plain text to every HTML parser, so it stays as typed and the
 * captured file reads like the text that was captured.
 */
function escapeCaptured(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");
}

/** A text as an HTML paragraph that shows the same characters. */
function htmlParagraph(text: string): string {
  return `<p>${escapeCaptured(text.trim())}</p>`;
}

export interface CaptureOps {
  routeCaptureLink(url: string): Promise<void>;
  captureText(text: string, html: string, action: "new" | "append"): Promise<void>;
  capturePictures(capture: PictureCapture): Promise<void>;
  placePictures(capture: PictureCapture, pictures: CapturedPicture[], unreadable: number): Promise<void>;
  /** Queues a capture behind those waiting; its failure is reported and the queue goes on. */
  enqueue(step: () => Promise<void>): Promise<void>;
  captureToKb(capture: KbCapture): Promise<void>;
  /** A link from the "capture-url" event: dropped without a word while links are turned off. */
  receiveLink(url: string): Promise<void>;
  /** The links queued before the page was ready, in order, until links are turned off or `live` says stop. */
  drainQueued(urls: readonly string[], live: () => boolean): Promise<void>;
}

export function createCaptureOps(root: CaptureRoot): CaptureOps {
  let queue: Promise<void> = Promise.resolve();

  const focusIf = (on: boolean) => on && root.focusWindow();

  const enqueue = (step: () => Promise<void>) => {
    queue = queue.then(step).catch((e) => root.setStatus(errorText(e, "Capture failed")));
    return queue;
  };

  const captureToKb = (capture: KbCapture) => captureToKbInbox(capture, root);

  const captureText = async (text: string, html: string, action: "new" | "append") => {
    const settings = root.settings();
    const active = root.activeTab();
    const markdown = action === "append" && active ? isMarkdownName(active.path ?? active.name) : settings.format === "md";
    let body = text;
    if (markdown && settings.pasteWebAsMarkdown && html.trim()) {
      const converted = (await root.htmlToMarkdown(html)).trim();
      if (converted) body = converted;
    }
    if (!body.trim()) {
      root.setStatus("Nothing to capture: the clipboard is empty or holds no text");
      return;
    }
    if (action === "append" && active) {
      const block = isHtmlName(active.path ?? active.name) ? htmlParagraph(body) : body;
      root.setTabText(active.id, appended(active.content, block, settings.separator));
      root.setStatus(`Appended clipboard to ${active.name}`);
      focusIf(settings.focusAppend);
      return;
    }
    const name = `new-${root.takeUntitledNumber()}.${settings.format}`;
    const content = settings.format === "html" ? htmlParagraph(body) : body;
    root.openNewTab(name, content, content.split("\n").length);
    root.setStatus(`Captured clipboard to ${name}`);
    focusIf(settings.focusNew);
  };

  const placePictures = async (capture: PictureCapture, pictures: CapturedPicture[], unreadable: number) => {
    const settings = root.settings();
    const origin = capture.source ? ` from ${capture.source}` : " from the clipboard";
    const countText = `${pictures.length} ${pictures.length === 1 ? "picture" : "pictures"}`;
    const note = unreadable > 0 ? ` (${unreadable} could not be read)` : "";
    const now = root.now();
    const stem = capture.source ? captureFileName(capture.source, now) : captureFileName("", now).replace(/^capture-/, "pasted-");
    const focus = (flag: boolean) => focusIf(capture.focus ?? flag);

    if (capture.action === "kb") {
      const folder = root.kbRoot();
      if (!folder) {
        root.setStatus("Choose a Knowledge Base folder first, in Settings");
        return;
      }
      const assets = `${folder.replace(/\/+$/, "")}/assets`;
      const refs: string[] = [];
      for (const p of pictures) refs.push(`assets/${await root.saveImage(assets, stem, p.ext, p.base64)}`);
      await createKbEntry(
        folder,
        { content: captureMarkdown(capture.text, refs, capture.caption), title: capture.title, tags: capture.tags, source: capture.source || undefined, status: "inbox" },
        root,
        now,
      );
      root.refreshKb();
      root.setStatus(`Saved ${countText}${origin} to the Knowledge Base inbox${note}`);
      if (capture.focus === true) root.focusWindow();
      return;
    }

    if (capture.action === "append") {
      const target = root.activeTab();
      const name = target ? (target.path ?? target.name) : "";
      const html = target && isHtmlName(name);
      const limit = settings.htmlImageMaxMB * 1024 * 1024;
      const usable = target && (isMarkdownName(name) || (html && pictures.every((p) => p.bytes <= limit)));
      if (target && usable) {
        let block: string;
        if (html) {
          const lines: string[] = [];
          if (capture.text.trim()) lines.push(htmlParagraph(capture.text));
          for (const p of pictures) lines.push(`<p><img src="${pictureDataUrl(p)}" alt="${escapeCaptured(capture.caption)}"></p>`);
          block = lines.join("\n");
        } else {
          const refs: string[] = [];
          for (const p of pictures) {
            refs.push(target.path ? `assets/${await root.saveImage(`${folderOf(target.path)}/assets`, stem, p.ext, p.base64)}` : pictureDataUrl(p));
          }
          block = captureMarkdown(capture.text, refs, capture.caption);
        }
        root.setTabText(target.id, appended(target.content, `${block}\n`, settings.separator));
        root.setStatus(`Added ${countText}${origin} to ${target.name}${note}`);
        focus(settings.focusAppend);
        return;
      }
    }

    const name = `new-${root.takeUntitledNumber()}.md`;
    const text = `${captureMarkdown(capture.text, pictures.map(pictureDataUrl), capture.caption)}\n`;
    root.openNewTab(name, text, text.split("\n").length);
    root.setStatus(`Started ${name} with ${countText}${origin}${note}`);
    focus(settings.focusNew);
  };

  const capturePictures = async (capture: PictureCapture) => {
    const app = findConnectedApp(root.connectedApps(), capture.key);
    const sender = capture.source || app?.name || "another app";
    if (!app) {
      root.setStatus(`Pictures from ${sender} were not added: connect the app in Settings > Capture first`);
      return;
    }
    const pictures: CapturedPicture[] = [];
    let unreadable = 0;
    for (const path of capture.images) {
      const bytes = await root.readPictureFile(path, CAPTURE_PICTURE_MAX_BYTES).catch(() => null);
      const ext = bytes ? pictureTypeOf(bytes) : null;
      if (!bytes || !ext || bytes.length > CAPTURE_PICTURE_MAX_BYTES) {
        unreadable++;
        continue;
      }
      pictures.push({ base64: bytesToBase64(bytes), ext, bytes: bytes.length });
    }
    if (!pictures.length && !capture.text.trim()) {
      root.setStatus(`Nothing from ${sender} was added: its pictures could not be read`);
      return;
    }
    await placePictures({ ...capture, source: sender }, pictures, unreadable);
  };

  const routeCaptureLink = async (url: string) => {
    const picture = parsePictureCaptureLink(url);
    if (picture) return enqueue(() => capturePictures(picture));
    const kb = parseKbCaptureUrl(url);
    if (kb) return captureToKb(kb);
    const text = parseCaptureUrl(url);
    if (text) return captureText(text.text, "", text.mode);
  };

  const receiveLink = async (url: string) => {
    if (root.settings().urlSchemeEnabled) await routeCaptureLink(url);
  };

  const drainQueued = async (urls: readonly string[], live: () => boolean) => {
    for (const url of urls) {
      if (!live() || !root.settings().urlSchemeEnabled) return;
      await routeCaptureLink(url);
    }
  };

  return { routeCaptureLink, captureText, capturePictures, placePictures, enqueue, captureToKb, receiveLink, drainQueued };
}
