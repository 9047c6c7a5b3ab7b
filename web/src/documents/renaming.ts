// The paths the program itself is renaming: the outside-change check leaves
// them alone until the rename has landed in the tabs.

/**
 * The paths being renamed by the program itself. A folder is entered with a
 * trailing "/": every path below it then counts as being renamed, so the
 * outside-change check does not report its open files as deleted half-way.
 */
export class RenamingSet extends Set<string> {
  override has(path: string): boolean {
    if (super.has(path)) return true;
    for (const entry of this) if (entry.endsWith("/") && path.startsWith(entry)) return true;
    return false;
  }

  /** The entry for a rename of `path`: the folder's prefix for a folder. */
  static entryFor(path: string, isFolder: boolean): string {
    return isFolder ? (path.endsWith("/") ? path : `${path}/`) : path;
  }
}
