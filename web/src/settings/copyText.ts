import { isDesktopRuntime } from "../platform/core";

/** Puts text on the system clipboard; rejects when the clipboard refuses it. */
export async function copyText(text: string): Promise<void> {
  if (isDesktopRuntime()) {
    const { writeText } = await import("../platform/clipboard");
    await writeText(text);
    return;
  }
  await navigator.clipboard.writeText(text);
}
