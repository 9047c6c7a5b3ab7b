// The names a user types for a new file, a new folder or a rename. A name is
// one component of a path: with "/" or "\" in it, or as "." or "..", it would
// place the file somewhere else than the folder chosen (the core makes
// missing parent folders, so "../x" would land outside it), and a control
// character makes a name nobody can type again.

import { extensionOf } from "../base/paths";

export const NAME_REFUSED = `Names can't contain "/" or "\\", or be "." or ".."`;

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

export type TypedName = { kind: "none" } | { kind: "refused"; message: string } | { kind: "name"; name: string };

/**
 * The answer to a name prompt as a name: nothing for a cancelled or blank
 * answer, refused for one that is not a plain name, else the trimmed name
 * with `.ext` added when it has no extension of its own (`ext` null: kept
 * as typed).
 */
export function typedName(answer: string | null, ext: string | null = null): TypedName {
  const name = answer?.trim() ?? "";
  if (!name) return { kind: "none" };
  // Looked for in the whole answer: trimming would quietly drop a tab at either end.
  if (CONTROL.test(answer!)) return { kind: "refused", message: NAME_REFUSED };
  if (name.includes("/") || name.includes("\\") || name === "." || name === "..") return { kind: "refused", message: NAME_REFUSED };
  return { kind: "name", name: ext && !extensionOf(name) ? `${name}.${ext}` : name };
}

/** `folder` and `name` joined with "/". */
export function childPath(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}
