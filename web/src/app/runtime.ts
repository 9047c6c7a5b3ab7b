// Tests every module that touches the machine makes first. They stay
// synchronous and dependency-free so a lazily loaded chunk can carry them
// without pulling the core's API in with it.

/** True inside the desktop shell: the framework's IPC object is on the window. */
export function isDesktopRuntime(): boolean {
  return typeof window !== "undefined" && "__VELMOR_IPC__" in window;
}

/**
 * True only in a plain browser where "velmor.mobileMock" is "true": the phone
 * layout then answers from sample data. Inside the shell the key is ignored,
 * so a stray development flag can never hide the user's real files.
 */
export function isMobileMock(): boolean {
  if (isDesktopRuntime()) return false;
  try {
    return window.localStorage.getItem("velmor.mobileMock") === "true";
  } catch {
    return false;
  }
}
