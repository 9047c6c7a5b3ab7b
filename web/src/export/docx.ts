// Word export: the page's side. Pictures and diagrams are loaded here, where
// the page's fetch, the core and a canvas are; the tree is walked and packed
// in a worker (docxBuild), so a long note never stalls the window. Loaded as
// a chunk of its own on first use.

import type { Root } from "mdast";
import { call } from "../platform/commands";
import { save } from "../platform/dialog";
import { base64ToBytes } from "../platform/base64";
import { fetchImageData } from "../pictures/htmlImages";
import { resolveImageUrl } from "../pictures/imageUrls";
import { sniffImageExt } from "../pictures/imageData";
import { fetch as pageFetch } from "../pictures/pageFetch";
import { mermaidPngForExport, rasterise, type MermaidPng } from "../viewer/mermaidExport";
import { defaultExportPath } from "../documents/documents";
import { readSetting } from "../prefs/settingKeys";
import { DOCX_STYLE_OPTIONS, docxBodySizePt, docxFonts, docxStyles, exportColours } from "./exportStyles";
import { canvasMeasure, type MeasureLabel } from "./listNumbers";
import { assetsOf, fitWidth, MAX_PICTURE_WIDTH, packDocx, parse, type PackInputs, type Picture } from "./docxBuild";
import { KeptBuilder, stepWorker } from "./stepWorker";

export { DOCX_STYLE_OPTIONS };
export { fitWidth, orderedTemplate, scriptRuns, xmlSafe } from "./docxBuild";

const u16be = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1];
const u16le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8);
const u32be = (b: Uint8Array, i: number) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const i32le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);

/** The pixel size written in a PNG, GIF, BMP or JPEG header; null for anything else. */
export function headerSize(b: Uint8Array): { width: number; height: number } | null {
  const ok = (w: number, h: number) => (w > 0 && h > 0 ? { width: w, height: h } : null);
  if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[12] === 0x49 && b[13] === 0x48) return ok(u32be(b, 16), u32be(b, 20));
  if (b.length >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return ok(u16le(b, 6), u16le(b, 8));
  if (b.length >= 26 && b[0] === 0x42 && b[1] === 0x4d) return ok(i32le(b, 18), Math.abs(i32le(b, 22)));
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      if (marker === 0xff) {
        i += 1;
        continue;
      }
      // Start-of-frame markers hold the size; DHT, JPG and DAC share the range but do not.
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) return ok(u16be(b, i + 7), u16be(b, i + 5));
      i += 2 + u16be(b, i + 2);
    }
  }
  return null;
}

/** The size of a picture the headers do not tell (WebP, for one), by decoding it. */
async function decodedSize(bytes: Uint8Array): Promise<{ width: number; height: number } | null> {
  if (typeof createImageBitmap !== "function") return null;
  try {
    const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>]));
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size.width > 0 && size.height > 0 ? size : null;
  } catch {
    return null;
  }
}

function pictureType(ext: string): Picture["type"] {
  if (ext === "jpg" || ext === "jpeg") return "jpg";
  if (ext === "gif" || ext === "bmp") return ext;
  return "png";
}

/** What the writer needs from outside: picture bytes, SVG drawing, diagrams and label widths. */
export interface DocxDeps {
  /** The picture's bytes and their type ("svg" for SVG text), or null when it cannot be had. */
  loadBytes(url: string, notePath: string | null): Promise<{ bytes: Uint8Array; ext: string } | null>;
  rasterise(svg: string, scale: number): Promise<MermaidPng>;
  mermaidPng(code: string): Promise<MermaidPng | null>;
  /** A label's width in em in the Word Latin font, or null when nothing can measure it. */
  measure?: MeasureLabel;
}

/**
 * A picture's bytes. Web pictures come only through the core, which refuses
 * this computer and private networks: the file is sent on, and must not carry
 * what only the user's own machine can see. Whatever arrives must be a picture.
 */
export async function loadPictureBytes(url: string, notePath: string | null): Promise<{ bytes: Uint8Array; ext: string } | null> {
  try {
    if (/^(data:|https?:\/\/)/i.test(url)) {
      const data = await fetchImageData(url, { publicOnly: true });
      if (!data) return null;
      const bytes = base64ToBytes(data.base64);
      const ext = sniffImageExt(bytes);
      return ext ? { bytes, ext } : null;
    }
    const address = await resolveImageUrl(url, notePath);
    if (!address) return null;
    const response = await pageFetch(address);
    if (!response.ok) return null;
    const bytes = new Uint8Array(await response.arrayBuffer());
    const ext = sniffImageExt(bytes);
    return ext ? { bytes, ext } : null;
  } catch {
    return null;
  }
}

const defaultDeps: DocxDeps = {
  loadBytes: loadPictureBytes,
  rasterise,
  mermaidPng: (code) => mermaidPngForExport(code, 2),
};

async function loadPicture(url: string, notePath: string | null, deps: DocxDeps): Promise<Picture | null> {
  const got = await deps.loadBytes(url, notePath);
  if (!got) return null;
  if (got.ext === "svg") {
    try {
      const png = await deps.rasterise(new TextDecoder().decode(got.bytes), 2);
      return { data: png.data, type: "png", ...fitWidth(png.width, png.height) };
    } catch {
      return null;
    }
  }
  const size = headerSize(got.bytes) ?? (await decodedSize(got.bytes)) ?? { width: MAX_PICTURE_WIDTH, height: MAX_PICTURE_WIDTH };
  return { data: got.bytes, type: pictureType(got.ext), ...fitWidth(size.width, size.height) };
}

async function loadAll<T>(keys: readonly string[], load: (key: string) => Promise<T | null>): Promise<Map<string, T>> {
  const found = new Map<string, T>();
  await Promise.all(
    [...new Set(keys)].map(async (key) => {
      const value = await load(key).catch(() => null);
      if (value !== null) found.set(key, value);
    }),
  );
  return found;
}

/** Parses and packs in a worker, or here when there is no worker (tests, a page without one). */
interface Builder {
  parse(markdown: string): Promise<{ images: string[]; diagrams: string[] }>;
  pack(inputs: PackInputs, latinFont: string): Promise<string>;
  close(): void;
}

function hereBuilder(measure?: MeasureLabel): Builder {
  let tree: Root | null = null;
  return {
    async parse(markdown) {
      tree = await parse(markdown);
      return assetsOf(tree);
    },
    pack: (inputs, latinFont) => packDocx(tree!, inputs, measure ?? canvasMeasure(`"${latinFont.replace(/"/g, "")}", sans-serif`)),
    close: () => undefined,
  };
}

/** The kept worker holds one note's tree between its two steps: one file at a time. */
const docxBuilder = new KeptBuilder<Builder>(() => {
  const worker = stepWorker(() => new Worker(new URL("./docxWorker.ts", import.meta.url), { type: "module" }), "The Word file could not be built.");
  return (
    worker && {
      parse: (markdown) => worker.ask({ step: "parse", markdown }),
      pack: (inputs, latinFont) => worker.ask({ step: "pack", inputs, latinFont }),
      close: () => worker.close(),
    }
  );
});

/** The Word file of a note, as base64. */
export function buildDocxBase64(markdown: string, notePath: string | null, style: string = "sarabun-th", given?: Partial<DocxDeps>): Promise<string> {
  const deps: DocxDeps = { ...defaultDeps, ...given };
  // Injected parts live on this side only: a test builds here.
  const pick = () => (given ? null : docxBuilder.worker()) ?? hereBuilder(given?.measure);
  return docxBuilder.run(pick, async (builder) => {
    const assets = await builder.parse(markdown);
    const [pictures, diagrams] = await Promise.all([
      loadAll(assets.images, (url) => loadPicture(url, notePath, deps)),
      loadAll(assets.diagrams, async (code) => {
        const png = await deps.mermaidPng(code);
        return png && { data: png.data, type: "png" as const, ...fitWidth(png.width, png.height) };
      }),
    ]);
    const fonts = docxFonts(style);
    const colours = exportColours();
    return await builder.pack({ styles: docxStyles(style, fonts, colours), bodySizePt: docxBodySizePt(style), colours, pictures, diagrams }, fonts.latin);
  });
}

/** Asks where to save and writes the note's Word file there. */
export async function exportDocx(markdown: string, notePath: string | null, name: string, style: string = readSetting("exportDocxStyle")): Promise<"ok" | "cancelled"> {
  const chosen = await save({ defaultPath: defaultExportPath(notePath, `${name || "Document"}.docx`), filters: [{ name: "Word", extensions: ["docx"] }] });
  if (!chosen) return "cancelled";
  const dataBase64 = await buildDocxBase64(markdown, notePath, style);
  await call("write_binary_file", { path: chosen, dataBase64 });
  return "ok";
}
