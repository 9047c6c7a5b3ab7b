// The QR dialog's remembered choices.

import { readSetting, writeSetting } from "../prefs/settingKeys";
import type { QrEcc, QrSize } from "./qrRender";

export interface QrPrefs {
  size: QrSize;
  ecc: QrEcc;
  tab: "text" | "promptpay";
  promptPayTarget: string;
}

export const DEFAULT_QR_PREFS: QrPrefs = { size: "medium", ecc: "M", tab: "text", promptPayTarget: "" };

/** The stored choices over the defaults; the defaults when nothing usable is stored. */
export function loadQrPrefs(): QrPrefs {
  try {
    return { ...DEFAULT_QR_PREFS, ...(readSetting("qr") as Partial<QrPrefs>) };
  } catch {
    return { ...DEFAULT_QR_PREFS };
  }
}

export function saveQrPrefs(prefs: QrPrefs): void {
  try {
    writeSetting("qr", { ...prefs });
  } catch {
    // A full or refused storage keeps the choices for this time only.
  }
}
