import { readImage } from "../platform/clipboard";

// Quick Capture: text links, the separator, the clipboard, the shortcuts.

/** A text capture link ("velmor://new?content=…", "velmor:append?text=…"), or null. */
export function parseCaptureUrl(text: string): { mode: "new" | "append"; text: string } | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "velmor:") return null;
  const target = (url.host || url.pathname.replace(/^\/+/, "")).toLowerCase();
  const mode = target === "" || target === "new" ? "new" : target === "append" ? "append" : null;
  if (!mode) return null;
  return { mode, text: url.searchParams.get("content") ?? url.searchParams.get("text") ?? "" };
}

export function separatorText(separator: string): string {
  if (separator === "rule") return "\n\n---\n\n";
  if (separator === "newline") return "\n";
  return "\n\n";
}

/** The clipboard's picture as PNG bytes, or null. */
export async function readClipboardPng(): Promise<Uint8Array | null> {
  try {
    const image = await readImage();
    if (!image) return null;
    const { width, height } = await image.size();
    if (!width || !height) return null;
    const rgba = await image.rgba();
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, width * height * 4), width, height), 0, 0);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

export async function focusMainWindow(): Promise<void> {
  try {
    const { getCurrentWindow } = await import("../platform/window");
    const w = getCurrentWindow();
    await w.unminimize();
    await w.show();
    await w.setFocus();
  } catch {
    // Bringing the window forward is a courtesy.
  }
}

export interface ShortcutRegistration {
  /** The names whose shortcut could not be registered. */
  failed: string[];
  /** The desktop's own reason for the first failure (for example, where it offers no global shortcuts). */
  reason: string | null;
  unregister(): Promise<void>;
}

/** Registers the two Quick Capture shortcuts; a press calls the handler with "new" or "append". */
export async function registerCaptureShortcuts(
  shortcuts: { new: string; append: string },
  handler: (name: "new" | "append") => void,
): Promise<ShortcutRegistration> {
  let service: typeof import("../platform/globalShortcut");
  try {
    service = await import("../platform/globalShortcut");
  } catch {
    return { failed: [], reason: null, unregister: async () => undefined };
  }
  const failed: string[] = [];
  const done: string[] = [];
  let reason: string | null = null;
  for (const name of ["new", "append"] as const) {
    const shortcut = shortcuts[name];
    if (!shortcut) continue;
    try {
      if (await service.isRegistered(shortcut)) await service.unregister(shortcut);
    } catch {
      // Not ours, or not known: registering tells.
    }
    try {
      await service.register(shortcut, (e) => {
        if (e.state !== "Released") handler(name);
      });
      done.push(shortcut);
    } catch (e) {
      failed.push(name);
      reason ??= e instanceof Error ? e.message : String(e);
    }
  }
  return {
    failed,
    reason,
    unregister: async () => {
      for (const s of done) await service.unregister(s).catch(() => undefined);
    },
  };
}

/** The status after registering: the desktop's own reason when it offers no shortcuts at all. */
export function captureHotkeyStatus(registration: Pick<ShortcutRegistration, "failed" | "reason">): string | null {
  if (!registration.failed.length) return null;
  if (registration.reason && /not available/i.test(registration.reason)) return registration.reason;
  return `Capture hotkey already in use: ${registration.failed.join(", ")}`;
}
