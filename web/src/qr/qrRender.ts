// Drawing a code as a PNG with the qrcode library, loaded on first use.

export type QrSize = "small" | "medium" | "large";
export type QrEcc = "L" | "M" | "Q" | "H";

export interface QrRenderOptions {
  size: QrSize;
  ecc: QrEcc;
}

/** The smallest width of the picture for each size, in pixels. */
export const QR_SIZES: Record<QrSize, number> = { small: 160, medium: 240, large: 360 };
const MIN_MODULE_PX = 6;
const QUIET_ZONE = 4;

type QrLib = typeof import("qrcode");
let lib: Promise<QrLib> | null = null;
const qrLib = () => (lib ??= import("qrcode").then((m) => ((m as { default?: QrLib }).default ?? m) as QrLib));

/** The width the picture is drawn at: the preset, or more when the code needs 6 px a module. */
export async function effectiveQrWidth(text: string, options: QrRenderOptions): Promise<number> {
  const preset = QR_SIZES[options.size];
  try {
    const q = await qrLib();
    const modules = q.create(text, { errorCorrectionLevel: options.ecc }).modules.size;
    return Math.max(preset, (modules + 2 * QUIET_ZONE) * MIN_MODULE_PX);
  } catch {
    return preset;
  }
}

export async function renderQrDataUrl(text: string, options: QrRenderOptions): Promise<string> {
  const q = await qrLib();
  const width = await effectiveQrWidth(text, options);
  return q.toDataURL(text, {
    errorCorrectionLevel: options.ecc,
    margin: QUIET_ZONE,
    width,
    type: "image/png",
    color: { dark: "#000000", light: "#ffffff" },
  });
}

export async function renderQrPngBase64(text: string, options: QrRenderOptions): Promise<string> {
  const url = await renderQrDataUrl(text, options);
  const comma = url.indexOf(",");
  if (comma < 0) throw new Error("Could not render the QR code");
  return url.slice(comma + 1);
}

export async function renderQrBlob(text: string, options: QrRenderOptions): Promise<Blob> {
  const base64 = await renderQrPngBase64(text, options);
  const bin = atob(base64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: "image/png" });
}
