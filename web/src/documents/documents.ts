// How a document travels between a file and a tab: reading, writing and
// checking files through the core, and the system's file dialogs. Every text
// that comes in or goes out has LF line ends.

import { isDesktopRuntime } from "../platform/core";
import { extRead, extWrite, isExtPath, makeExtPath, parseExtPath } from "../platform/extVault";
import { SUPPORTED_FILE_TYPES } from "../editor/languageFiles";
import { isEmailFile, isViewerFile } from "../base/fileKinds";
import { baseName, extensionOf, trimTrailingSlashes } from "../base/paths";
import { statFile, type DiskStat } from "../platform/files";
import { call } from "../platform/commands";
import { open, save } from "../platform/dialog";
import { imageFileChanged } from "../pictures/imageUrls";

export type { DiskStat };

export interface DocumentRecord {
  name: string;
  /** Null for a document never saved. */
  path: string | null;
  content: string;
  /** The text as last read from or written to the file. */
  savedContent: string;
  dirty: false;
  diskMtime: number | null;
  diskSize: number | null;
}

export type FileCheck = { state: "ok"; stat: DiskStat } | { state: "missing" } | { state: "unreachable" };

export const UNTITLED = "Untitled.md";

/** How long a file's state may take before the file counts as unreachable. */
export const CHECK_LIMIT_MS = 3000;

export function normalizeLineEnds(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

function nameOf(path: string | null): string {
  return (path && baseName(path)) || UNTITLED;
}

export interface FileChecker {
  /**
   * The file's state within `limitMs`: "ok" with its stat, "missing", or
   * "unreachable" when the stat fails or takes too long.
   */
  checkFile(path: string, limitMs?: number): Promise<FileCheck>;
}

/**
 * A checker that keeps at most one stat per path outstanding. A stat hung on
 * a dead mount holds one of the core's workers until the mount answers;
 * asking again every few seconds would pile such stats up until every file
 * command waits behind them. So while a path's last stat has not answered,
 * the path counts as unreachable at once and nothing more is sent.
 */
export function createFileChecker(stat: (path: string) => Promise<DiskStat | null> = statFile): FileChecker {
  const outstanding = new Set<string>();
  return {
    checkFile(path, limitMs = CHECK_LIMIT_MS) {
      if (outstanding.has(path)) return Promise.resolve({ state: "unreachable" });
      outstanding.add(path);
      const asked = stat(path).finally(() => outstanding.delete(path));
      return new Promise<FileCheck>((resolve) => {
        const timer = setTimeout(() => resolve({ state: "unreachable" }), limitMs);
        asked.then(
          (s) => {
            clearTimeout(timer);
            resolve(s ? { state: "ok", stat: s } : { state: "missing" });
          },
          () => {
            clearTimeout(timer);
            resolve({ state: "unreachable" });
          },
        );
      });
    },
  };
}

/** The file's stat as a record takes it: unknown (null) unless the file answers in time. */
async function diskFacts(path: string, checker: FileChecker): Promise<{ diskMtime: number | null; diskSize: number | null }> {
  const check = await checker.checkFile(path);
  return check.state === "ok" ? { diskMtime: check.stat.mtime, diskSize: check.stat.size } : { diskMtime: null, diskSize: null };
}

/** The file's text with LF line ends, or null (outside the shell, or any failure). */
export async function readFileTextNormalized(path: string): Promise<string | null> {
  if (!isDesktopRuntime()) return null;
  try {
    return normalizeLineEnds(await readText(path));
  } catch {
    return null;
  }
}

/** The record of a file just read or written. */
export async function documentFromFile(path: string, text: string, checker: FileChecker = createFileChecker()): Promise<DocumentRecord> {
  const lf = normalizeLineEnds(text);
  return { name: nameOf(path), path, content: lf, savedContent: lf, dirty: false, ...(await diskFacts(path, checker)) };
}

/** Reads a file into a record. A viewer file (mail, diagram) reads as empty text: its view reads the file itself. */
export async function openDocumentByPath(path: string, checker?: FileChecker): Promise<DocumentRecord> {
  if (!isDesktopRuntime()) throw "Cannot open files from disk in the browser runtime";
  if (isViewerFile(path)) return documentFromFile(path, "", checker);
  return documentFromFile(path, await readText(path), checker);
}

/** A file's text as stored, from a picked folder or from disk. */
function readText(path: string): Promise<string> {
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return extRead(bookmarkId, relPath);
  }
  return call("read_text_file", { path });
}

/** Writes the record's text (LF) into a picked folder; a new name is created there. */
export async function saveDocumentToExt(record: SavableRecord, bookmarkId: string, relPath: string): Promise<DocumentRecord> {
  const text = normalizeLineEnds(record.content);
  await extWrite(bookmarkId, relPath, text);
  const name = relPath.slice(relPath.lastIndexOf("/") + 1) || UNTITLED;
  return { name, path: makeExtPath(bookmarkId, relPath), content: text, savedContent: text, dirty: false, diskMtime: null, diskSize: null };
}

/** The open dialog; null when nothing was chosen. */
export async function openDocument(checker?: FileChecker): Promise<DocumentRecord | null> {
  if (!isDesktopRuntime()) return openInBrowser();
  const chosen = await open({ multiple: false, filters: SUPPORTED_FILE_TYPES.map((t) => ({ name: t.name, extensions: [...t.extensions] })) });
  if (!chosen) return null;
  if (isViewerFile(chosen)) return documentFromFile(chosen, "", checker);
  const { readTextFile } = await import("../platform/fs");
  return documentFromFile(chosen, await readTextFile(chosen), checker);
}

function openInBrowser(): Promise<DocumentRecord | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = ".md,.markdown,.txt,text/markdown,text/plain";
    input.addEventListener("change", () => {
      const file = input.files?.[0];
      if (!file) return resolve(null);
      file.text().then(
        (text) => resolve({ name: file.name, path: null, content: text, savedContent: text, dirty: false, diskMtime: null, diskSize: null }),
        () => reject("Could not read file"),
      );
    });
    input.addEventListener("cancel", () => resolve(null));
    input.click();
  });
}

/** The file named on the command line, or null. */
export async function openInitialDocument(checker?: FileChecker): Promise<DocumentRecord | null> {
  if (!isDesktopRuntime()) return null;
  const initial = await call("open_initial_file");
  if (!initial) return null;
  return documentFromFile(initial.path, isViewerFile(initial.path) ? "" : initial.content, checker);
}

/** Files handed over before the page was ready; taking them tells the core the page is ready. */
export async function takePendingOpenFiles(): Promise<string[]> {
  if (!isDesktopRuntime()) return [];
  try {
    return await call("take_pending_open");
  } catch {
    return [];
  }
}

export async function filterSupportedPaths(paths: string[]): Promise<string[]> {
  if (!paths.length || !isDesktopRuntime()) return [];
  try {
    return await call("filter_supported_paths", { paths });
  } catch {
    return [];
  }
}

export function createUntitledDocument(text = ""): DocumentRecord {
  return { name: UNTITLED, path: null, content: text, savedContent: text, dirty: false, diskMtime: null, diskSize: null };
}

export interface SavableRecord {
  name: string;
  path: string | null;
  content: string;
}

export const EMAIL_READ_ONLY = "Emails open read-only. Use Convert to note to make a copy you can edit";

/** The core's answer to a save whose file another program changed since the tab last saw it. */
export const CHANGED_ON_DISK = "CHANGED_ON_DISK";

/**
 * Writes the record's text (LF) to its path and answers the record as the
 * file now is. Without a path it asks where, like Save As; when that is
 * cancelled the record comes back as it was.
 *
 * With `expect` (the text the tab last read from or wrote to the file) the
 * core compares and writes in one step: when the file holds other text than
 * that (and than the new text), nothing is written and the save fails with
 * CHANGED_ON_DISK. A missing file is written anew.
 */
export async function saveDocument(record: SavableRecord, checker: FileChecker = createFileChecker(), expect: string | null = null): Promise<DocumentRecord> {
  const { path } = record;
  if (isEmailFile(path)) throw EMAIL_READ_ONLY;
  if (path && isViewerFile(path)) throw "Diagrams open read-only";
  const text = normalizeLineEnds(record.content);
  if (!path) {
    const saved = await saveDocumentAs(record, null, checker);
    return saved ?? { name: record.name, path: null, content: record.content, savedContent: record.content, dirty: false, diskMtime: null, diskSize: null };
  }
  if (!isDesktopRuntime()) {
    download(record.name, text);
    return { name: record.name, path, content: text, savedContent: text, dirty: false, diskMtime: null, diskSize: null };
  }
  if (isExtPath(path)) {
    const { bookmarkId, relPath } = parseExtPath(path);
    return saveDocumentToExt(record, bookmarkId, relPath);
  }
  await call("write_text_file", { path, content: text, ...(expect === null ? {} : { expect: normalizeLineEnds(expect), ifUnchanged: true }) });
  return { name: nameOf(path), path, content: text, savedContent: text, dirty: false, ...(await diskFacts(path, checker)) };
}

/** The save dialog's filters for a file of this name. */
export function saveDialogFilters(name: string): { name: string; extensions: string[] }[] {
  const ext = extensionOf(name);
  const all = { name: "All files", extensions: ["*"] };
  if (ext === "" || ext === "md" || ext === "markdown") return [{ name: "Markdown", extensions: ["md", "markdown"] }, all];
  return [{ name: `${ext.toUpperCase()} file`, extensions: [ext] }, all];
}

/** The path the save dialog proposes: the name, in `folder` when one is given. */
export function saveDialogDefaultPath(name: string, folder: string | null): string {
  return folder ? `${trimTrailingSlashes(folder).replace(/\/$/, "")}/${name}` : name;
}

/** Writes a diagram file whole and tells the pictures that show it to load it again. */
export async function writeDiagramFile(path: string, text: string): Promise<void> {
  await call("write_text_file", { path, content: text });
  imageFileChanged(path);
}

/**
 * Where an export of a document is first proposed: `fileName` in the
 * document's folder, or alone when the document has no folder. Only "/"
 * separates: "\" is part of a name on this system.
 */
export function defaultExportPath(documentPath: string | null | undefined, fileName: string): string {
  const cut = documentPath ? documentPath.lastIndexOf("/") : -1;
  if (!documentPath || cut < 0) return fileName;
  return `${documentPath.slice(0, cut)}/${fileName}`;
}

/** Asks where to save and writes the text there; null when cancelled. */
export async function saveDocumentAs(record: SavableRecord, folder: string | null, checker?: FileChecker): Promise<DocumentRecord | null> {
  const name = record.name || UNTITLED;
  const text = normalizeLineEnds(record.content);
  if (!isDesktopRuntime()) {
    download(name, text);
    return { name, path: record.path, content: text, savedContent: text, dirty: false, diskMtime: null, diskSize: null };
  }
  const chosen = await save({ defaultPath: saveDialogDefaultPath(name, folder), filters: saveDialogFilters(name) });
  if (!chosen) return null;
  await call("write_text_file", { path: chosen, content: text });
  return documentFromFile(chosen, text, checker);
}

function download(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/markdown;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name || UNTITLED;
  link.click();
  URL.revokeObjectURL(url);
}
