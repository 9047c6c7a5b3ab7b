import { useEffect, useRef, useState, type ReactNode } from "react";
import { call } from "../platform/commands";
import { folderOf } from "../base/paths";
import { QrDialog } from "./lazy";
import { qrAlt, qrPayload, qrSlug, type QrContent } from "./qrContent";
import { loadQrPrefs } from "./qrPrefs";
import { renderQrBlob, renderQrPngBase64 } from "./qrRender";

/** The document a code goes into: the open knowledge-base entry while it shows, else the active tab. */
export interface QrTarget {
  /** Its path; null while it was never saved. */
  path: string | null;
  /** Puts text at the cursor of its editor. */
  insertAtCursor(text: string): void;
}

export interface UseQrOptions {
  target(): QrTarget | null;
  setStatus(text: string): void;
}

/**
 * The Markdown that puts a code into a document: a PNG in its assets folder,
 * or a data address while it has no file (its first save moves it there).
 */
export async function qrInsertion(content: QrContent, path: string | null): Promise<{ text: string; status: string }> {
  const prefs = loadQrPrefs();
  const base64 = await renderQrPngBase64(qrPayload(content), { size: prefs.size, ecc: prefs.ecc });
  const alt = qrAlt(content).replace(/[[\]]/g, "");
  if (!path) return { text: `![${alt}](data:image/png;base64,${base64})`, status: "QR code added. It moves to ./assets when you save" };
  const name = await call("save_image_bytes", { destDir: `${folderOf(path)}/assets`, stem: qrSlug(content), ext: "png", dataBase64: base64 });
  return { text: `![${alt}](assets/${name})`, status: "Inserted QR code into ./assets" };
}

/** Puts the code's PNG on the clipboard. */
export async function copyQrImage(content: QrContent): Promise<void> {
  const prefs = loadQrPrefs();
  const blob = await renderQrBlob(qrPayload(content), { size: prefs.size, ecc: prefs.ecc });
  await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
}

/** Whether a failed copy's own message is worth showing (the content was wrong, not the clipboard). */
export const copyErrorShown = (message: string) => /PromptPay|encode/.test(message);

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : "");

/**
 * The QR dialog as the root carries it out: insert into the active note (a
 * PNG in its assets folder, or a data address while the note has no file)
 * or copy to the clipboard. `openQr` is for the toolbar's QR command.
 */
export function useQr({ target, setStatus }: UseQrOptions) {
  const [open, setOpen] = useState(false);
  const live = useRef({ target, setStatus });
  live.current = { target, setStatus };

  useEffect(() => {
    if (!navigator.webdriver) return;
    const w = window as { __velmorOpenQr?: () => void };
    w.__velmorOpenQr = () => setOpen(true);
    return () => void delete w.__velmorOpenQr;
  }, []);

  const insert = async (content: QrContent) => {
    const { target, setStatus: say } = live.current;
    try {
      const doc = target();
      if (!doc) throw new Error("Could not create the QR code");
      const { text, status } = await qrInsertion(content, doc.path);
      doc.insertAtCursor(text);
      say(status);
      setOpen(false);
    } catch (e) {
      say(messageOf(e) || "Could not create the QR code");
    }
  };

  const copy = async (content: QrContent) => {
    const { setStatus: say } = live.current;
    try {
      await copyQrImage(content);
      setOpen(false);
      say("Copied the QR code image");
    } catch (e) {
      const m = messageOf(e);
      say(copyErrorShown(m) ? m : "Could not copy the image. Insert it into the note instead");
    }
  };

  const dialog: ReactNode = open ? (
    <QrDialog onInsert={(c) => void insert(c)} onCopy={(c) => void copy(c)} onCancel={() => setOpen(false)} />
  ) : null;

  return { dialog, openQr: () => setOpen(true) };
}
