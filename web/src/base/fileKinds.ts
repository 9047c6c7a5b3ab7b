// What kind of document a file is, read off its name alone: which editor or
// viewer shows it. Which syntax colours a text file is the editor's matter
// (editor/languageFiles.ts).

import { baseName, extensionOf } from "./paths";

export type DocumentKind = "markdown" | "text";

export const MARKDOWN_EXTENSIONS: readonly string[] = ["md", "markdown", "mdown", "mkd"];

/** An unsaved document (empty path) is a Markdown note. */
export function documentKind(path: string | null | undefined): DocumentKind {
  if (!path) return "markdown";
  return MARKDOWN_EXTENSIONS.includes(extensionOf(path)) ? "markdown" : "text";
}

export function isHtmlFile(path: string | null | undefined): boolean {
  const ext = path ? extensionOf(path) : "";
  return ext === "html" || ext === "htm";
}

export function isEmailFile(path: string | null | undefined): boolean {
  const ext = path ? extensionOf(path) : "";
  return ext === "eml" || ext === "msg";
}

export function isDiagramFile(path: string | null | undefined): boolean {
  if (!path) return false;
  const name = baseName(path).toLowerCase();
  return name.endsWith(".drawio") || name.endsWith(".drawio.svg");
}

/** Files the program shows in a viewer instead of the text editor. */
export function isViewerFile(path: string | null | undefined): boolean {
  return isEmailFile(path) || isDiagramFile(path);
}
