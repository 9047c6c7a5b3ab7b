// The printable page's body, built without a DOM so that it can run in a
// worker: the note's HTML is parsed once, as a whole document the way the
// page's own parser reads it (quirks and all), changed in place and written
// out the way the page writes a body. What needs the page (drawing diagrams,
// reading pictures, measuring labels) is asked for between the steps.

import { parse, parseFragment, serialize, defaultTreeAdapter, html as htmlSpec, type DefaultTreeAdapterMap } from "parse5";
import { listLabel } from "../editor/listLabel";
import { estimate } from "./labelWidth";

type Node = DefaultTreeAdapterMap["node"];
type Element = DefaultTreeAdapterMap["element"];
type ParentNode = DefaultTreeAdapterMap["parentNode"];

// The page's parser reads these pages with scripts off; its writer follows suit.
const OPTIONS = { scriptingEnabled: false } as const;

/** Markdown to HTML with tables, task lists, strikethrough and autolinks; HTML inside the note stays HTML. */
export async function markdownToHtml(markdown: string): Promise<string> {
  const [{ unified }, remarkParse, remarkGfm, remarkRehype, rehypeRaw, rehypeStringify] = await Promise.all([
    import("unified"),
    import("remark-parse"),
    import("remark-gfm"),
    import("remark-rehype"),
    import("rehype-raw"),
    import("rehype-stringify"),
  ]);
  const file = await unified()
    .use(remarkParse.default)
    .use(remarkGfm.default)
    .use(remarkRehype.default, { allowDangerousHtml: true })
    .use(rehypeRaw.default)
    .use(rehypeStringify.default)
    .process(markdown);
  return String(file);
}

const isElement = (node: Node): node is Element => "tagName" in node;
const isHtml = (el: Element) => el.namespaceURI === htmlSpec.NS.HTML;

/** Every element under `root` in document order (template contents are a document of their own). */
function elements(root: ParentNode): Element[] {
  const found: Element[] = [];
  const walk = (parent: ParentNode) => {
    for (const child of parent.childNodes) {
      if (!isElement(child)) continue;
      found.push(child);
      walk(child);
    }
  };
  walk(root);
  return found;
}

function getAttr(el: Element, name: string): string | null {
  return el.attrs.find((a) => a.name === name)?.value ?? null;
}

function setAttr(el: Element, name: string, value: string): void {
  const attr = el.attrs.find((a) => a.name === name);
  if (attr) attr.value = value;
  else el.attrs.push({ name, value });
}

const ASCII_SPACE = /[\t\n\f\r ]+/;

/** As the page's class list adds a class: tokens kept once each, in order, joined by single spaces. */
function addClass(el: Element, name: string): void {
  const tokens = [...new Set((getAttr(el, "class") ?? "").split(ASCII_SPACE).filter(Boolean))];
  if (!tokens.includes(name)) tokens.push(name);
  setAttr(el, "class", tokens.join(" "));
}

function hasClass(el: Element, name: string, quirks: boolean): boolean {
  const tokens = (getAttr(el, "class") ?? "").split(ASCII_SPACE);
  // A page without a doctype matches classes regardless of case.
  return quirks ? tokens.some((t) => t.toLowerCase() === name) : tokens.includes(name);
}

function textOf(node: ParentNode): string {
  let text = "";
  for (const child of node.childNodes) {
    if (child.nodeName === "#text") text += (child as DefaultTreeAdapterMap["textNode"]).value;
    else if (isElement(child)) text += textOf(child);
  }
  return text;
}

function replaceNode(old: Element, replacement: Element): void {
  const parent = old.parentNode;
  if (!parent) return;
  parent.childNodes[parent.childNodes.indexOf(old)] = replacement;
  replacement.parentNode = parent;
  old.parentNode = null;
}

/** The closest `li` from the element's parent up, as the page's `closest` finds it. */
function closestItem(el: Element): Element | null {
  for (let at = el.parentNode; at && isElement(at); at = at.parentNode) {
    if (at.tagName === "li") return at;
  }
  return null;
}

function startOf(list: Element): number {
  const start = getAttr(list, "start");
  return start !== null && /^\s*-?\d+\s*$/.test(start) ? parseInt(start, 10) : 1;
}

function setHang(list: Element, value: string): void {
  const declaration = `--hang: ${value};`;
  const style = getAttr(list, "style")?.trim();
  setAttr(list, "style", style ? `${style}${style.endsWith(";") ? "" : ";"} ${declaration}` : declaration);
}

const FENCE = /^( {0,3})(`{3,}|~{3,})(.*)$/;

/**
 * The Mermaid blocks a quick look at the Markdown finds, in order, each as
 * the parser will hand it over: fenced blocks whose language is "mermaid",
 * their lines less the fence's own indent. It lets the page draw diagrams
 * while the parser still runs; the parser's list stays the one that counts
 * (raw HTML blocks, quotations, unusual indents), so a miss here costs time,
 * never a wrong page.
 */
export function mermaidFences(markdown: string): string[] {
  const found: string[] = [];
  // The lines joined, with a break after the last unless that leaves nothing.
  const text = (lines: string[]) => {
    const joined = lines.join("\n");
    return joined ? `${joined}\n` : "";
  };
  let open: { marker: string; indent: number; lines: string[] | null } | null = null;
  const lines = markdown.split(/\r\n|\r|\n/);
  // The break ending the last line starts no line of its own.
  if (lines.at(-1) === "") lines.pop();
  for (const line of lines) {
    if (!open) {
      const m = FENCE.exec(line);
      // A backtick fence's info string holds no backtick.
      if (!m || (m[2][0] === "`" && m[3].includes("`"))) continue;
      const lang = m[3].trim().split(/\s/, 1)[0].toLowerCase();
      open = { marker: m[2], indent: m[1].length, lines: lang === "mermaid" ? [] : null };
      continue;
    }
    const close = FENCE.exec(line);
    if (close && close[2][0] === open.marker[0] && close[2].length >= open.marker.length && !close[3].trim()) {
      if (open.lines) found.push(text(open.lines));
      open = null;
      continue;
    }
    open.lines?.push(line.replace(new RegExp(`^ {0,${open.indent}}`), ""));
  }
  // A block left open runs to the end of the note.
  if (open?.lines) found.push(text(open.lines));
  return found;
}

export type PrintSource = { markdown: string } | { html: string };

/** What the page must supply before the body is finished. */
export interface Wanted {
  /** Whether the page has lists to mark. */
  lists: boolean;
  labels: string[];
  pictures: string[];
}

export type PrintStep =
  | { step: "warm" }
  | { step: "parse"; source: PrintSource }
  | { step: "diagrams"; svgs: (string | null)[] }
  | { step: "finish"; widths: Record<string, number | null>; pictures: (string | null)[] };

/** Runs one step on `body`, in the worker or, where there is none, on the page. */
export function runStep(body: PrintBody, m: PrintStep): Promise<string[] | null> | Wanted | string {
  if (m.step === "warm") return warm().then(() => null);
  if (m.step === "parse") return body.parse(m.source);
  if (m.step === "diagrams") return body.diagrams(m.svgs);
  return body.finish(m.widths, m.pictures);
}

// A little of everything a note holds, so the first real page finds the
// parser's code loaded and past its slowest first runs.
const SAMPLE = [
  "# Heading\n\nA paragraph with **bold**, *italic*, `code`, a [link](https://example.org) and www.example.org.\n",
  "1. One\n2. Two\n   1. Nested\n      - bullet\n\n- [x] task\n- [ ] open\n",
  "| a | b |\n|:--|--:|\n| 1 | ~~2~~ |\n",
  "```js\nconst x = 1; // <tag> & more\n```\n\n> A quotation.\n\n<div><kbd>raw</kbd> &amp; &copy;</div>\n\n![picture](assets/p.png)\n",
].join("\n");

/** Builds a throwaway page from the sample, every step, nothing asked of the page. */
async function warm(): Promise<void> {
  const body = new PrintBody();
  for (let i = 0; i < 8; i++) {
    await body.parse({ markdown: SAMPLE });
    const wanted = body.diagrams([]);
    body.finish({}, wanted.pictures.map(() => null));
  }
}

interface NumberedList {
  list: Element;
  labels: string[];
}

/**
 * One page body in three steps: `parse` answers the diagrams to draw,
 * `diagrams` takes their SVG (null where one failed) and answers the list
 * labels to measure and the pictures to read, `finish` takes those and
 * answers the body's HTML.
 */
export class PrintBody {
  private doc: DefaultTreeAdapterMap["document"] | null = null;
  private numbered = false;
  private blocks: Element[] = [];
  private lists: NumberedList[] = [];
  private pictures = new Map<string, Element[]>();

  async parse(source: PrintSource): Promise<string[]> {
    return "markdown" in source ? this.load(await markdownToHtml(source.markdown), true) : this.load(source.html, false);
  }

  /** Reads the page's HTML; `numbered` marks its lists and draws its diagrams (a note's page), else only its pictures are read. */
  load(text: string, numbered: boolean): string[] {
    this.numbered = numbered;
    this.lists = [];
    this.pictures = new Map();
    this.doc = parse(text, OPTIONS);
    if (!numbered) return [];
    const quirks = this.doc.mode === htmlSpec.DOCUMENT_MODE.QUIRKS;
    this.blocks = elements(this.doc).filter(
      (el) => el.tagName === "code" && hasClass(el, "language-mermaid", quirks) && el.parentNode !== null && isElement(el.parentNode) && el.parentNode.tagName === "pre",
    );
    return this.blocks.map(textOf);
  }

  diagrams(svgs: readonly (string | null)[]): Wanted {
    const doc = this.need();
    this.blocks.forEach((code, i) => {
      const svg = svgs[i];
      if (!textOf(code).trim() || svg === null || svg === undefined) return;
      const figure = defaultTreeAdapter.createElement("figure", htmlSpec.NS.HTML, [
        { name: "class", value: "doc-mermaid" },
        { name: "role", value: "img" },
        { name: "aria-label", value: "Diagram" },
      ]);
      for (const child of parseFragment(figure, svg, OPTIONS).childNodes) defaultTreeAdapter.appendChild(figure, child);
      replaceNode(code.parentNode as Element, figure);
    });
    this.blocks = [];

    const all = elements(doc);
    const labels = new Set<string>();
    const lists = this.numbered && all.some((el) => el.tagName === "ol" || el.tagName === "ul");
    if (lists) {
      for (const ul of all) if (ul.tagName === "ul") addClass(ul, "doc-bul");
      const paths = new Map<Element, number[]>();
      // Document order: an outer item has its path before the lists inside it.
      for (const ol of all) {
        if (ol.tagName !== "ol") continue;
        const item = closestItem(ol);
        const owner = item?.parentNode;
        const prefix = owner && isElement(owner) && owner.tagName === "ol" && isHtml(owner) ? (paths.get(item!) ?? []) : [];
        let n = startOf(ol);
        const listLabels: string[] = [];
        for (const li of ol.childNodes) {
          if (!isElement(li) || li.tagName !== "li" || !isHtml(li)) continue;
          const path = [...prefix, n++];
          paths.set(li, path);
          const label = listLabel(path);
          setAttr(li, "data-num", label);
          listLabels.push(label);
          labels.add(label);
        }
        addClass(ol, "doc-num");
        this.lists.push({ list: ol, labels: listLabels });
      }
    }

    for (const img of all) {
      if (img.tagName !== "img") continue;
      const src = getAttr(img, "src") ?? "";
      // Data and web pictures print as they are; only the note's own files are read.
      if (!src || src.startsWith("data:") || /^https?:\/\//i.test(src)) continue;
      this.pictures.set(src, [...(this.pictures.get(src) ?? []), img]);
    }
    return { lists, labels: [...labels], pictures: [...this.pictures.keys()] };
  }

  /** `widths` by label in em (null: not measured); `pictures` the data URL of each picture asked for, null where it could not be read. */
  finish(widths: Readonly<Record<string, number | null>>, pictures: readonly (string | null)[]): string {
    const doc = this.need();
    for (const { list, labels } of this.lists) {
      const widest = labels.reduce((w, label) => Math.max(w, widths[label] ?? estimate(label)), 0);
      setHang(list, `${(widest + 0.4).toFixed(3)}em`);
    }
    [...this.pictures.values()].forEach((imgs, i) => {
      const url = pictures[i];
      if (url) for (const img of imgs) setAttr(img, "src", url);
    });
    const root = doc.childNodes.find((n): n is Element => isElement(n) && n.tagName === "html");
    const body = root?.childNodes.find((n): n is Element => isElement(n) && (n.tagName === "body" || n.tagName === "frameset"));
    this.doc = null;
    this.lists = [];
    this.pictures = new Map();
    return body ? serialize(body, OPTIONS) : "";
  }

  private need() {
    if (!this.doc) throw new Error("Nothing to build.");
    return this.doc;
  }
}
