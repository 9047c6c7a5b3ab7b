// Print and PDF: a note, an HTML file or a plain-text file made into one
// self-contained printable page, handed to the core to print or to write as
// a PDF. Loaded as a chunk of its own on first use.

import { isDesktopRuntime, listen } from "../platform/core";
import { call } from "../platform/commands";
import { save } from "../platform/dialog";
import { exportFontsFromSettings, type FontStacks } from "../prefs/exportFonts";
import { resolveImageUrl } from "../pictures/imageUrls";
import { mermaidSvgForExport } from "../viewer/mermaidExport";
import { defaultExportPath } from "../documents/documents";
import { canvasMeasure } from "./listNumbers";
import { markdownToHtml, mermaidFences, PrintBody, runStep, type PrintSource, type PrintStep, type Wanted } from "./printBuild";
import { KeptBuilder, stepWorker } from "./stepWorker";

export type DocumentKind = "markdown" | "html" | "text";
export type PdfStyle = "live";

export const PDF_STYLE_OPTIONS: readonly { key: PdfStyle; label: string }[] = [{ key: "live", label: "Live (match the editor)" }];

export const PDF_DONE_EVENT = "pdf-export-done";
/** How long the page waits for a job's event; the core always sends one sooner. */
export const PDF_WAIT_MS = 90_000;

// ---------------------------------------------------------------------------
// The page.

/** Only the three characters that make markup; quotes stay as they are. */
function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

const THEME: readonly [string, string][] = [
  ["--text", "#1f2328"],
  ["--heading", "#0a3069"],
  ["--accent", "#0969da"],
  ["--border", "#d0d7de"],
  ["--surface", "#f6f8fa"],
  ["--code-bg", "#eff1f3"],
  ["--code-text", "#cf222e"],
  ["--codeblock-bg", "#f6f8fa"],
  ["--code-border", "#d0d7de"],
  ["--quote-text", "#57606a"],
  ["--table-stripe", "#f6f8fa"],
];

/** The editor's theme colours as they are drawn now, each with its fallback. */
function themeColours(): Record<string, string> {
  let style: CSSStyleDeclaration | null = null;
  try {
    style = getComputedStyle(document.documentElement);
  } catch {
    style = null;
  }
  return Object.fromEntries(THEME.map(([name, fallback]) => [name, style?.getPropertyValue(name).trim() || fallback]));
}

function stylesheet(fonts: FontStacks, c: Record<string, string>): string {
  const base = [
    "@page{size:A4;margin:18mm}",
    "*{box-sizing:border-box}html,body{margin:0;padding:0}",
    ".doc{word-wrap:break-word}",
    "h1,h2,h3,h4,h5,h6{break-after:avoid;page-break-after:avoid;break-inside:avoid;page-break-inside:avoid}",
    "img{max-width:100%;height:auto;break-inside:avoid;page-break-inside:avoid}",
    ".doc-mermaid{margin:1em 0;text-align:center;break-inside:avoid;page-break-inside:avoid}.doc-mermaid svg{max-width:100%;height:auto}",
    "pre{overflow:auto;white-space:pre-wrap;word-break:break-word;break-inside:avoid;page-break-inside:avoid;padding:0.9em 1em;border-radius:6px}",
    "pre code{background:none;padding:0;font-size:0.92em}",
    `pre.plaintext{background:none;border:none;padding:0;border-radius:0;font-family:${fonts.monoStack};font-size:0.92em;break-inside:auto;page-break-inside:auto}`,
    "table{border-collapse:collapse;width:auto;max-width:100%;margin:0.8em 0;break-inside:avoid;page-break-inside:avoid}th,td{padding:0.4em 0.7em;text-align:left}",
    "ul,ol{padding-left:1.6em;margin:0.5em 0}li{margin:0.2em 0}",
    "li.task-list-item{list-style:none;margin-left:-1.3em}li.task-list-item input[type=checkbox]{margin-right:0.5em}",
    ".doc>ol.doc-num,.doc>ul.doc-bul{margin-left:6pt}",
    "ol.doc-num{list-style:none;padding-left:var(--hang,1.6em)}",
    "ol.doc-num>li{position:relative}",
    "ol.doc-num>li::before{content:attr(data-num);position:absolute;top:0;left:calc(-1 * var(--hang,1.6em));white-space:nowrap;font-variant-numeric:tabular-nums}",
    "ul.doc-bul{list-style:none;padding-left:0.9em}",
    "ul.doc-bul>li{position:relative}",
    "ul.doc-bul>li:not(.task-list-item)::before{content:\"•\";position:absolute;top:0;left:-0.9em}",
    "ul.doc-bul ul.doc-bul>li:not(.task-list-item)::before{content:\"◦\"}",
    "ul.doc-bul ul.doc-bul ul.doc-bul>li:not(.task-list-item)::before{content:\"▪\"}",
    "ul.doc-bul ul.doc-bul ul.doc-bul ul.doc-bul>li:not(.task-list-item)::before{content:\"•\"}",
    "ul.doc-bul>li.task-list-item{margin-left:-0.9em}",
    "p{margin:0.6em 0}",
    "hr{border:none;margin:1.5em 0}",
  ];
  const theme = [
    `.doc{font-family:${fonts.bodyStack};font-size:11.5pt;line-height:1.65;color:${c["--text"]}}`,
    `h1,h2,h3,h4,h5,h6{color:${c["--heading"]};font-family:${fonts.bodyStack};font-weight:800;line-height:1.25;margin:1.3em 0 0.45em}`,
    "h1{font-size:1.9em}h2{font-size:1.55em}h3{font-size:1.3em}h4,h5,h6{font-size:1.08em}",
    `a{color:${c["--accent"]};text-decoration:underline}`,
    `code{font-family:${fonts.monoStack};font-size:0.9em;background:${c["--code-bg"]};color:${c["--code-text"]};padding:0.12em 0.35em;border-radius:4px}`,
    `pre{background:${c["--codeblock-bg"]};border:1px solid ${c["--code-border"]}}pre code{color:${c["--text"]}}`,
    `blockquote{border-left:3px solid ${c["--accent"]};color:${c["--quote-text"]};font-style:italic;padding:0.1em 0 0.1em 12px;margin:0.8em 0}`,
    `th,td{border:1px solid ${c["--border"]}}th{background:${c["--surface"]};font-weight:600}tbody tr:nth-child(even) td{background:${c["--table-stripe"]}}`,
    `hr{border-top:1px solid ${c["--border"]}}`,
  ];
  return [...base, ...theme].join("");
}

export { markdownToHtml };

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(blob);
  });
}

/**
 * A picture beside the document as a data URL, so the page carries it into
 * a view that reads no local file; null when it cannot be found or read
 * (the picture then keeps its source).
 */
async function pictureDataUrl(src: string, documentPath: string | null | undefined): Promise<string | null> {
  try {
    const url = await resolveImageUrl(src, documentPath);
    if (!url) return null;
    const response = await fetch(url);
    if (!response.ok) return null;
    return await readAsDataUrl(await response.blob());
  } catch {
    return null;
  }
}

/** Lets the window draw a frame before the next slice of work on its thread. */
function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}

type BodyBuilder = { ask<T>(message: PrintStep): Promise<T>; close(): void };

const printBuilder = new KeptBuilder<BodyBuilder>(() =>
  stepWorker(() => new Worker(new URL("./printWorker.ts", import.meta.url), { type: "module" }), "The printable page could not be built."),
);

/** The kept worker, or where there is none (tests, a page without workers) the body built here. */
function bodyBuilder(): BodyBuilder {
  const worker = printBuilder.worker();
  if (worker) return worker;
  const body = new PrintBody();
  return {
    ask: async <T>(m: PrintStep) => (await runStep(body, m)) as T,
    close: () => undefined,
  };
}

/**
 * Starts the kept worker and has it load its parser and build a small page,
 * so that the first real page pays for neither. Nothing happens where there
 * is no worker or a page has started one already; a failure only means the
 * first page starts one itself.
 */
export function warmPrintBuilder(): Promise<void> {
  if (printBuilder.started || !printBuilder.worker()) return Promise.resolve();
  return printBuilder.run(bodyBuilder, (builder) => builder.ask<null>({ step: "warm" })).then(
    () => undefined,
    () => undefined,
  );
}

/**
 * Diagrams drawn one per frame, each source once. `ahead` are drawn at once,
 * while the worker parses; `draw` gives the SVG of every block the parse
 * found, from those drawn ahead where the source is the same, after them
 * for the rest, so the library meets the diagrams in the order it always has.
 */
function diagramPainter(ahead: readonly string[]) {
  const drawn = new Map<string, Promise<string | null>>();
  let queue: Promise<unknown> = Promise.resolve();
  const one = (code: string) => {
    let svg = drawn.get(code);
    if (!svg) {
      svg = queue.then(nextFrame).then(() => mermaidSvgForExport(code).catch(() => null));
      drawn.set(code, svg);
      queue = svg;
    }
    return svg;
  };
  for (const code of ahead) if (code.trim()) void one(code);
  return {
    draw: (codes: readonly string[]) => Promise.all(codes.map((code) => (code.trim() ? one(code) : null))),
  };
}

/**
 * The page's body: parsed and written in the worker; diagrams drawn here one
 * per frame, since the library draws in the page, starting with those a
 * look at the Markdown finds while the worker still parses; pictures read
 * here with the page's fetch; list labels measured here in the body fonts.
 */
function buildBody(source: PrintSource, documentPath: string | null | undefined, bodyStack: string): Promise<string> {
  return printBuilder.run(bodyBuilder, async (builder) => {
    const parsed = builder.ask<string[]>({ step: "parse", source });
    const painter = diagramPainter("markdown" in source ? mermaidFences(source.markdown) : []);
    const svgs = await painter.draw(await parsed);
    const wanted = await builder.ask<Wanted>({ step: "diagrams", svgs });
    const measure = canvasMeasure(bodyStack);
    const widths = Object.fromEntries(wanted.labels.map((label) => [label, measure(label)]));
    const pictures = await Promise.all(wanted.pictures.map((src) => pictureDataUrl(src, documentPath)));
    return await builder.ask<string>({ step: "finish", widths, pictures });
  });
}

/** The complete printable page for a document's text. */
export async function buildPrintHtml(
  content: string,
  documentPath: string | null | undefined,
  title: string,
  _style: PdfStyle = "live",
  kind: DocumentKind = "markdown",
): Promise<string> {
  const fonts = exportFontsFromSettings();
  const body =
    kind === "text"
      ? `<pre class="plaintext">${escapeText(content)}</pre>`
      : await buildBody(kind === "html" ? { html: content } : { markdown: content }, documentPath, fonts.bodyStack);
  return (
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeText(title || "Document")}</title>` +
    `<style>${stylesheet(fonts, themeColours())}</style></head><body><main class="doc">${body}</main></body></html>`
  );
}

// ---------------------------------------------------------------------------
// Printing and PDF files.

/** Shows the system print dialog for the document; resolves once the core has the page. */
export async function printNative(content: string, documentPath: string | null | undefined, title: string, style: PdfStyle = "live", kind: DocumentKind = "markdown"): Promise<void> {
  const html = await buildPrintHtml(content, documentPath, title, style, kind);
  await call("print_native", { html });
}

/**
 * Print by the core whenever there is one: its print view runs no script
 * and reads no local file. The page's own print serves only a page without a core.
 */
export function printDocument(content: string, documentPath: string | null | undefined, title: string, style: PdfStyle = "live", kind: DocumentKind = "markdown"): Promise<void> {
  return isDesktopRuntime() ? printNative(content, documentPath, title, style, kind) : exportToPdf(content, documentPath, title, style, kind);
}

/** Asks where to save and writes the document's PDF there; "cancelled" when no place was chosen. */
export async function exportPdfNative(content: string, documentPath: string | null | undefined, title: string, style: PdfStyle = "live", kind: DocumentKind = "markdown"): Promise<"ok" | "cancelled"> {
  const chosen = await save({ defaultPath: defaultExportPath(documentPath, `${title || "Document"}.pdf`), filters: [{ name: "PDF", extensions: ["pdf"] }] });
  if (!chosen) return "cancelled";
  const html = await buildPrintHtml(content, documentPath, title, style, kind);
  return htmlToPdfFile(html, chosen);
}

interface PdfExportResult {
  ok: boolean;
  error?: string;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * Writes the page as a PDF. The core's event names no job, so calls run one
 * at a time: a call listens only once the one before it has had its event,
 * and that event can never settle it.
 */
export function createPdfWriter() {
  let tail: Promise<unknown> = Promise.resolve();

  async function one(html: string, outputPath: string): Promise<"ok"> {
    let settle!: (result: PdfExportResult) => void;
    const outcome = new Promise<PdfExportResult>((resolve) => (settle = resolve));
    // Listening first: the core may send the event before its answer arrives.
    const unlisten = await listen<PdfExportResult>(PDF_DONE_EVENT, (e) => settle(e.payload));
    let timer: ReturnType<typeof setTimeout> | undefined;
    try {
      try {
        await call("export_pdf_native", { html, outputPath });
      } catch (e) {
        throw new Error(messageOf(e));
      }
      timer = setTimeout(() => settle({ ok: false, error: "PDF export timed out" }), PDF_WAIT_MS);
      const result = await outcome;
      if (!result.ok) throw new Error(result.error || "PDF export failed");
      return "ok";
    } finally {
      clearTimeout(timer);
      unlisten();
    }
  }

  return function htmlToPdfFile(html: string, outputPath: string): Promise<"ok"> {
    const run = tail.then(() => one(html, outputPath));
    tail = run.catch(() => undefined);
    return run;
  };
}

/** The page's one PDF writer (the export menu and the diagram editor share it). */
export const htmlToPdfFile = createPdfWriter();

/**
 * Prints through a hidden frame of the page itself, for a page without a
 * core. The frame is sandboxed without scripts: the note's HTML stays inert.
 */
export async function exportToPdf(content: string, documentPath: string | null | undefined, title: string, style: PdfStyle = "live", kind: DocumentKind = "markdown"): Promise<void> {
  const html = await buildPrintHtml(content, documentPath, title, style, kind);
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.setAttribute("sandbox", "allow-same-origin allow-modals");
  Object.assign(frame.style, { position: "fixed", right: "0", bottom: "0", width: "0", height: "0", border: "0", visibility: "hidden" });
  const loaded = new Promise<void>((resolve) => (frame.onload = () => resolve()));
  frame.srcdoc = html;
  document.body.appendChild(frame);
  await loaded;
  const win = frame.contentWindow;
  const doc = frame.contentDocument;
  try {
    await doc?.fonts?.ready;
  } catch {
    // Printing with whatever fonts are there.
  }
  if (!win || !doc) {
    frame.remove();
    throw new Error("Could not prepare the print document.");
  }
  await Promise.all(
    [...doc.images].map((img) =>
      img.complete ? undefined : new Promise<void>((resolve) => {
        img.addEventListener("load", () => resolve(), { once: true });
        img.addEventListener("error", () => resolve(), { once: true });
      }),
    ),
  );
  win.addEventListener("afterprint", () => setTimeout(() => frame.remove(), 100), { once: true });
  setTimeout(() => frame.remove(), 120_000);
  win.focus();
  win.print();
}
