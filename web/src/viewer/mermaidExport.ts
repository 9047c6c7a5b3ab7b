// Mermaid diagrams for exports and for the viewer's copied picture, as SVG
// or as PNG. Loaded as a chunk of its own on first use.
//
// A drawing holding foreignObject (Mermaid's HTML labels) taints a canvas in
// this web view, and an exported page must not depend on the editor's own
// fonts, so an exported diagram is drawn again with plain SVG labels in the
// export's body fonts.

import { exportFontsFromSettings } from "../prefs/exportFonts";
import { renderMermaid } from "./mermaidRender";
import { svgNaturalSize } from "./viewerMath";

export interface MermaidPng {
  data: Uint8Array<ArrayBuffer>;
  /** The diagram's own size; the bitmap holds it at the scale asked for. */
  width: number;
  height: number;
}

/** The end of a leading front-matter block ("---" lines around it), or 0 when the code has none. */
function frontMatterEnd(code: string): number {
  const first = /^---[ \t]*\r?\n/.exec(code);
  if (!first) return 0;
  const close = /^---[ \t]*(?:\r?\n|$)/m;
  const rest = code.slice(first[0].length);
  const found = close.exec(rest);
  if (!found) return 0;
  return first[0].length + found.index + found[0].length;
}

/**
 * The source with the export directive: plain SVG labels in the export's
 * body fonts. Mermaid reads front matter only at the very start, so the
 * directive goes right after it; a directive of the note's own follows and
 * still applies.
 */
export function exportSource(code: string, bodyStack = exportFontsFromSettings().bodyStack): string {
  // The directive's JSON is read with single quotes taken for double ones.
  const family = bodyStack.replace(/'/g, "");
  const init = { htmlLabels: false, flowchart: { htmlLabels: false }, fontFamily: family, themeVariables: { fontFamily: family } };
  const directive = `%%{init: ${JSON.stringify(init)}}%%\n`;
  const at = frontMatterEnd(code);
  const head = code.slice(0, at);
  return head + (head && !head.endsWith("\n") ? "\n" : "") + directive + code.slice(at);
}

/** The diagram as export SVG, or null when Mermaid reports an error. */
export async function mermaidSvgForExport(code: string): Promise<string | null> {
  const result = await renderMermaid(exportSource(code));
  return "svg" in result ? result.svg : null;
}

/** The SVG drawn on white at `scale` times its own size, as PNG. Rejects when the SVG cannot be drawn or encoded. */
export async function rasterise(svgText: string, scale: number): Promise<MermaidPng> {
  const doc = new DOMParser().parseFromString(svgText, "image/svg+xml");
  const svg = doc.documentElement;
  const size = svgNaturalSize(svg.getAttribute("viewBox"), {
    width: parseFloat(svg.getAttribute("width") ?? "") || 0,
    height: parseFloat(svg.getAttribute("height") ?? "") || 0,
  });
  svg.setAttribute("width", String(size.width));
  svg.setAttribute("height", String(size.height));
  svg.removeAttribute("style");
  const text = new XMLSerializer().serializeToString(svg);
  const url = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(size.width * scale);
    canvas.height = Math.ceil(size.height * scale);
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no 2d context");
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error("toBlob returned nothing");
    return { data: new Uint8Array(await blob.arrayBuffer()), width: size.width, height: size.height };
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The diagram as PNG on white at `scale`; null when it cannot be drawn. */
export async function mermaidPngForExport(code: string, scale = 2): Promise<MermaidPng | null> {
  try {
    const svg = await mermaidSvgForExport(code);
    return svg === null ? null : await rasterise(svg, scale);
  } catch {
    return null;
  }
}

/**
 * Every Mermaid code block of the HTML (a `pre` holding `code` of class
 * "language-mermaid") replaced by a figure holding its SVG; a blank block
 * or one that fails to render stays code. HTML without such blocks comes
 * back unchanged.
 */
export async function replaceMermaidBlocks(html: string, render: (code: string) => Promise<string | null> = mermaidSvgForExport): Promise<string> {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const blocks = [...doc.querySelectorAll("pre > code.language-mermaid")];
  if (blocks.length === 0) return html;
  // One at a time: the library draws each diagram in a scratch element of the page.
  for (const code of blocks) {
    const source = code.textContent ?? "";
    if (!source.trim()) continue;
    let svg: string | null = null;
    try {
      svg = await render(source);
    } catch {
      svg = null;
    }
    if (svg === null) continue;
    const figure = doc.createElement("figure");
    figure.className = "doc-mermaid";
    figure.setAttribute("role", "img");
    figure.setAttribute("aria-label", "Diagram");
    figure.innerHTML = svg;
    code.parentElement?.replaceWith(figure);
  }
  return doc.body.innerHTML;
}
