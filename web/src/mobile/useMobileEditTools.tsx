// The bars over a document being edited on the phone: the formatting toolbar
// for Markdown (with pictures, QR codes and tokens), the syntax bar for text
// files. They are the desktop's bars; what differs is where a picture goes
// and what the status line says, since the phone has no tabs or dialogs.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { NoteEditorHandle } from "../editor/NoteEditor";
import { EMPTY_ACTIVE_FORMATS, focusedTableCell, insertCellLineBreak, sameActiveFormats, watchTableCellFocus, type ActiveFormats } from "../editor/inlineFormat";
import { folderOf } from "../base/paths";
import { BEAUTIFY_LABELS, beautifyKind } from "../generators/beautify";
import { beautifyEditor, insertToken } from "../ribbon/editorActions";
import { downscaleToJpeg } from "../pictures/htmlImages";
import { saveImage } from "../pictures/saveImage";
import { isExtPath } from "../platform/extVault";
import { QrDialog } from "../qr/lazy";
import type { QrContent } from "../qr/qrContent";
import { copyErrorShown, copyQrImage, qrInsertion } from "../qr/useQr";
import { FormattingToolbar } from "../ribbon/FormattingToolbar";
import { LanguageToolbar } from "../ribbon/LanguageToolbar";
import { dispatchFormat } from "../ribbon/formatDispatch";

/** Pictures are scaled to this longer side before they are stored. */
export const PICTURE_MAX_SIDE = 4096;
export const PICTURE_QUALITY = 0.9;
// A folder picked from Files is reached only through its bookmark, which
// takes text; the byte writer would read its pseudo path as a relative one.
const PICKED_FOLDER_REFUSAL = "External-folder vaults are only available on iOS/iPadOS.";

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function plainPath(path: string): string {
  if (isExtPath(path)) throw new Error(PICKED_FOLDER_REFUSAL);
  return path;
}

/** Stores a picked picture beside the note, as JPEG no larger than the phone keeps; answers the Markdown that shows it. */
export async function pictureInsertion(picture: Blob, notePath: string): Promise<string> {
  const dir = `${folderOf(plainPath(notePath))}/assets`;
  const data = await downscaleToJpeg(picture, PICTURE_MAX_SIDE, PICTURE_QUALITY);
  const name = await saveImage(dir, data, "img");
  return `![](assets/${name})`;
}

export interface MobileEditToolsInput {
  /** The document's path; null for a knowledge-base entry not created yet. */
  path: string | null;
  /** Markdown (a note or an entry) gets the formatting toolbar; anything else the syntax bar. */
  markdown: boolean;
  language: string;
  onLanguage(language: string): void;
  editor(): NoteEditorHandle | null;
  /** The document's path, creating the file first where that is possible; null when it has none. */
  ensurePath(): Promise<string | null>;
  setStatus(text: string): void;
}

export interface MobileEditTools {
  bar: ReactNode;
  /** The picture picker and the QR dialog, placed once in the document screen. */
  extras: ReactNode;
  onActiveFormats(formats: ActiveFormats): void;
}

export function useMobileEditTools(input: MobileEditToolsInput): MobileEditTools {
  const live = useRef(input);
  live.current = input;
  const picker = useRef<HTMLInputElement>(null);
  const [qrOpen, setQrOpen] = useState(false);
  const [inTableCell, setInTableCell] = useState(false);
  const [formats, setFormats] = useState<ActiveFormats>(EMPTY_ACTIVE_FORMATS);
  useEffect(() => watchTableCellFocus(setInTableCell), []);
  const onActiveFormats = useCallback((f: ActiveFormats) => setFormats((before) => (sameActiveFormats(before, f) ? before : f)), []);

  const addPicture = async (file: File) => {
    const { ensurePath, setStatus } = live.current;
    setStatus("Adding image…");
    try {
      const path = await ensurePath();
      if (!path) {
        setStatus("Type something first, then attach the image.");
        return;
      }
      const text = await pictureInsertion(file, path);
      live.current.editor()?.insertText(text);
      setStatus("Image added");
    } catch (e) {
      setStatus(`Could not add image: ${messageOf(e)}`);
    }
  };

  const insertQr = async (content: QrContent) => {
    const { ensurePath, setStatus } = live.current;
    try {
      const path = await ensurePath();
      if (!path) {
        setStatus("Type something first, then add the QR code.");
        return;
      }
      const { text } = await qrInsertion(content, plainPath(path));
      live.current.editor()?.insertText(text);
      setQrOpen(false);
      setStatus("QR code added");
    } catch (e) {
      setStatus(`Could not add the QR code: ${messageOf(e)}`);
    }
  };

  const copyQr = async (content: QrContent) => {
    const { setStatus } = live.current;
    try {
      await copyQrImage(content);
      setQrOpen(false);
      setStatus("Copied the QR code image");
    } catch (e) {
      const m = messageOf(e);
      setStatus(copyErrorShown(m) ? m : "Could not copy the image. Add it to the note instead");
    }
  };

  const beautify = async () => {
    const { path, language, editor, setStatus } = live.current;
    const kind = beautifyKind(path, language);
    if (!kind) {
      setStatus("Beautify works on JSON, JSON Lines and XML files.");
      return;
    }
    const handle = editor();
    if (!handle) return;
    try {
      if (await beautifyEditor(handle, kind)) setStatus(`Formatted as ${BEAUTIFY_LABELS[kind]}`);
    } catch (e) {
      setStatus(`Format failed: ${messageOf(e)}`);
    }
  };

  const token = async (text: string) => live.current.setStatus(await insertToken(text, live.current.editor()));

  const bar = input.markdown ? (
    <FormattingToolbar
      onFormat={(format) => void dispatchFormat(live.current.editor(), format, () => picker.current?.click())}
      onUndo={() => live.current.editor()?.undo()}
      onRedo={() => live.current.editor()?.redo()}
      onInsertQr={() => setQrOpen(true)}
      onInsertToken={(t) => void token(t)}
      inTableCell={inTableCell}
      onCellLineBreak={() => {
        const cell = focusedTableCell();
        if (cell) insertCellLineBreak(cell);
      }}
      active={formats}
    />
  ) : (
    <LanguageToolbar
      value={input.language}
      onChange={input.onLanguage}
      canBeautify={beautifyKind(input.path, input.language) !== null}
      onBeautify={() => void beautify()}
      onInsertToken={(t) => void token(t)}
    />
  );

  const extras = (
    <>
      <input
        ref={picker}
        className="mobile-picture-input"
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) void addPicture(file);
        }}
      />
      {qrOpen && <QrDialog onInsert={(c) => void insertQr(c)} onCopy={(c) => void copyQr(c)} onCancel={() => setQrOpen(false)} />}
    </>
  );

  return {
    bar,
    extras,
    onActiveFormats,
  };
}
