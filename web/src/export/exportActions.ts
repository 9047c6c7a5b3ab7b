// The Export menu of a document tab: one action per format, each reporting
// in the status line, and every failure in the error box. The writers are
// chunks of their own, loaded on first use.

import { documentKind, isHtmlFile } from "../base/fileKinds";
import { readSetting } from "../prefs/settingKeys";
import type { DocumentKind } from "./pdf";

export type DocumentExportFormat = "print" | "pdf" | "docx" | "md-embedded";

export interface ExportedDocument {
  content: string;
  path: string | null;
  name: string;
}

export interface ExportReport {
  setStatus(text: string): void;
  showError(message: string): void;
}

/** The writers, as the chunks offer them; tests give their own. */
export interface DocumentWriters {
  printDocument(content: string, path: string | null, title: string, style: "live", kind: DocumentKind): Promise<void>;
  exportPdfNative(content: string, path: string | null, title: string, style: "live", kind: DocumentKind): Promise<"ok" | "cancelled">;
  exportDocx(content: string, path: string | null, name: string, style: string): Promise<"ok" | "cancelled">;
  exportMarkdownEmbedded(
    content: string,
    path: string | null,
    name: string,
  ): Promise<{ status: "ok"; embedded: number; failed: number; size: string } | { status: "cancelled" } | { status: "same-file" }>;
}

export const chunkWriters: DocumentWriters = {
  printDocument: async (...a) => (await import("./pdf")).printDocument(...a),
  exportPdfNative: async (...a) => (await import("./pdf")).exportPdfNative(...a),
  exportDocx: async (...a) => (await import("./docx")).exportDocx(...a),
  exportMarkdownEmbedded: async (...a) => (await import("./markdownEmbedded")).exportMarkdownEmbedded(...a),
};

/** The name without its last extension, or "Document". */
export function exportBaseName(name: string): string {
  return name.replace(/\.[^./\\]*$/, "") || "Document";
}

export function exportKind(path: string): DocumentKind {
  if (isHtmlFile(path)) return "html";
  return documentKind(path) === "markdown" ? "markdown" : "text";
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

/** Runs one export of the document and reports its outcome. */
export async function exportAction(format: DocumentExportFormat, doc: ExportedDocument, report: ExportReport, writers: DocumentWriters = chunkWriters): Promise<void> {
  const base = exportBaseName(doc.name);
  const kind = exportKind(doc.path ?? doc.name);
  const { setStatus } = report;
  try {
    switch (format) {
      case "print":
        setStatus("Opening print dialog…");
        await writers.printDocument(doc.content, doc.path, base, "live", kind);
        setStatus("Print dialog opened");
        return;
      case "pdf": {
        setStatus("Exporting PDF…");
        const answer = await writers.exportPdfNative(doc.content, doc.path, base, "live", kind);
        setStatus(answer === "ok" ? `Exported ${base}.pdf` : "Export cancelled");
        return;
      }
      case "docx": {
        setStatus("Exporting DOCX…");
        const answer = await writers.exportDocx(doc.content, doc.path, base, readSetting("exportDocxStyle"));
        setStatus(answer === "ok" ? `Exported ${base}.docx` : "Export cancelled");
        return;
      }
      case "md-embedded": {
        setStatus("Exporting Markdown with images…");
        const answer = await writers.exportMarkdownEmbedded(doc.content, doc.path, base);
        if (answer.status === "cancelled") setStatus("Export cancelled");
        else if (answer.status === "same-file") setStatus("Not exported: that name is the note itself. Pick another name");
        else setStatus(`Exported with ${answer.embedded} image(s) embedded (${answer.size})${answer.failed ? `, ${answer.failed} could not be read` : ""}`);
        return;
      }
    }
  } catch (e) {
    setStatus("Export failed");
    report.showError(messageOf(e));
  }
}

export function isDocumentExportFormat(format: string): format is DocumentExportFormat {
  return format === "print" || format === "pdf" || format === "docx" || format === "md-embedded";
}
