// A copy of a note that carries its pictures inside it, for sending on
// where the pictures' folder cannot follow. Loaded as a chunk of its own.

import { samePath } from "../base/paths";
import { call } from "../platform/commands";
import { save } from "../platform/dialog";
import { embedImages } from "../pictures/noteImages";
import { formatBytes } from "../pictures/imageData";
import { defaultExportPath } from "../documents/documents";

export type EmbeddedResult =
  | { status: "ok"; embedded: number; failed: number; size: string }
  | { status: "cancelled" }
  | { status: "same-file" };

/** Asks where to save and writes the note there with its pictures as data addresses. */
export async function exportMarkdownEmbedded(markdown: string, notePath: string | null, name: string): Promise<EmbeddedResult> {
  const chosen = await save({
    defaultPath: defaultExportPath(notePath, `${name || "Document"} (images embedded).md`),
    filters: [{ name: "Markdown", extensions: ["md"] }],
  });
  if (!chosen) return { status: "cancelled" };
  // The copy must never replace the note it was made from.
  if (samePath(chosen, notePath)) return { status: "same-file" };
  const result = await embedImages(markdown, notePath);
  await call("write_text_file", { path: chosen, content: result.markdown });
  return { status: "ok", embedded: result.embedded, failed: result.failed, size: formatBytes(new TextEncoder().encode(result.markdown).length) };
}
