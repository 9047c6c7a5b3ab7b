import { isDesktopRuntime } from "../platform/core";
import { writeText } from "../platform/clipboard";

/** Puts text on the system clipboard; rejects when the clipboard refuses it. */
export async function copyText(text: string): Promise<void> {
  if (isDesktopRuntime()) {
    await writeText(text);
    return;
  }
  await navigator.clipboard.writeText(text);
}
