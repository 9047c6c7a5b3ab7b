// Reading a draw.io file: a ".drawio" file is the draw.io XML itself; a
// ".drawio.svg" file is a picture that carries that XML in the root's
// `content` attribute, so it shows anywhere and stays editable here.

export class DiagramFileError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "DiagramFileError";
  }
}

export interface ParsedDiagram {
  /** The draw.io XML: an `mxfile` or a bare `mxGraphModel`. */
  xml: string;
  pages: string[];
}

export const EMPTY_FILE = "The file is empty.";
export const NO_DIAGRAM_IN_SVG = "This SVG picture has no draw.io diagram inside it, so it can only be shown as a picture.";
export const DAMAGED = "The file is damaged: its XML could not be read.";
export const NOT_A_DIAGRAM = "This is not a draw.io diagram.";
export const NO_PAGES = "The file has no diagram pages.";

// An XML declaration, comments and a DOCTYPE may stand before the svg tag.
const SVG_START = /^(?:<\?xml[\s\S]*?\?>\s*)?(?:<!--[\s\S]*?-->\s*)*(?:<!DOCTYPE[^>]*>\s*)?<svg[\s>]/i;

function parseXml(text: string, type: DOMParserSupportedType): Document {
  const doc = new DOMParser().parseFromString(text, type);
  if (doc.getElementsByTagName("parsererror").length > 0) throw new DiagramFileError(DAMAGED);
  return doc;
}

/** The page names of an `mxfile` or `mxGraphModel` root. */
export function diagramPages(root: Element): string[] {
  if (root.localName === "mxGraphModel") return ["Page-1"];
  const pages = [...root.children].filter((child) => child.localName === "diagram");
  if (pages.length === 0) throw new DiagramFileError(NO_PAGES);
  return pages.map((page, i) => page.getAttribute("name")?.trim() || `Page-${i + 1}`);
}

export function parseDiagram(text: string): ParsedDiagram {
  const trimmed = text.replace(/^\uFEFF/, "").trim();
  if (!trimmed) throw new DiagramFileError(EMPTY_FILE);
  let xml = trimmed;
  if (SVG_START.test(trimmed)) {
    const svg = parseXml(trimmed, "image/svg+xml").documentElement;
    xml = svg.getAttribute("content")?.trim() ?? "";
    if (!xml) throw new DiagramFileError(NO_DIAGRAM_IN_SVG);
  }
  const root = parseXml(xml, "application/xml").documentElement;
  if (root.localName !== "mxfile" && root.localName !== "mxGraphModel") throw new DiagramFileError(NOT_A_DIAGRAM);
  return { xml, pages: diagramPages(root) };
}
