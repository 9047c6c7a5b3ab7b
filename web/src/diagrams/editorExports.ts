// What the diagram editor hands out (downloads and print pages) becomes a
// file only where the user picks it.

import { defaultExportPath } from "../documents/documents";
import { htmlToPdfFile } from "../export/pdf";
import { call } from "../platform/commands";
import { save, type DialogFilter } from "../platform/dialog";
import { fileNameOf } from "./diagramShow";

/** The diagram's own name, without its ".drawio", ".drawio.svg" or ".svg" ending. */
export function diagramBaseName(path: string): string {
  const stem = fileNameOf(path).replace(/\.drawio(\.svg)?$/i, "").replace(/\.svg$/i, "");
  return stem || "diagram";
}

export function filterFor(fileName: string): DialogFilter[] {
  const dot = fileName.lastIndexOf(".");
  if (dot <= 0) return [];
  const extension = fileName.slice(dot + 1).toLowerCase();
  return /^[a-z0-9]{1,8}$/.test(extension) ? [{ name: extension.toUpperCase(), extensions: [extension] }] : [];
}

/** draw.io names some downloads by their ending alone (".png"): those take the diagram's name. */
export function exportName(name: string, path: string): string {
  return name.startsWith("-") || name.startsWith(".") ? `${diagramBaseName(path)}${name}` : name;
}

export function safeFileName(name: string, fallback: string): string {
  const last = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  // eslint-disable-next-line no-control-regex
  const cleaned = last.replace(/[<>:"|?*\u0000-\u001f]/g, "").trim();
  return cleaned === "" || cleaned === "." || cleaned === ".." ? fallback : cleaned;
}

/**
 * The page without anything that runs: scripts, frames, plugins and event
 * handlers. Addresses (a javascript: link, a meta refresh, a base) stay; the
 * print view that shows the page disarms those.
 */
export function inertHtml(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const node of doc.querySelectorAll("script, iframe, object, embed")) node.remove();
  for (const element of doc.querySelectorAll("*")) {
    for (const attribute of [...element.attributes]) {
      if (/^on/i.test(attribute.name)) element.removeAttribute(attribute.name);
    }
  }
  return `<!DOCTYPE html>\n${doc.documentElement.outerHTML}`;
}

export async function saveEditorFile(diagramPath: string, name: string, base64: string): Promise<string | null> {
  const fileName = safeFileName(exportName(name, diagramPath), `${diagramBaseName(diagramPath)}.drawio`);
  const chosen = await save({ defaultPath: defaultExportPath(diagramPath, fileName), filters: filterFor(fileName) });
  if (!chosen) return null;
  await call("write_binary_file", { path: chosen, dataBase64: base64 });
  return chosen;
}

export async function saveEditorPdf(diagramPath: string, html: string): Promise<string | null> {
  const chosen = await save({
    defaultPath: defaultExportPath(diagramPath, `${diagramBaseName(diagramPath)}.pdf`),
    filters: [{ name: "PDF", extensions: ["pdf"] }],
  });
  if (!chosen) return null;
  await htmlToPdfFile(inertHtml(html), chosen);
  return chosen;
}
