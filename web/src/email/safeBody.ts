// Making a message's HTML safe to show, without a DOM: it runs in a worker,
// so a large body never holds the page while it is cleaned. The HTML is
// parsed the way the browser parses it, then only the elements and attributes
// listed here are kept. What runs, submits, embeds or loads from elsewhere is
// dropped; the frame's own rules (no script, pictures and fonts only as data)
// stand behind it.
//
// Pictures that the page fills in (a message's own cid: pictures, web
// pictures once allowed) are left as numbered slots: the page holds the
// attachments and the core's fetch. A slot is marked with a token made for
// this one call, so no text of the message can pose as one.

import type { Element, ElementContent, Root, RootContent } from "hast";
import { fromHtml } from "hast-util-from-html";
import { sanitize, type Schema } from "hast-util-sanitize";
import { toHtml } from "hast-util-to-html";

/** A picture the page fills in: one of the message's own, or one from the web. */
export type PictureSlot = { cid: string } | { web: string };

export interface SafeBody {
  /** The message's own style sheets, for the page's head. */
  head: string;
  /** The body's content, in pieces that each end between two of its top-level nodes: the first shows while the rest are added. */
  body: string[];
  /** Pictures from the web in the body, loaded only when allowed. */
  webImages: number;
  /** The pictures to fill in, by number: `src="<token>-<n>"` in the body's pieces. */
  slots: PictureSlot[];
  token: string;
}

/** Elements kept with their content. */
const KEPT = [
  "a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big", "blockquote", "br", "caption", "center", "cite",
  "code", "col", "colgroup", "dd", "del", "details", "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "font",
  "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "i", "img", "ins", "kbd", "li", "main", "mark", "nav",
  "ol", "p", "pre", "q", "rp", "rt", "ruby", "s", "samp", "section", "small", "span", "strike", "strong", "style", "sub",
  "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "tt", "u", "ul", "var", "wbr",
  "fieldset", "legend", "html", "head", "body",
];

/**
 * Elements removed with everything inside them: what runs, embeds another
 * page or plays media, what sends a form, what changes how the page's
 * addresses resolve or reloads it, and markup languages whose content this
 * list does not vet. Elements on neither list (form, label, button, …) give
 * way to their content.
 */
const DROPPED = [
  "script", "noscript", "template", "iframe", "frame", "frameset", "object", "embed", "applet", "noembed", "noframes",
  "xmp", "plaintext", "select", "option", "optgroup", "datalist", "textarea", "input", "title", "base", "meta", "link",
  "svg", "math", "audio", "video", "source", "track", "canvas", "map", "area", "dialog", "portal",
];

/** Presentation and meaning attributes (hast names); no event handler, no address but those checked below. */
const COMMON = [
  "className", "style", "title", "lang", "dir", "align", "vAlign", "width", "height", "bgColor", "color", "border",
  "role", "ariaLabel", "ariaHidden", "hidden", "id",
];

const SCHEMA: Schema = {
  tagNames: KEPT,
  strip: DROPPED,
  attributes: {
    "*": COMMON,
    a: ["href"],
    img: ["src", "alt", "hSpace", "vSpace"],
    font: ["face", "size"],
    table: ["cellPadding", "cellSpacing", "background", "summary", "frame", "rules"],
    td: ["colSpan", "rowSpan", "noWrap", "background", "headers", "scope", "abbr"],
    th: ["colSpan", "rowSpan", "noWrap", "background", "headers", "scope", "abbr"],
    col: ["span"],
    colgroup: ["span"],
    ol: ["start", "reversed", "type"],
    ul: ["type"],
    li: ["value", "type"],
    blockquote: ["cite"],
    q: ["cite"],
    del: ["cite", "dateTime"],
    ins: ["cite", "dateTime"],
    time: ["dateTime"],
    details: ["open"],
    style: ["media"],
    hr: ["size", "noShade"],
  },
  // Every link's address and picture's source is dealt with below; the
  // other addresses kept are held to these.
  protocols: {
    background: ["http", "https"],
    cite: ["http", "https"],
  },
  clobber: [],
  allowComments: false,
  allowDoctypes: false,
};

function token(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return `velmor-slot-${[...bytes].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

function textOf(node: Element): string {
  return String(node.properties?.alt ?? "");
}

/** Calls `visit` on each element under `parent`, depth first, with the list that holds it; an element replaced in its list is not walked into. */
function walk(parent: Root | Element, visit: (el: Element, list: (RootContent | ElementContent)[], at: number) => void): void {
  const list = parent.children as (RootContent | ElementContent)[];
  for (let i = 0; i < list.length; i++) {
    const node = list[i];
    if (node.type !== "element") continue;
    visit(node, list, i);
    if (list[i] === node) walk(node, visit);
  }
}

function find(parent: Root | Element, name: string): Element | null {
  for (const child of parent.children) {
    if (child.type === "element" && child.tagName === name) return child;
  }
  return null;
}

/** The parsed page with only the body's top-level nodes from `from` to `to` (raw, before cleaning). */
function withBodyNodes(tree: Root, from: number, to?: number): Root {
  const html = find(tree, "html");
  const body = html ? find(html, "body") : null;
  if (body) body.children = body.children.slice(from, to);
  return tree;
}

/**
 * How many of the parsed body's top-level nodes the rest of the source cannot
 * change: all but the last, which may still be open, and a text just before
 * it, which text placed in front of an open table would join.
 */
function settledNodes(tree: Root): number {
  const html = find(tree, "html");
  const nodes = (html ? find(html, "body") : null)?.children ?? [];
  let n = nodes.length - 1;
  if (n > 0 && nodes[n - 1].type === "text") n--;
  return Math.max(0, n);
}

/** A body longer than this is shown first by what the start of its source holds. */
export const FIRST_SOURCE_CHARS = 64 * 1024;

/**
 * The first top-level nodes of a long body, cleaned from the start of its
 * source alone, so they show while the rest is parsed. Only nodes that the
 * rest of the source cannot change are taken (see settledNodes), so the whole
 * source's first `taken` nodes are the same.
 * Null when the source is short, or its start holds no whole node.
 */
export function safeStart(source: string, allowWebImages: boolean, startChars = FIRST_SOURCE_CHARS, pieceChars = BODY_PIECE_CHARS): (SafeBody & { taken: number }) | null {
  if (source.length <= startChars * 2) return null;
  const tree = fromHtml(source.slice(0, startChars));
  const taken = settledNodes(tree);
  if (taken < 1) return null;
  return { ...clean(withBodyNodes(tree, 0, taken), allowWebImages, pieceChars), taken };
}

/**
 * `source` (a whole message page or a piece of one) made safe to show; web
 * pictures become labels unless `allowWebImages`. `from` skips the body's
 * first top-level nodes: those safeStart has already given.
 */
export function safeBody(source: string, allowWebImages: boolean, pieceChars = BODY_PIECE_CHARS, from = 0): SafeBody {
  return clean(withBodyNodes(fromHtml(source), from), allowWebImages, pieceChars);
}

function clean(parsed: Root, allowWebImages: boolean, pieceChars: number): SafeBody {
  const tree = sanitize(parsed, SCHEMA) as Root;
  const mark = token();
  const slots: PictureSlot[] = [];
  let webImages = 0;

  const html = find(tree, "html");
  const headNode = html ? find(html, "head") : null;
  const bodyNode = (html ? find(html, "body") : null) ?? html ?? tree;

  walk(bodyNode, (el, list, i) => {
    const props = (el.properties ??= {});
    if (el.tagName === "img") {
      // Only pictures that come as data, from the message itself or from the
      // web are shown; any other address goes.
      const src = String(props.src ?? "").replace(/[\t\n\r]/g, "").trim();
      delete props.src;
      if (/^cid:/i.test(src)) {
        props.src = `${mark}-${slots.push({ cid: src.slice(4) }) - 1}`;
      } else if (/^https?:/i.test(src)) {
        webImages++;
        if (!allowWebImages) {
          list[i] = {
            type: "element",
            tagName: "span",
            properties: { className: ["velmor-blocked"], title: "Web image not loaded" },
            children: [{ type: "text", value: `Image: ${textOf(el) || "Image"}` }],
          };
          return;
        }
        props.src = `${mark}-${slots.push({ web: src }) - 1}`;
      } else if (/^data:/i.test(src)) {
        props.src = src;
      }
    } else if (el.tagName === "a") {
      // A frame without scripts runs no listener, not even the reader's own,
      // so links cannot be caught inside it: they lose their address here, and
      // the reader finds them under the pointer from outside the frame. An
      // address it will not open (such as "javascript:") is kept as text too,
      // so the reader can say why.
      const href = props.href;
      delete props.href;
      if (typeof href === "string") props.dataVelmorHref = href;
    }
  });

  // Only the message's style sheets go to the head; a style sheet in the body stays where it was.
  const headStyles = headNode ? headNode.children.filter((c) => c.type === "element" && c.tagName === "style") : [];
  return {
    head: toHtml({ type: "root", children: headStyles } as Root),
    body: pieces(bodyNode.children as RootContent[], pieceChars),
    webImages,
    slots,
    token: mark,
  };
}

/**
 * About this much HTML is laid out in one frame's time: a long body is shown
 * by its first piece, and the others follow a frame apart, so no one frame
 * lays out the whole of it.
 */
export const BODY_PIECE_CHARS = 48 * 1024;

/** `nodes` as HTML, cut only between two of them, each piece at least `size` long but the last. */
function pieces(nodes: RootContent[], size: number): string[] {
  const out: string[] = [];
  let piece = "";
  for (const node of nodes) {
    piece += toHtml(node);
    if (piece.length >= size) {
      out.push(piece);
      piece = "";
    }
  }
  if (piece || out.length === 0) out.push(piece);
  return out;
}

const escapeAttribute = (s: string) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;");

/**
 * The pieces of `safe.body` with their slots filled: each picture's `src`
 * becomes what `fill` answers for it, or goes when it answers null.
 */
export function fillSlots(safe: Pick<SafeBody, "body" | "token" | "slots">, fill: (slot: PictureSlot, n: number) => string | null): string[] {
  const slot = new RegExp(` src="${safe.token}-(\\d+)"`, "g");
  return safe.body.map((piece) => piece.replace(slot, (_m, n: string) => {
    const at = Number(n);
    const value = at < safe.slots.length ? fill(safe.slots[at], at) : null;
    return value === null ? "" : ` src="${escapeAttribute(value)}"`;
  }));
}
