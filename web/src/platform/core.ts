// The page's road to the core. The desktop shell puts its IPC object on the
// window before any page script runs; in a plain browser it is absent and
// callers take their browser fallbacks.

export type UnlistenFn = () => void;

export interface CoreEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface VelmorIpc {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: CoreEvent<unknown>) => void): number;
  unlisten(event: string, id: number): void;
  convertFileSrc(path: string): string;
  /** Test stand-ins may leave it out. */
  readFile?(path: string): Promise<Uint8Array>;
}

declare global {
  interface Window {
    __VELMOR_IPC__?: VelmorIpc;
  }
}

function ipc(): VelmorIpc {
  const obj = typeof window !== "undefined" ? window.__VELMOR_IPC__ : undefined;
  if (!obj) throw "The desktop shell is not available";
  return obj;
}

/**
 * True inside the desktop shell: the framework's IPC object is present. Kept
 * synchronous and free of imports, so a lazily loaded chunk can ask it
 * without pulling anything else in.
 */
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

/**
 * Calls a core command. `args` is one object of camelCase keys, or a byte
 * array that travels as the raw request body. Rejects with the core's message
 * (a plain string).
 */
export function invoke<T>(cmd: string, args?: Record<string, unknown> | Uint8Array): Promise<T> {
  try {
    return ipc().invoke(cmd, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** A URL under which the web view can load the local file at `path`. */
export function convertFileSrc(path: string): string {
  return ipc().convertFileSrc(path);
}

/** The whole of a local file, as its bytes; rejects with the reason as text. */
export function readFileBytes(path: string): Promise<Uint8Array> {
  const api = ipc();
  return api.readFile ? api.readFile(path) : Promise.reject(`This window cannot read ${path}`);
}

/** Listens to a core event; resolves to the function that stops listening. */
export async function listen<T>(event: string, handler: (e: CoreEvent<T>) => void): Promise<UnlistenFn> {
  const api = ipc();
  const id = api.listen(event, handler as (e: CoreEvent<unknown>) => void);
  return () => api.unlisten(event, id);
}
