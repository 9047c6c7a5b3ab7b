// A Mermaid diagram as PNG bytes, for copying and for exports. Loaded as a
// chunk of its own on first use.
//
// A drawing holding foreignObject (Mermaid's HTML labels) taints a canvas in
// this web view, so the diagram is drawn again with plain SVG labels before
// it is rasterised.

import { renderMermaid } from "./mermaidRender";
import { svgNaturalSize } from "./viewerMath";

const SVG_LABELS = '%%{init: {"htmlLabels": false, "flowchart": {"htmlLabels": false}}}%%\n';

export interface MermaidPng {
  data: Uint8Array<ArrayBuffer>;
  width: number;
  height: number;
}

/** The source with HTML labels turned off, keeping any directive the note itself starts with after it. */
export function withSvgLabels(code: string): string {
  return SVG_LABELS + code;
}

/** The diagram drawn on white at `scale` times its size, as PNG; null when drawing or encoding fails. */
export async function mermaidPngForExport(code: string, scale = 2): Promise<MermaidPng | null> {
  try {
    const result = await renderMermaid(withSvgLabels(code));
    if (!("svg" in result)) return null;
    const doc = new DOMParser().parseFromString(result.svg, "image/svg+xml");
    const svg = doc.documentElement;
    if (svg.nodeName !== "svg") return null;
    const size = svgNaturalSize(svg.getAttribute("viewBox"), {
      width: parseFloat(svg.getAttribute("width") ?? "") || 0,
      height: parseFloat(svg.getAttribute("height") ?? "") || 0,
    });
    const width = Math.max(1, Math.round(size.width * scale));
    const height = Math.max(1, Math.round(size.height * scale));
    svg.setAttribute("width", String(width));
    svg.setAttribute("height", String(height));
    svg.removeAttribute("style");
    const text = new XMLSerializer().serializeToString(svg);
    const url = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext("2d");
      if (!ctx) return null;
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, width, height);
      ctx.drawImage(img, 0, 0, width, height);
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
      if (!blob) return null;
      return { data: new Uint8Array(await blob.arrayBuffer()), width, height };
    } finally {
      URL.revokeObjectURL(url);
    }
  } catch {
    return null;
  }
}
