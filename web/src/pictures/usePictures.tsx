// What the desktop root mounts for pictures: the editors' paste handler, the
// web pictures a first save fetches, and the "Insert image" dialog with its opener.

import { useCallback, useRef, useState, type ReactNode } from "react";
import type { EditorView } from "@codemirror/view";
import { documentKind, isHtmlFile } from "../base/fileKinds";
import { readSetting } from "../prefs/settingKeys";
import { InsertImageDialog } from "./lazy";
import { classifyHtml } from "./htmlImages";
import { browseForImage, pasteInto, pasteWanted, readClipboardPicture, type PasteInput, type PasteTarget } from "./picturePaste";
import { readClipboardHtml } from "../platform/clipboard";

export interface PicturesHost {
  setStatus(text: string): void;
  /** The active tab's id and path, or null. */
  activeTab(): { id: string; path: string | null } | null;
  /** The active tab's editor, or null. */
  activeEditor(): PictureEditor | null;
}

/** What the dialog needs of an editor: a place to put the picture's Markdown. */
export interface PictureEditor {
  insertText(text: string): void;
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
  const [insertOpen, setInsertOpen] = useState(false);

  const pasteHandler = useCallback(
    (tabId: string, path: string | null) =>
      (event: ClipboardEvent, view: EditorView): boolean => {
        const data = event.clipboardData;
        if (!data) return false;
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
        const target: PasteTarget = { path, kind };
        if (!pasteWanted(target, input)) return false;
        if (kind === "markdown" && !file && classifyHtml(html) === "rich" && !settings.pasteWebAsMarkdown) return false;
        event.preventDefault();
        void pasteInto(target, input, settings).then((r) => {
          if (r.insert !== null && view.dom.isConnected) view.dispatch(view.state.replaceSelection(r.insert), { scrollIntoView: true });
          if (r.pendingWeb?.length && hostRef.current.activeTab()?.id === tabId) {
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

  /**
   * The web pictures the tab's first save fetches. That save takes them (a
   * note saved under a new name has its pictures already, so they stay).
   */
  const pendingWebFor = useCallback((tabId: string, firstSave: boolean): ReadonlySet<string> => {
    const pending = pendingWeb.current.get(tabId) ?? new Set<string>();
    if (firstSave) pendingWeb.current.delete(tabId);
    return pending;
  }, []);

  const openInsertImage = useCallback(() => setInsertOpen(true), []);

  const dialog: ReactNode = insertOpen ? (
    <InsertImageDialog
      onBrowse={() => browseForImage(hostRef.current.activeTab()?.path ?? null, (t) => hostRef.current.setStatus(t))}
      onCancel={() => setInsertOpen(false)}
      onInsert={(alt, source) => {
        setInsertOpen(false);
        const editor = hostRef.current.activeEditor();
        if (!editor || !source.trim()) return;
        editor.insertText(`![${alt}](${source.trim()})`);
        hostRef.current.setStatus("Inserted image");
      }}
    />
  ) : null;

  return { pasteHandler, pendingWebFor, openInsertImage, insertImageDialog: dialog };
}
