// Opening things outside the program.

import { isDesktopRuntime } from "../app/runtime";

/** Web and mail links (or a file path) open in the system's default application. */
export async function openExternal(url: string): Promise<void> {
  if (!isDesktopRuntime()) {
    window.open(url, "_blank", "noopener");
    return;
  }
  const { call } = await import("../platform/commands");
  await call("open_external", { url });
}
