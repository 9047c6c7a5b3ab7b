// How the page compares and takes apart paths. On this system a path's
// letter case is part of it ("Note.md" and "note.md" are two files) and "\"
// is an ordinary character of a name, so paths compare exactly: treating
// two files as one would let a save land on the wrong note.

/** Whether two paths name the same file. */
export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  return a != null && b != null && a === b;
}

/** The path without trailing "/" (the root "/" stays). */
export function trimTrailingSlashes(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" && path.startsWith("/") ? "/" : trimmed;
}

/** Whether `path` is `folder` itself or lies below it. */
export function isInsideFolder(path: string, folder: string): boolean {
  const f = trimTrailingSlashes(folder);
  const p = trimTrailingSlashes(path);
  if (p === f) return true;
  return p.startsWith(f.endsWith("/") ? f : `${f}/`);
}

/** The last component of a path; "" when it has none. */
export function baseName(path: string): string {
  const trimmed = trimTrailingSlashes(path);
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

/** The folder holding `path`, without a trailing "/"; "" for a bare name. */
export function folderOf(path: string): string {
  const i = path.lastIndexOf("/");
  if (i < 0) return "";
  return i === 0 ? "/" : path.slice(0, i);
}

/** The extension after the last dot of the name, lower-cased; "" for none. */
export function extensionOf(name: string): string {
  const base = baseName(name);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}
