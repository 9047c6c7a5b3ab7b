// The typed catalogue of events that cross feature areas: the core's events
// (pushed by the shell) and the window events the page fires to itself.

/** Counts of one sync run, as the core reports them in "sync:done". */
export type SyncReport = Record<string, unknown>;

/** Why a sync run stopped before deleting many files. */
export interface DeleteGuard {
  deleteLocal: number;
  localTotal: number;
  deleteRemote: number;
  remoteTotal: number;
}

export interface CoreEventPayloads {
  /** A file path the operating system asked the program to open. */
  "open-file-request": string;
  /** A whole "velmor://" capture URL. */
  "capture-url": string;
  "sync:started": { module: string };
  "sync:done": { module: string; report: SyncReport };
  "sync:error": { module: string; message: string; guard?: DeleteGuard };
  "pdf-export-done": { ok: boolean; error?: string };
  "google-connected": null;
  "google-connect-error": string;
}

export type CoreEventName = keyof CoreEventPayloads;

export interface WindowEventDetails {
  "velmor-save": { shift: boolean };
  "velmor-find": null;
  "velmor-zoom": { percent: number };
  "velmor-open-link": { url: string; documentPath: string | null; editDiagram?: true };
  "velmor-image-changed": { path: string };
  "velmor-diagram-edit": { path: string };
  "velmor-diagram-save": { path: string };
  /** Files the program wrote, renamed or removed (a save, the tree, a sync run): the tree and the knowledge-base list follow. */
  "velmor-files-changed": { paths: string[] };
  "velmor:sync-mock": unknown;
}

export type WindowEventName = keyof WindowEventDetails;

declare global {
  interface WindowEventMap {
    "velmor-save": CustomEvent<WindowEventDetails["velmor-save"]>;
    "velmor-find": CustomEvent<WindowEventDetails["velmor-find"]>;
    "velmor-zoom": CustomEvent<WindowEventDetails["velmor-zoom"]>;
    "velmor-open-link": CustomEvent<WindowEventDetails["velmor-open-link"]>;
    "velmor-image-changed": CustomEvent<WindowEventDetails["velmor-image-changed"]>;
    "velmor-diagram-edit": CustomEvent<WindowEventDetails["velmor-diagram-edit"]>;
    "velmor-diagram-save": CustomEvent<WindowEventDetails["velmor-diagram-save"]>;
    "velmor-files-changed": CustomEvent<WindowEventDetails["velmor-files-changed"]>;
    "velmor:sync-mock": CustomEvent<WindowEventDetails["velmor:sync-mock"]>;
  }
}

/** Fires one of the page's own window events with its typed detail. */
export function fireWindowEvent<K extends WindowEventName>(name: K, detail: WindowEventDetails[K]): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Tells the areas that show files (the tree, the knowledge-base list) that these changed on disk. */
export function announceFilesChanged(paths: readonly string[]): void {
  fireWindowEvent("velmor-files-changed", { paths: [...paths] });
}
