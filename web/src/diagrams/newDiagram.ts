// Making a new diagram file: from the folder tree, from the tab strip's New
// menu, and from a note's toolbar (kept in the note's assets folder and
// linked into the note).

import { baseName, folderOf } from "../base/paths";
import { blankDiagramContent, blankDrawioSvg, diagramFileName } from "./blankDiagram";
import { requestDiagramEdit } from "./diagramEvents";
import { messageOf } from "./diagramShow";

export interface CreateDeps {
  createFile(path: string, content: string): Promise<void>;
  openPath(path: string): Promise<unknown>;
  filesChanged(paths: string[]): void;
  setStatus(text: string): void;
}

/** A new blank diagram at `path`, opened straight into the editor. */
export async function createDiagramFile(path: string, deps: CreateDeps): Promise<void> {
  await deps.createFile(path, blankDiagramContent(baseName(path)));
  requestDiagramEdit(path);
  deps.filesChanged([path]);
  await deps.openPath(path);
  deps.setStatus(`Created ${baseName(path)}`);
}

/** The tree's "New Diagram" and the toolbar's "Diagram": the typed name, made a diagram's, in `folder`. */
export async function newDiagramInFolder(folder: string, deps: CreateDeps & { promptText(request: { title: string; value: string; confirmLabel: string }): Promise<string | null> }, reportFailure: boolean): Promise<void> {
  const answer = (await deps.promptText({ title: "New diagram name", value: "Diagram", confirmLabel: "Create" }))?.trim();
  if (!answer) return;
  const name = diagramFileName(answer);
  const separator = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  const path = folder.endsWith(separator) ? `${folder}${name}` : `${folder}${separator}${name}`;
  try {
    await createDiagramFile(path, deps);
  } catch (e) {
    if (!reportFailure) throw e;
    deps.setStatus(`Could not create the diagram: ${messageOf(e)}`);
  }
}

/** The tab strip's New menu: the system's save dialog, starting at "Diagram.drawio.svg". */
export async function newDiagramFromDialog(
  startFolder: string | null,
  deps: CreateDeps & {
    save(options: { title: string; defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
    exists(path: string): Promise<boolean>;
  },
): Promise<void> {
  try {
    const chosen = await deps.save({
      title: "New diagram",
      defaultPath: startFolder ? `${startFolder}/Diagram.drawio.svg` : "Diagram.drawio.svg",
      filters: [{ name: "Diagram", extensions: ["svg", "drawio"] }],
    });
    if (!chosen) return;
    const folder = folderOf(chosen);
    const name = diagramFileName(baseName(chosen));
    const path = folder ? `${folder === "/" ? "" : folder}/${name}` : name;
    if (await deps.exists(path)) {
      deps.setStatus(`${name} already exists. Open it from the sidebar or with Open file.`);
      return;
    }
    await createDiagramFile(path, deps);
  } catch (e) {
    deps.setStatus(`Could not create the diagram: ${messageOf(e)}`);
  }
}

/** The stem a diagram file kept beside a note takes from its typed name. */
export function assetStem(name: string): string {
  const stem = name
    .normalize("NFKD")
    .replace(/[^A-Za-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .toLowerCase();
  return stem || "diagram";
}

export interface InsertDeps {
  notePath: string | null;
  promptText(request: { title: string; value: string; confirmLabel: string }): Promise<string | null>;
  /** Saves the file into `folder` under a free name from `stem`; answers the file name. */
  saveAsset(folder: string, stem: string, ext: string, bytes: Uint8Array): Promise<string>;
  insertAtCursor(text: string): void;
  openPath(path: string): Promise<unknown>;
  setStatus(text: string): void;
}

export const SAVE_NOTE_FIRST = "Save the note first: the diagram is kept as a file next to it";

/** The note toolbar's "Diagram": a blank diagram in the note's assets, linked at the cursor, opened in the editor. */
export async function insertDiagramIntoNote(deps: InsertDeps): Promise<void> {
  if (!deps.notePath) {
    deps.setStatus(SAVE_NOTE_FIRST);
    return;
  }
  const separator = deps.notePath.includes("\\") ? "\\" : "/";
  const noteFolder = deps.notePath.slice(0, Math.max(deps.notePath.lastIndexOf("/"), deps.notePath.lastIndexOf("\\")));
  const assets = `${noteFolder}${separator}assets`;
  const answer = (await deps.promptText({ title: "New diagram", value: "Diagram", confirmLabel: "Create" }))?.trim();
  if (!answer) return;
  try {
    const fileName = await deps.saveAsset(assets, assetStem(answer), "drawio.svg", new TextEncoder().encode(blankDrawioSvg()));
    deps.insertAtCursor(`![${answer.replace(/[[\]]/g, "")}](assets/${fileName})`);
    const path = `${assets}${separator}${fileName}`;
    requestDiagramEdit(path);
    await deps.openPath(path);
    deps.setStatus(`Added ${fileName} to ./assets`);
  } catch (e) {
    deps.setStatus(`Could not create the diagram: ${messageOf(e)}`);
  }
}
