// The phone's share export: the open document built as a file and handed to
// the system share sheet by the core. Only the builders a format needs are
// loaded. On the desktop the core's first command refuses.

import { call } from "../platform/commands";
import { bytesToBase64 } from "../platform/base64";
import { loadCaptureSettings } from "../prefs/captureSettings";
import type { DocumentKind } from "./pdf";

export type ShareFormat = "pdf" | "docx" | "md-embedded";

const NAME_LIMIT = 80;

/**
 * The file name of an export: the title without its last extension and
 * without characters file systems refuse, at most 80 UTF-16 units (never half
 * of a pair), then the format's extension.
 */
export function shareFileName(title: string, ext: "md" | "docx" | "pdf"): string {
  const bare = title
    .replace(/\.[^./\\]+$/, "")
    .replace(/[\\/:*?"<>|]/g, "")
    .trim();
  let name = bare || "Document";
  if (name.length > NAME_LIMIT) {
    const lead = name.charCodeAt(NAME_LIMIT - 1);
    // A high surrogate as the last unit kept would lose its partner: cut before it.
    name = name.slice(0, lead >= 0xd800 && lead <= 0xdbff ? NAME_LIMIT - 1 : NAME_LIMIT);
  }
  return `${name}.${ext}`;
}

/** Builds the document in the format and shares it; rejects with the first failure. */
export async function shareExport(format: ShareFormat, content: string, documentPath: string | null, title: string, kind: DocumentKind = "markdown"): Promise<void> {
  let path: unknown;
  if (format === "md-embedded") {
    const { embedImages } = await import("../pictures/noteImages");
    const { markdown } = await embedImages(content, documentPath);
    const base64 = bytesToBase64(new TextEncoder().encode(markdown));
    path = await call("mobile_export_write_file", { base64, fileName: shareFileName(title, "md") });
  } else if (format === "docx") {
    const [{ buildDocxBase64 }, settings] = await Promise.all([import("./docx"), loadCaptureSettings()]);
    const base64 = await buildDocxBase64(content, documentPath, settings.docxStyle);
    path = await call("mobile_export_write_file", { base64, fileName: shareFileName(title, "docx") });
  } else {
    const { buildPrintHtml } = await import("./pdf");
    const html = await buildPrintHtml(content, documentPath, title, "live", kind);
    path = await call("mobile_export_render_pdf", { html, fileName: shareFileName(title, "pdf") });
  }
  if (typeof path !== "string") throw new Error("The exported file has no path.");
  await call("mobile_export_share", { path });
}
