// The Word file of a note's Markdown: the tree walked into the docx
// library's elements and packed. Nothing here touches the page, so the work
// can run in a worker while the window keeps answering; pictures and
// diagrams are loaded by the page beforehand and handed in.
//
// Thai runs carry Word's complex-script mark so they take the complex-script
// font and size; numbered lists hang their text at the width of their widest
// label, as the live preview and the PDF do.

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
  type IStylesOptions,
  type ParagraphChild,
} from "docx";
import type { Code, Image, List, ListItem, Nodes, PhrasingContent, Root, RootContent, Table as MdTable } from "mdast";
import { estimate, type MeasureLabel } from "./labelWidth";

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
  // Most of a note is ASCII, which the letter test below would weigh one character at a time.
  if (cp < 0x80) return (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a) ? "other" : null;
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
  colours: PackInputs["colours"];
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

/** The note's Markdown tree; characters XML cannot hold are gone first. */
export async function parse(markdown: string): Promise<Root> {
  const [{ unified }, remarkParse, remarkGfm] = await Promise.all([import("unified"), import("remark-parse"), import("remark-gfm")]);
  return unified().use(remarkParse.default).use(remarkGfm.default).parse(xmlSafe(markdown)) as Root;
}


/** What the page hands in for packing: its settings and colours, read where the page is. */
export interface PackInputs {
  styles: IStylesOptions;
  bodySizePt: number;
  colours: { codeBg: string; tableHeader: string; accent: string };
  pictures: ReadonlyMap<string, Picture>;
  diagrams: ReadonlyMap<string, Picture>;
}

/** The distinct picture addresses and diagram codes of a note's tree, to load before packing. */
export function assetsOf(tree: Root): { images: string[]; diagrams: string[] } {
  const images = [...new Set(collect<Image>(tree, "image").map((n) => n.url))];
  const diagrams = [...new Set(collect<Code>(tree, "code").filter((n) => n.lang === "mermaid" && n.value.trim() !== "").map((n) => n.value))];
  return { images, diagrams };
}

/** The tree as a .docx, base64. */
export async function packDocx(tree: Root, inputs: PackInputs, measure: MeasureLabel = () => null): Promise<string> {
  const em = inputs.bodySizePt * 20;
  const widthOf = (label: string) => measure(label) ?? estimate(label);
  // Every list of the same length has the same label, and every level of the numbering asks again.
  const hangings = new Map<string, number>();
  const hangingOf = (label: string) => {
    let hanging = hangings.get(label);
    if (hanging === undefined) hangings.set(label, (hanging = Math.round(em * (widthOf(label) + LABEL_EXTRA_EM))));
    return hanging;
  };
  const walk: Walk = {
    colours: inputs.colours,
    pictures: inputs.pictures,
    diagrams: inputs.diagrams,
    bulletIndent: Math.max(240, Math.round(em * 0.9)),
    hangingOf,
    starts: new Set(),
    instances: 0,
  };
  const children = blocks(tree.children, walk, null);
  const starts = walk.starts.size > 0 ? [...walk.starts] : [1];
  const doc = new Document({
    styles: inputs.styles,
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
