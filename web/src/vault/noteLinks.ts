// Links the user follows in a note: where they lead, and what the root does
// with them. Notes travel between systems, so a link may be written with "\"
// separators, a drive letter or a "//server" share; those are read as their
// writer meant them (here the last two name nothing, and say so).

import { SUPPORTED_FILE_TYPES } from "../editor/languageFiles";
import { isDiagramFile, isEmailFile } from "../base/fileKinds";

/** What a link in a note names: an absolute path, "unsaved" (relative, in a note never saved), or nothing. */
export type LinkTarget = string | "unsaved" | null;

const SEPARATORS = /[\\/]/;
const DRIVE = /^[a-z]:$/i;
const DRIVE_PATH = /^[a-z]:[\\/]/i;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/**
 * The path with "." and empty parts dropped and each ".." taking away the
 * part before it (never a drive, never above the start), joined with `sep`.
 * A path that began with two separators keeps two in front, one with one.
 */
export function normalizePath(path: string, sep: string): string {
  const prefix = /^[\\/]{2}/.test(path) ? sep + sep : SEPARATORS.test(path.charAt(0)) ? sep : "";
  const parts: string[] = [];
  for (const part of path.split(SEPARATORS)) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length && !DRIVE.test(parts[parts.length - 1])) parts.pop();
      continue;
    }
    parts.push(part);
  }
  return prefix + parts.join(sep);
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Where the link `raw` in the note at `notePath` (null: never saved) leads. */
export function resolveNoteLink(raw: string, notePath: string | null): LinkTarget {
  let link = raw.trim();
  if (link.startsWith("<") && link.endsWith(">")) link = link.slice(1, -1);
  if (!link || link.startsWith("#")) return null;
  let absolute = false;
  if (/^file:/i.test(link)) {
    link = link.slice(5).replace(/^\/\//, "");
    if (/^\/[a-z]:/i.test(link)) link = link.slice(1);
    else if (!link.startsWith("/")) link = `//${link}`;
    absolute = true;
  } else if (SCHEME.test(link) && !DRIVE_PATH.test(link)) {
    return null;
  }
  link = link.replace(/[?#].*$/s, "");
  if (!link) return null;
  link = decode(link);
  if (absolute || DRIVE_PATH.test(link) || link.startsWith("/") || link.startsWith("\\\\")) {
    return normalizePath(link, link.includes("\\") ? "\\" : "/");
  }
  if (notePath === null) return "unsaved";
  const sep = notePath.includes("\\") && !notePath.includes("/") ? "\\" : "/";
  const cut = Math.max(notePath.lastIndexOf("/"), notePath.lastIndexOf("\\"));
  const folder = cut < 0 ? "" : notePath.slice(0, cut);
  return normalizePath(`${folder}${sep}${link}`, sep);
}

const IN_APP_EXTENSIONS = new Set(
  SUPPORTED_FILE_TYPES.flatMap((t) => t.extensions)
    .filter((e) => e !== "*")
    .map((e) => e.toLowerCase()),
);

/** The last component, either separator. */
export function linkName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** Whether the program opens this file in a tab (else the desktop's default application does). */
export function isOpenableInApp(path: string): boolean {
  if (isEmailFile(path)) return true;
  const name = linkName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 && IN_APP_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

export interface LinkDeps {
  setStatus(text: string): void;
  /** The file's time and size, null when it is not there. */
  statFile(path: string): Promise<unknown | null>;
  /** Opens the file in a tab; rejects with the reason it could not. */
  openInTab(path: string): Promise<void>;
  openExternal(path: string): Promise<void>;
  /** Asks the diagram's tab to open in the editor; absent while there is no editor. */
  requestDiagramEdit?: (path: string) => void;
}

const NOT_FOUND = /not found|cannot find|no such file|os error 2/i;

/** The root's answer to a followed link ("velmor-open-link"). */
export async function followNoteLink(url: string, documentPath: string | null, deps: LinkDeps, editDiagram = false): Promise<void> {
  const target = resolveNoteLink(url, documentPath);
  if (target === null) return;
  if (target === "unsaved") {
    deps.setStatus("Save the note first to open links to files next to it");
    return;
  }
  const name = linkName(target);
  try {
    if (isOpenableInApp(target)) {
      if ((await deps.statFile(target)) === null) {
        deps.setStatus(`Not found: ${name}`);
        return;
      }
      if (editDiagram && isDiagramFile(target)) deps.requestDiagramEdit?.(target);
      await deps.openInTab(target);
      return;
    }
    await deps.openExternal(target);
    deps.setStatus(`Opened ${name}`);
  } catch (e) {
    const message = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
    deps.setStatus(NOT_FOUND.test(message) ? `Not found: ${name}` : `Could not open ${name}: ${message}`);
  }
}
