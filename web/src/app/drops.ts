// Files and folders dropped on the window. The split and the picture
// insertion are plain functions over small interfaces, so they are tested
// without a window; the root supplies the real steps.

import { assetsFolderOf, type PictureDoc } from "../pictures/picturePaste";
import { filterSupportedPaths } from "../documents/documents";
import { readPictureFile } from "../pictures/pictureFiles";
import { saveImageBytes } from "../pictures/saveImage";
import type { DragDropEvent } from "../platform/webview";
import { pathIsDir } from "../vault/vaultFiles";
import type { WorkspaceServices } from "./services";
import type { Workspace } from "./useWorkspace";
import type { ShownDocument } from "./pictureTargets";
import { isPicturePath, pictureDataUrl, pictureExt } from "../pictures/pictureFiles";
import { documentKind, isHtmlFile } from "../base/fileKinds";

export const NOTHING_TO_OPEN = "Dropped item isn't a file or folder Velmor can open";

export interface DropSteps {
  isDir(path: string): Promise<boolean>;
  openVault(path: string): void;
  insertPictures(paths: string[]): Promise<void>;
  /** The paths the program can open as documents, in the order given. */
  filterSupported(paths: string[]): Promise<string[]>;
  openPath(path: string): Promise<void>;
  setStatus(text: string): void;
  /** False once the root has gone: the steps stop between items. */
  alive(): boolean;
}

export interface DropSplit {
  folders: string[];
  pictures: string[];
  others: string[];
}

/** Folders, pictures and the rest, each in the order dropped. */
export async function splitDrop(paths: readonly string[], isDir: (path: string) => Promise<boolean>): Promise<DropSplit> {
  const split: DropSplit = { folders: [], pictures: [], others: [] };
  for (const path of paths) {
    const dir = await isDir(path).catch(() => false);
    if (dir) split.folders.push(path);
    else if (isPicturePath(path)) split.pictures.push(path);
    else split.others.push(path);
  }
  return split;
}

/** Folders become vaults, pictures go into the active note, the rest open one after another. */
export async function dropOnWindow(paths: readonly string[], steps: DropSteps): Promise<void> {
  const { folders, pictures, others } = await splitDrop(paths, steps.isDir);
  if (!steps.alive()) return;
  for (const folder of folders) {
    if (!steps.alive()) return;
    steps.openVault(folder);
  }
  if (pictures.length && steps.alive()) await steps.insertPictures(pictures);
  const supported = others.length ? await steps.filterSupported(others) : [];
  for (const path of supported) {
    if (!steps.alive()) return;
    await steps.openPath(path);
  }
  if (!folders.length && !pictures.length && !supported.length && steps.alive()) steps.setStatus(NOTHING_TO_OPEN);
}

/** The note the pictures go into: its path (null when never saved), name, and the folder standing for an unsaved entry's. */
export interface PictureTarget extends PictureDoc {
  name: string;
}

export interface PictureSteps {
  read(path: string): Promise<Uint8Array | null>;
  save(destDir: string, stem: string, ext: string, bytes: Uint8Array): Promise<string>;
  /** Inserts at the active editor's caret. */
  insert(text: string): void;
  setStatus(text: string): void;
}

/** Whether dropped pictures may go into this document: Markdown, not HTML. */
export function takesPictures(target: PictureTarget): boolean {
  const judged = target.path ?? target.name;
  return !isHtmlFile(judged) && documentKind(judged) === "markdown";
}

/**
 * Each picture read in order; a saved note gets the files in its "assets"
 * folder, a note never saved gets them embedded as data URLs. The status
 * counts what was added and what could not be read.
 */
export async function insertDroppedPictures(paths: readonly string[], target: PictureTarget | null, hasEditor: boolean, steps: PictureSteps): Promise<void> {
  if (!target || !hasEditor || !takesPictures(target)) return;
  const folder = assetsFolderOf(target);
  const references: string[] = [];
  let unreadable = 0;
  for (const path of paths) {
    const bytes = await steps.read(path);
    if (!bytes) {
      unreadable++;
      continue;
    }
    const ext = pictureExt(path);
    if (folder) {
      try {
        const name = await steps.save(folder, "img", ext, bytes);
        references.push(`![](assets/${name})`);
      } catch {
        unreadable++;
      }
    } else {
      references.push(`![](${pictureDataUrl(ext, bytes)})`);
    }
  }
  if (references.length) steps.insert(references.join("\n"));
  if (!references.length && !unreadable) return;
  const where = folder ? "to ./assets" : "(embedded until you save)";
  steps.setStatus(`Added ${references.length} image(s) ${where}${unreadable ? `, ${unreadable} could not be read` : ""}`);
}

export interface DropWiring {
  services: WorkspaceServices;
  view: Pick<Workspace, "setDropOverlay">;
  openVault(path: string): void;
  /** The document on screen: the open knowledge-base entry while it shows, else the active tab. */
  shown(): ShownDocument | null;
  /** False once the window went away: a drop under way stops between items. */
  alive(): boolean;
}

/** The window's drag-and-drop: the overlay while something is dragged over, then the drop's steps with the real commands. */
export function dropHandler({ services, view, openVault, shown, alive }: DropWiring): (event: DragDropEvent) => void {
  const { store, road, editors, status } = services;
  const insertPictures = (paths: string[]) => {
    const doc = shown();
    // An entry not saved yet is a Markdown note by its nature.
    const target = doc && { ...doc, name: (doc.tab ? store.tab(doc.id)?.name : null) ?? "untitled.md" };
    const editor = editors.get(doc?.id);
    return insertDroppedPictures(paths, target, !!editor, {
      read: (path) => readPictureFile(path),
      save: saveImageBytes,
      insert: (text) => editor?.insertText(text),
      setStatus: status.set,
    });
  };
  return (event) => {
    if (event.type === "enter" || event.type === "over") return view.setDropOverlay(true);
    view.setDropOverlay(false);
    if (event.type !== "drop") return;
    void dropOnWindow(event.paths, {
      isDir: pathIsDir,
      openVault,
      insertPictures,
      filterSupported: filterSupportedPaths,
      openPath: road.openPath,
      setStatus: status.set,
      alive,
    });
  };
}
