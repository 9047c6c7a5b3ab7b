// Draws draw.io pages to SVG with the draw.io viewer, which runs in one
// hidden, sandboxed frame shared by every view: the viewer is third-party
// code and a diagram is someone else's file, so neither runs in the page.

import { DIAGRAM_EDITOR_BASE, diagramEditorAvailable } from "../platform/diagramEditor";
import { SVG_HEAD, blankDrawioSvg, escapeXmlAttribute } from "./blankDiagram";

export interface RenderedPage {
  svg: string;
  width: number;
  height: number;
  /** Pictures the SVG links to instead of carrying them. */
  linkedImages: number;
}

export const RENDER_LIMIT_MS = 20_000;
export const VIEWER_SCRIPT = "vendor/drawio/viewer-static.min.js";
/** The stencil libraries: twice the viewer's size, and needed only by shapes drawn from a stencil. */
export const STENCILS_SCRIPT = "vendor/drawio/stencils.min.js";
export const RENDERER_ASSET = "/diagram-renderer.html";

/** The renderer frame as the parent sees it. */
export interface RendererFrame {
  /** Where messages to the frame go; also what the frame's messages come from. */
  target: { postMessage(message: unknown, targetOrigin: string): void };
  remove(): void;
}

interface FrameMessage {
  source: unknown;
  data: unknown;
}

export interface RendererDeps {
  /** The scheme root the viewer takes linked resources from, or "" without the editor. */
  base(): Promise<string>;
  /** Creates the frame and resolves once its document has loaded. */
  openFrame(): Promise<RendererFrame>;
  loadScript(name: string): Promise<string>;
  listen(handler: (e: FrameMessage) => void): void;
}

function errorOf(e: unknown, fallback: string): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === "string" && e ? e : fallback);
}

export function countLinkedImages(svg: string): number {
  const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
  return [...doc.getElementsByTagNameNS("*", "image")].filter((img) => {
    const href = img.getAttributeNS("http://www.w3.org/1999/xlink", "href") ?? img.getAttribute("href") ?? "";
    return !/^data:/i.test(href);
  }).length;
}

/**
 * Whether drawing `xml` may need the stencil libraries: a shape drawn from a
 * stencil is named "mxgraph.<library>.<shape>" in its style, and a page
 * stored compressed cannot be looked into without inflating it.
 */
export function needsStencils(xml: string): boolean {
  return /mxgraph\./i.test(xml) || /<diagram\b[^>]*>\s*[^<\s]/.test(xml);
}

/** Two labelled shapes and a labelled connector: what most pages are made of. */
export const WARM_UP_XML =
  '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/>' +
  '<mxCell id="a" value="A" style="rounded=1;whiteSpace=wrap;html=1;" vertex="1" parent="1"><mxGeometry x="0" y="0" width="60" height="40" as="geometry"/></mxCell>' +
  '<mxCell id="b" value="B" style="ellipse;whiteSpace=wrap;html=1;" vertex="1" parent="1"><mxGeometry x="120" y="0" width="60" height="40" as="geometry"/></mxCell>' +
  '<mxCell id="c" value="to" style="edgeStyle=orthogonalEdgeStyle;html=1;" edge="1" parent="1" source="a" target="b"><mxGeometry relative="1" as="geometry"/></mxCell>' +
  "</root></mxGraphModel>";

export function createDrawioRenderer(deps: RendererDeps) {
  let started: Promise<RendererFrame> | null = null;
  let frame: RendererFrame | null = null;
  let onReady: ((data: Record<string, unknown>) => void) | null = null;
  let stencils: Promise<void> | null = null;
  let nextId = 1;
  const jobs = new Map<number, { resolve(page: RenderedPage): void; reject(e: Error): void; timer: ReturnType<typeof setTimeout> }>();

  deps.listen(({ source, data }) => {
    if (!frame || source !== frame.target || !data || typeof data !== "object") return;
    const message = data as Record<string, unknown>;
    if (message.type === "ready") {
      onReady?.(message);
      return;
    }
    if (message.type !== "rendered" || typeof message.id !== "number") return;
    const job = jobs.get(message.id);
    if (!job) return;
    jobs.delete(message.id);
    clearTimeout(job.timer);
    if (message.ok === true && typeof message.svg === "string") {
      job.resolve({
        svg: message.svg,
        width: Math.max(1, Number(message.width) || 0),
        height: Math.max(1, Number(message.height) || 0),
        linkedImages: countLinkedImages(message.svg),
      });
    } else {
      job.reject(new Error(typeof message.error === "string" && message.error ? message.error : "The diagram could not be drawn."));
    }
  });

  // Runs more of the viewer's code in the frame; resolves once it has run.
  async function inject(target: RendererFrame, code: string, base: string, failure: string): Promise<void> {
    const answer = await new Promise<Record<string, unknown>>((resolve) => {
      onReady = resolve;
      target.target.postMessage({ type: "boot", code, base }, "*");
    });
    onReady = null;
    if (answer.ok !== true) throw new Error(typeof answer.error === "string" && answer.error ? answer.error : failure);
  }

  async function boot(): Promise<RendererFrame> {
    // The frame's document, the viewer's code and the base are fetched at once
    // rather than each after the last.
    const viewer = deps.loadScript(VIEWER_SCRIPT);
    const base = deps.base();
    // Awaited below; a failure meanwhile is not left unhandled.
    for (const p of [viewer, base]) p.catch(() => undefined);
    const opened = await deps.openFrame();
    frame = opened;
    await inject(opened, await viewer, await base, "The diagram viewer did not start.");
    return opened;
  }

  function start(): Promise<RendererFrame> {
    if (!started) {
      started = boot().catch((e: unknown) => {
        // The next drawing starts again from nothing.
        frame?.remove();
        frame = null;
        started = null;
        stencils = null;
        onReady = null;
        throw errorOf(e, "The diagram viewer did not start.");
      });
    }
    return started;
  }

  // The stencils go into the running frame with the first drawing that may use them.
  function withStencils(target: RendererFrame): Promise<void> {
    if (!stencils) {
      stencils = (async () => {
        const [code, base] = await Promise.all([deps.loadScript(STENCILS_SCRIPT), deps.base()]);
        await inject(target, code, base, "The diagram viewer's shapes did not load.");
      })().catch((e: unknown) => {
        stencils = null;
        throw errorOf(e, "The diagram viewer's shapes did not load.");
      });
    }
    return stencils;
  }

  const renderDrawio = async function renderDrawio(xml: string, page = 0): Promise<RenderedPage> {
    const target = await start();
    if (needsStencils(xml)) await withStencils(target);
    const id = nextId++;
    return new Promise<RenderedPage>((resolve, reject) => {
      const timer = setTimeout(() => {
        jobs.delete(id);
        reject(new Error("The diagram took too long to draw."));
      }, RENDER_LIMIT_MS);
      jobs.set(id, { resolve, reject, timer });
      target.target.postMessage({ type: "render", id, xml, page }, "*");
    });
  };
  /** Starts the viewer ahead of a drawing; a failure is left for the drawing to report. */
  const prepare = (): void => {
    start().catch(() => undefined);
  };
  /**
   * Starts the viewer and draws a small page with it: a first drawing runs
   * much of the viewer's code for the first time, which costs as much again
   * as drawing. Resolves when done; a failure is left for the next drawing.
   */
  const warmUp = async (): Promise<void> => {
    await renderDrawio(WARM_UP_XML).then(
      () => undefined,
      () => undefined,
    );
  };
  return Object.assign(renderDrawio, { prepare, warmUp });
}

function openRendererFrame(): Promise<RendererFrame> {
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.setAttribute("aria-hidden", "true");
  frame.setAttribute("tabindex", "-1");
  frame.title = "Diagram renderer";
  Object.assign(frame.style, {
    position: "fixed",
    left: "-20000px",
    top: "0",
    width: "1200px",
    height: "900px",
    border: "0",
    visibility: "hidden",
    pointerEvents: "none",
  });
  return new Promise((resolve) => {
    frame.addEventListener(
      "load",
      () => resolve({ target: frame.contentWindow!, remove: () => frame.remove() }),
      { once: true },
    );
    frame.src = RENDERER_ASSET;
    document.body.appendChild(frame);
  });
}

async function loadViewerScript(name: string): Promise<string> {
  const response = await fetch(`/${name}`);
  if (!response.ok) throw new Error(`The diagram viewer is missing (${name}: ${response.status}).`);
  return response.text();
}

let pageRenderer: ReturnType<typeof createDrawioRenderer> | null = null;

function theRenderer(): ReturnType<typeof createDrawioRenderer> {
  pageRenderer ??= createDrawioRenderer({
    base: async () => ((await diagramEditorAvailable()) ? DIAGRAM_EDITOR_BASE : ""),
    openFrame: openRendererFrame,
    loadScript: loadViewerScript,
    listen: (handler) => window.addEventListener("message", (e) => handler({ source: e.source, data: e.data })),
  });
  return pageRenderer;
}

/** Draws one page of a diagram with the page's one renderer frame. */
export function renderDrawio(xml: string, page = 0): Promise<RenderedPage> {
  return theRenderer()(xml, page);
}

/** Starts the page's renderer frame while the diagram is still being read. */
export function prepareDrawioRenderer(): void {
  theRenderer().prepare();
}

/** Starts the page's renderer frame and runs a first drawing through it, ahead of any diagram. */
export function warmDrawioRenderer(): Promise<void> {
  return theRenderer().warmUp();
}

/** The SVG with its outer `width` and `height` set, in whole pixels. */
export function resizeSvg(svg: string, width: number, height: number): string {
  return svg.replace(/<svg\b[^>]*>/i, (tag) =>
    tag
      .replace(/(\swidth\s*=\s*)("[^"]*"|'[^']*')/i, `$1"${Math.round(width)}px"`)
      .replace(/(\sheight\s*=\s*)("[^"]*"|'[^']*')/i, `$1"${Math.round(height)}px"`),
  );
}

export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

const SVG_DOCTYPE = `<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n`;

/** A ".drawio.svg" file's text from a rendered page 0 and the XML it came from. */
export function drawioSvgText(svg: string, xml: string): string {
  const content = escapeXmlAttribute(xml).replace(/\r?\n/g, "&#10;");
  const body = svg.replace(/<svg\b[^>]*>/i, (tag) => `<svg content="${content}"${tag.slice(4).replace(/\scontent\s*=\s*("[^"]*"|'[^']*')/i, "")}`);
  return `${SVG_HEAD}${SVG_DOCTYPE}${body}\n`;
}

/** A ".drawio.svg" file holding `xml`, with page 0 drawn by the viewer. */
export async function drawioSvgFile(xml: string): Promise<string> {
  const page = await renderDrawio(xml, 0);
  return drawioSvgText(page.svg, xml);
}

export const blankDrawioSvgFile = blankDrawioSvg;
