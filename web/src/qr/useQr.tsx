import { useEffect, useRef, useState, type ReactNode } from "react";
import { call } from "../platform/commands";
import { folderOf } from "../base/paths";
import type { Tab } from "../tabs/tab";
import { QrDialog } from "./lazy";
import { qrAlt, qrPayload, qrSlug, type QrContent } from "./qrContent";
import { loadQrPrefs } from "./qrPrefs";
import { renderQrBlob, renderQrPngBase64 } from "./qrRender";

export interface UseQrOptions {
  /** The tab the code goes into, as it is now. */
  activeTab(): Tab | null;
  /** Puts text at the cursor of that tab's editor. */
  insertAtCursor(tabId: string, text: string): void;
  setStatus(text: string): void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : "");

/**
 * The QR dialog as the root carries it out: insert into the active note (a
 * PNG in its assets folder, or a data address while the note has no file)
 * or copy to the clipboard. `openQr` is for the toolbar's QR command.
 */
export function useQr({ activeTab, insertAtCursor, setStatus }: UseQrOptions) {
  const [open, setOpen] = useState(false);
  const live = useRef({ activeTab, insertAtCursor, setStatus });
  live.current = { activeTab, insertAtCursor, setStatus };

  useEffect(() => {
    if (!navigator.webdriver) return;
    const w = window as { __velmorOpenQr?: () => void };
    w.__velmorOpenQr = () => setOpen(true);
    return () => void delete w.__velmorOpenQr;
  }, []);

  const insert = async (content: QrContent) => {
    const { activeTab: tabNow, insertAtCursor: put, setStatus: say } = live.current;
    try {
      const prefs = loadQrPrefs();
      const base64 = await renderQrPngBase64(qrPayload(content), { size: prefs.size, ecc: prefs.ecc });
      const alt = qrAlt(content).replace(/[[\]]/g, "");
      const tab = tabNow();
      if (!tab) throw new Error("Could not create the QR code");
      if (tab.path) {
        const name = await call("save_image_bytes", { destDir: `${folderOf(tab.path)}/assets`, stem: qrSlug(content), ext: "png", dataBase64: base64 });
        put(tab.id, `![${alt}](assets/${name})`);
        say("Inserted QR code into ./assets");
      } else {
        put(tab.id, `![${alt}](data:image/png;base64,${base64})`);
        say("QR code added. It moves to ./assets when you save");
      }
      setOpen(false);
    } catch (e) {
      say(messageOf(e) || "Could not create the QR code");
    }
  };

  const copy = async (content: QrContent) => {
    const { setStatus: say } = live.current;
    try {
      const prefs = loadQrPrefs();
      const blob = await renderQrBlob(qrPayload(content), { size: prefs.size, ecc: prefs.ecc });
      await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
      setOpen(false);
      say("Copied the QR code image");
    } catch (e) {
      const m = messageOf(e);
      say(/PromptPay|encode/.test(m) ? m : "Could not copy the image. Insert it into the note instead");
    }
  };

  const dialog: ReactNode = open ? (
    <QrDialog onInsert={(c) => void insert(c)} onCopy={(c) => void copy(c)} onCancel={() => setOpen(false)} />
  ) : null;

  return { dialog, openQr: () => setOpen(true) };
}
