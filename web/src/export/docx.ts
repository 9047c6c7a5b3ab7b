// Word export: a note's Markdown tree walked into a .docx. Loaded as a chunk
// of its own on first use, with the docx library inside it.
//
// Thai runs carry Word's complex-script mark so they take the complex-script
// font and size; numbered lists hang their text at the width of their widest
// label, as the live preview and the PDF do. Pictures and diagrams are loaded
// once each, all at the same time, before the tree is walked.

import {
  AlignmentType,
  BorderStyle,
  Document,
  ExternalHyperlink,
  HeadingLevel,
  ImageRun,
  LevelFormat,
  OnOffElement,
  Packer,
  Paragraph,
  ShadingType,
  Table,
  TableCell,
  TableRow,
  TextRun,
  WidthType,
  type IParagraphOptions,
  type IRunOptions,
  type ParagraphChild,
} from "docx";
import type { Code, Image, List, ListItem, Nodes, PhrasingContent, Root, RootContent, Table as MdTable } from "mdast";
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
import { DOCX_STYLE_OPTIONS, docxBodySizePt, docxFonts, docxStyles, exportColours, type DocxFonts, type ExportColours } from "./exportStyles";
import { canvasMeasure, estimate, type MeasureLabel } from "./listNumbers";

export { DOCX_STYLE_OPTIONS };

/** Widest picture in pixels; also the size assumed for one that cannot be read. */
export const MAX_PICTURE_WIDTH = 600;
const MAX_LIST_LEVEL = 8;
const BASE_INDENT = 120;
const LABEL_EXTRA_EM = 0.4;

// ---------------------------------------------------------------------------
// Text that XML can carry.

// XML 1.0 has no place for most C0 controls, U+FFFE, U+FFFF or a half of a
// surrogate pair; one of them anywhere makes Word call the file damaged.
const XML_FORBIDDEN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text without the characters an XML file cannot hold. */
export function xmlSafe(text: string): string {
  return text.replace(XML_FORBIDDEN, "");
}

// ---------------------------------------------------------------------------
// Script runs.

export type Script = "thai" | "arabic" | "hebrew" | "devanagari" | "other";
export interface ScriptRun {
  text: string;
  script: Script;
}

const SCRIPT_RANGES: readonly [Script, number, number][] = [
  ["thai", 0x0e00, 0x0e7f],
  ["arabic", 0x0600, 0x06ff],
  ["arabic", 0x0750, 0x077f],
  ["arabic", 0x08a0, 0x08ff],
  ["arabic", 0xfb50, 0xfdff],
  ["arabic", 0xfe70, 0xfeff],
  ["hebrew", 0x0590, 0x05ff],
  ["hebrew", 0xfb1d, 0xfb4f],
  ["devanagari", 0x0900, 0x097f],
  ["devanagari", 0xa8e0, 0xa8ff],
];

/** A character's script, or null for one that goes with its neighbours (marks, digits, spaces, punctuation). */
export function scriptOf(ch: string): Script | null {
  const cp = ch.codePointAt(0)!;
  for (const [script, from, to] of SCRIPT_RANGES) if (cp >= from && cp <= to) return script;
  return /\p{L}/u.test(ch) ? "other" : null;
}

/** The text cut where its script changes; neutral characters join the run they sit in. */
export function scriptRuns(text: string): ScriptRun[] {
  const runs: ScriptRun[] = [];
  let held = "";
  for (const ch of text) {
    const script = scriptOf(ch);
    const current = runs.at(-1);
    if (script === null) {
      if (current) current.text += ch;
      else held += ch;
    } else if (current && current.script === script) {
      current.text += ch;
    } else {
      runs.push({ text: held + ch, script });
      held = "";
    }
  }
  if (held) runs.push({ text: held, script: "other" });
  return runs;
}

interface Format {
  bold?: boolean;
  italics?: boolean;
  strike?: boolean;
}

/** A text run; a Thai one carries the complex-script mark. */
function markedRun(text: string, script: Script, options: IRunOptions): TextRun {
  const run = new TextRun({ ...options, text });
  if (script === "thai") markComplex(run);
  return run;
}

function markComplex(run: TextRun): void {
  // The library has no option for the mark; its run properties take one more element.
  (run as unknown as { properties: { push(item: unknown): void } }).properties.push(new OnOffElement("w:cs", true));
}

function textRuns(text: string, format: Format, font?: IRunOptions["font"]): TextRun[] {
  return scriptRuns(text).map((r) => markedRun(r.text, r.script, { ...format, ...(font ? { font } : {}) }));
}

// ---------------------------------------------------------------------------
// Pictures.

export interface Picture {
  data: Uint8Array;
  type: "png" | "jpg" | "gif" | "bmp";
  width: number;
  height: number;
}

/** The size scaled down to fit the page's picture width, rounded. */
export function fitWidth(width: number, height: number): { width: number; height: number } {
  if (width > MAX_PICTURE_WIDTH) return { width: MAX_PICTURE_WIDTH, height: Math.round((height * MAX_PICTURE_WIDTH) / width) };
  return { width: Math.round(width), height: Math.round(height) };
}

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

const defaultDeps = (measure: MeasureLabel): DocxDeps => ({
  loadBytes: loadPictureBytes,
  rasterise,
  mermaidPng: (code) => mermaidPngForExport(code, 2),
  measure,
});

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

// ---------------------------------------------------------------------------
// Lists.

interface ListNum {
  reference: string;
  instance: number;
  depth: number;
}

interface ListContext {
  ordered: boolean;
  level: number;
  num: ListNum | null;
  template: string;
  textLeft: number;
  hanging: number;
}

/** The widest label of an ordered list, written with the digit 8. */
export function orderedTemplate(start: number, count: number, parentTemplate: string | null): string {
  const digits = "8".repeat(String(Math.max(1, start + count - 1)).length);
  return parentTemplate === null ? `${digits}.` : `${parentTemplate.replace(/\.$/, "")}.${digits}`;
}

/** The sample label of a numbering level: "8.", then "8.8", "8.8.8". */
const levelSample = (level: number) => (level === 0 ? "8." : Array.from({ length: level + 1 }, () => "8").join("."));

/** The level text of a numbering level: "%1.", then "%1.%2", "%1.%2.%3". */
export const levelText = (level: number) => (level === 0 ? "%1." : Array.from({ length: level + 1 }, (_, i) => `%${i + 1}`).join("."));

// ---------------------------------------------------------------------------
// The walk.

interface Walk {
  fonts: DocxFonts;
  colours: ExportColours;
  pictures: ReadonlyMap<string, Picture>;
  diagrams: ReadonlyMap<string, Picture>;
  bulletIndent: number;
  hangingOf(label: string): number;
  starts: Set<number>;
  instances: number;
}

type Block = Paragraph | Table;

function collect<T extends Nodes>(node: Nodes, type: T["type"], out: T[] = []): T[] {
  if (node.type === type) out.push(node as T);
  if ("children" in node) for (const child of node.children) collect(child, type, out);
  return out;
}

function inline(nodes: readonly PhrasingContent[], w: Walk, format: Format = {}): ParagraphChild[] {
  const out: ParagraphChild[] = [];
  for (const node of nodes) {
    switch (node.type) {
      case "text":
        out.push(...textRuns(node.value.replace(/[ \t]*\r?\n[ \t]*/g, " "), format));
        break;
      case "strong":
        out.push(...inline(node.children, w, { ...format, bold: true }));
        break;
      case "emphasis":
        out.push(...inline(node.children, w, { ...format, italics: true }));
        break;
      case "delete":
        out.push(...inline(node.children, w, { ...format, strike: true }));
        break;
      case "inlineCode":
        out.push(...textRuns(node.value, format));
        break;
      case "break":
        out.push(new TextRun({ ...format, break: 1 }));
        break;
      case "html":
        if (/^<br\s*\/?>$/i.test(node.value.trim())) out.push(new TextRun({ ...format, break: 1 }));
        break;
      case "link":
        out.push(new ExternalHyperlink({ link: node.url, children: inline(node.children, w, format) as TextRun[] }));
        break;
      case "image": {
        const picture = w.pictures.get(node.url);
        if (picture) out.push(pictureRun(picture, node.alt ?? "", node.title ?? ""));
        break;
      }
      default:
        if ("children" in node) out.push(...inline(node.children as PhrasingContent[], w, format));
    }
  }
  return out;
}

function pictureRun(picture: Picture, name: string, title: string, description = ""): ImageRun {
  const transformation = { width: picture.width, height: picture.height };
  const altText = { name: name || "Picture", title: title || name, description: description || name };
  return new ImageRun({ type: picture.type, data: picture.data, transformation, altText });
}

/** The inline content of a block that has some, else nothing. */
function phrasingOf(node: RootContent): PhrasingContent[] {
  return node.type === "paragraph" || node.type === "heading" ? node.children : [];
}

const HEADINGS = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3, HeadingLevel.HEADING_4, HeadingLevel.HEADING_5, HeadingLevel.HEADING_6];

function blocks(nodes: readonly RootContent[], w: Walk, list: ListContext | null): Block[] {
  return nodes.flatMap((node) => block(node, w, list));
}

function block(node: RootContent, w: Walk, list: ListContext | null): Block[] {
  switch (node.type) {
    case "heading":
      return [new Paragraph({ heading: HEADINGS[Math.min(6, Math.max(1, node.depth)) - 1], children: inline(node.children, w) })];
    case "paragraph":
      return [new Paragraph({ children: inline(node.children, w), ...(list ? { indent: { left: list.textLeft } } : {}) })];
    case "list":
      return listBlocks(node, w, list);
    case "blockquote":
      return node.children.flatMap((child) =>
        child.type === "paragraph" || child.type === "heading"
          ? [
              new Paragraph({
                children: inline(phrasingOf(child), w, { italics: true }),
                border: { left: { style: BorderStyle.SINGLE, size: 18, color: w.colours.accent, space: 8 } },
                indent: { left: 120 },
              }),
            ]
          : block(child, w, list),
      );
    case "code":
      return codeBlocks(node, w);
    case "table":
      return [table(node, w)];
    case "thematicBreak":
      return [new Paragraph({ children: [], border: { bottom: { style: BorderStyle.SINGLE, size: 6, color: "CCCCCC", space: 1 } } })];
    case "html":
      return [new Paragraph({ children: [markedRun(node.value, "thai", {})] })];
    default:
      return "children" in node ? blocks(node.children as RootContent[], w, list) : [];
  }
}

function codeBlocks(node: Code, w: Walk): Block[] {
  const diagram = node.lang === "mermaid" ? w.diagrams.get(node.value) : undefined;
  if (diagram) {
    return [
      new Paragraph({
        alignment: AlignmentType.CENTER,
        spacing: { before: 120, after: 120 },
        children: [pictureRun(diagram, "Diagram", "Diagram", node.value)],
      }),
    ];
  }
  const font = { ascii: "Tahoma", hAnsi: "Tahoma", cs: "Tahoma", eastAsia: "Tahoma" };
  return node.value.split(/\r?\n/).map(
    (line) =>
      new Paragraph({
        shading: { type: ShadingType.CLEAR, color: "auto", fill: w.colours.codeBg },
        spacing: { before: 0, after: 0 },
        children: scriptRuns(line || " ").map((r) => markedRun(r.text, r.script, { font, size: 20 })),
      }),
  );
}

function table(node: MdTable, w: Walk): Table {
  const edge = { style: BorderStyle.SINGLE, size: 4, color: "D0D7DE" };
  return new Table({
    width: { size: 100, type: WidthType.PERCENTAGE },
    borders: { top: edge, bottom: edge, left: edge, right: edge, insideHorizontal: edge, insideVertical: edge },
    rows: node.children.map((row, r) => {
      const share = Math.floor(100 / Math.max(1, row.children.length));
      return new TableRow({
        children: row.children.map(
          (cell) =>
            new TableCell({
              width: { size: share, type: WidthType.PERCENTAGE },
              ...(r === 0 ? { shading: { type: ShadingType.CLEAR, color: "auto", fill: w.colours.tableHeader } } : {}),
              children: [new Paragraph({ children: inline(cell.children, w, r === 0 ? { bold: true } : {}) })],
            }),
        ),
      });
    }),
  });
}

function listBlocks(node: List, w: Walk, parent: ListContext | null): Block[] {
  const level = parent ? parent.level + 1 : 0;
  const startLeft = parent ? parent.textLeft : BASE_INDENT;
  let context: ListContext;
  if (!node.ordered) {
    context = { ordered: false, level, num: null, template: "", textLeft: startLeft + w.bulletIndent, hanging: w.bulletIndent };
  } else {
    const start = Math.max(0, Math.trunc(node.start ?? 1));
    const nested = parent?.ordered && parent.num ? parent : null;
    const template = orderedTemplate(start, node.children.length, nested ? nested.template : null);
    let num: ListNum;
    if (nested && nested.num) {
      num = { ...nested.num, depth: Math.min(MAX_LIST_LEVEL, nested.num.depth + 1) };
    } else {
      num = { reference: `ordered-${start}`, instance: w.instances++, depth: 0 };
      w.starts.add(start);
    }
    const hanging = w.hangingOf(template);
    context = { ordered: true, level, num, template, textLeft: startLeft + hanging, hanging };
  }
  return node.children.flatMap((item) => listItem(item, w, context));
}

function listItem(item: ListItem, w: Walk, list: ListContext): Block[] {
  const out: Block[] = [];
  let first = true;
  for (const child of item.children) {
    if (child.type === "paragraph" && first) {
      first = false;
      const task = item.checked === true ? "☑ " : item.checked === false ? "☐ " : null;
      const children = [...(task ? [new TextRun(task)] : []), ...inline(child.children, w)];
      const options: IParagraphOptions = {
        children,
        indent: { left: list.textLeft, hanging: list.hanging },
        ...(list.ordered && list.num
          ? { numbering: { reference: list.num.reference, level: list.num.depth, instance: list.num.instance } }
          : { bullet: { level: Math.min(list.level, MAX_LIST_LEVEL) } }),
      };
      out.push(new Paragraph(options));
    } else {
      out.push(...block(child, w, list));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Building.

async function parse(markdown: string): Promise<Root> {
  const [{ unified }, remarkParse, remarkGfm] = await Promise.all([import("unified"), import("remark-parse"), import("remark-gfm")]);
  return unified().use(remarkParse.default).use(remarkGfm.default).parse(markdown) as Root;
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

/** The Word file of a note, as base64. */
export async function buildDocxBase64(markdown: string, notePath: string | null, style: string = "sarabun-th", given?: Partial<DocxDeps>): Promise<string> {
  const fonts = docxFonts(style);
  const deps = { ...defaultDeps(canvasMeasure(`"${fonts.latin.replace(/"/g, "")}", sans-serif`)), ...given };
  const tree = await parse(xmlSafe(markdown));
  const [pictures, diagrams] = await Promise.all([
    loadAll(collect<Image>(tree, "image").map((n) => n.url), (url) => loadPicture(url, notePath, deps)),
    loadAll(
      collect<Code>(tree, "code").filter((n) => n.lang === "mermaid" && n.value.trim() !== "").map((n) => n.value),
      async (code) => {
        const png = await deps.mermaidPng(code);
        return png && { data: png.data, type: "png" as const, ...fitWidth(png.width, png.height) };
      },
    ),
  ]);
  const em = docxBodySizePt(style) * 20;
  const widthOf = (label: string) => deps.measure?.(label) ?? estimate(label);
  const hangingOf = (label: string) => Math.round(em * (widthOf(label) + LABEL_EXTRA_EM));
  const walk: Walk = {
    fonts,
    colours: exportColours(),
    pictures,
    diagrams,
    bulletIndent: Math.max(240, Math.round(em * 0.9)),
    hangingOf,
    starts: new Set(),
    instances: 0,
  };
  const children = blocks(tree.children, walk, null);
  const starts = walk.starts.size > 0 ? [...walk.starts] : [1];
  const doc = new Document({
    styles: docxStyles(style, fonts, walk.colours),
    numbering: {
      config: starts.map((start) => ({
        reference: `ordered-${start}`,
        levels: Array.from({ length: MAX_LIST_LEVEL + 1 }, (_, level) => {
          let left = BASE_INDENT;
          for (let l = 0; l <= level; l++) left += hangingOf(levelSample(l));
          return {
            level,
            format: LevelFormat.DECIMAL,
            text: levelText(level),
            start: level === 0 ? start : 1,
            alignment: AlignmentType.START,
            style: { paragraph: { indent: { left, hanging: hangingOf(levelSample(level)) } } },
          };
        }),
      })),
    },
    sections: [{ children }],
  });
  return Packer.toBase64String(doc);
}

/** Asks where to save and writes the note's Word file there. */
export async function exportDocx(markdown: string, notePath: string | null, name: string, style: string = readSetting("exportDocxStyle")): Promise<"ok" | "cancelled"> {
  const chosen = await save({ defaultPath: defaultExportPath(notePath, `${name || "Document"}.docx`), filters: [{ name: "Word", extensions: ["docx"] }] });
  if (!chosen) return "cancelled";
  const dataBase64 = await buildDocxBase64(markdown, notePath, style);
  await call("write_binary_file", { path: chosen, dataBase64 });
  return "ok";
}
