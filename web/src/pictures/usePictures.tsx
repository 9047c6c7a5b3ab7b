// What the desktop root mounts for pictures: the editors' paste handler, the
// web pictures a first save fetches, and the "Insert image" dialog with its opener.

import { useCallback, useRef, useState, type ReactNode } from "react";
import type { EditorView } from "@codemirror/view";
import { documentKind, isHtmlFile } from "../base/fileKinds";
import { readSetting } from "../prefs/settingKeys";
import { InsertImageDialog } from "./lazy";
import { classifyHtml } from "./htmlImages";
import { browseForImage, pasteInto, pasteWanted, readClipboardPicture, type PasteInput, type PasteTarget, type PictureDoc } from "./picturePaste";
import { readClipboardHtml } from "../platform/clipboard";

export interface PicturesHost {
  setStatus(text: string): void;
  /** The document pictures go into now (the open knowledge-base entry while it shows, else the active tab), or null. */
  target(): PictureTarget | null;
  /** The table cell that has the focus with its selection, or null; asked as the dialog opens. */
  rememberCell(): RememberedCell | null;
}

export interface PictureTarget extends PictureDoc {
  /** The tab's id, or the entry editor's. */
  id: string;
  /** Whether it is a tab: only a tab's first save fetches web pictures. */
  tab: boolean;
  editor: PictureEditor | null;
}

/** What the dialog needs of an editor: a place to put the picture's Markdown. */
export interface PictureEditor {
  insertText(text: string): void;
}

/** A table cell kept while the dialog is open; the document may change meanwhile. */
export interface RememberedCell {
  /** Whether the cell is still in the page. */
  present(): boolean;
  /** Replaces the remembered selection in the cell's current text. */
  insert(text: string): void;
}

function pictureFile(data: DataTransfer): Blob | null {
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === "file" && item.type.startsWith("image/")) {
      const file = item.getAsFile();
      if (file) return file;
    }
  }
  return Array.from(data.files ?? []).find((f) => f.type.startsWith("image/")) ?? null;
}

export function usePictures(host: PicturesHost) {
  const hostRef = useRef(host);
  hostRef.current = host;
  // Web pictures pasted as Markdown into a note without a folder, per tab; its first save fetches them.
  const pendingWeb = useRef(new Map<string, Set<string>>());
  // Open with the cell it was opened from (null: the editor's selection); closed: undefined.
  const [insertFrom, setInsertFrom] = useState<RememberedCell | null | undefined>(undefined);

  /** The paste handler of one editor; `doc` is read at each paste, so a first save's path counts at once. */
  const pasteHandlerFor = useCallback(
    (tabId: string, doc: () => PictureDoc) =>
      (event: ClipboardEvent, view: EditorView): boolean => {
        const data = event.clipboardData;
        if (!data) return false;
        const { path, ownFolder } = doc();
        const kind: PasteTarget["kind"] | null = isHtmlFile(path) ? "html" : documentKind(path) === "markdown" ? "markdown" : null;
        if (!kind) return false;
        const html = data.getData("text/html");
        const text = data.getData("text/plain");
        const file = pictureFile(data);
        const types = Array.from(data.types ?? []);
        // The web view may hand over no file for a picture another program
        // copied: then the clipboard's picture is read through the core.
        const maybePicture = !file && !html && !text && (types.length === 0 || types.some((t) => t.startsWith("image/")));
        const input: PasteInput = { html, file, readPicture: maybePicture ? readClipboardPicture : undefined, readHtml: html ? readClipboardHtml : undefined };
        const settings = { pasteWebAsMarkdown: readSetting("capturePasteWebAsMarkdown"), htmlImageMaxMB: readSetting("captureHtmlImageMaxMB") };
        const target: PasteTarget = { path, ownFolder, kind };
        if (!pasteWanted(target, input)) return false;
        if (kind === "markdown" && !file && classifyHtml(html) === "rich" && !settings.pasteWebAsMarkdown) return false;
        event.preventDefault();
        void pasteInto(target, input, settings).then((r) => {
          if (r.insert !== null && view.dom.isConnected) view.dispatch(view.state.replaceSelection(r.insert), { scrollIntoView: true });
          const now = hostRef.current.target();
          if (r.pendingWeb?.length && now?.tab && now.id === tabId) {
            const set = pendingWeb.current.get(tabId) ?? new Set<string>();
            for (const url of r.pendingWeb) set.add(url);
            pendingWeb.current.set(tabId, set);
          }
          if (r.status) hostRef.current.setStatus(r.status);
        });
        return true;
      },
    [],
  );
  const pasteHandler = useCallback((tabId: string, path: string | null) => pasteHandlerFor(tabId, () => ({ path })), [pasteHandlerFor]);

  /**
   * The web pictures the tab's first save fetches. That save takes them (a
   * note saved under a new name has its pictures already, so they stay).
   */
  const pendingWebFor = useCallback((tabId: string, firstSave: boolean): ReadonlySet<string> => {
    const pending = pendingWeb.current.get(tabId) ?? new Set<string>();
    if (firstSave) pendingWeb.current.delete(tabId);
    return pending;
  }, []);

  const openInsertImage = useCallback(() => setInsertFrom(hostRef.current.rememberCell()), []);

  const insert = (alt: string, source: string) => {
    const cell = insertFrom;
    setInsertFrom(undefined);
    const { target, setStatus } = hostRef.current;
    const editor = target()?.editor;
    if (!editor || !source.trim()) return;
    const text = `![${alt}](${source.trim()})`;
    if (cell) {
      // An outside reload or a sync may have rebuilt the table meanwhile: an old position would land elsewhere.
      if (!cell.present()) {
        setStatus("The table changed, so the image was not inserted");
        return;
      }
      cell.insert(text);
    } else editor.insertText(text);
    setStatus("Inserted image");
  };

  const dialog: ReactNode =
    insertFrom !== undefined ? (
      <InsertImageDialog
        onBrowse={() => {
          const doc = hostRef.current.target();
          return doc ? browseForImage(doc, (t) => hostRef.current.setStatus(t)) : Promise.resolve(null);
        }}
        onCancel={() => setInsertFrom(undefined)}
        onInsert={insert}
      />
    ) : null;

  return { pasteHandler, pasteHandlerFor, pendingWebFor, openInsertImage, insertImageDialog: dialog };
}
