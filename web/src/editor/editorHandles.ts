// The editors on the page by the tab they show (and "kb" for the knowledge
// base's entry editor): the save road asks them for typing not reported yet,
// the toolbars and dialogs act on the active one.

import { createContext, useContext, useSyncExternalStore } from "react";
import type { NoteEditorHandle } from "./NoteEditor";

export class EditorHandles {
  private readonly handles = new Map<string, NoteEditorHandle>();
  private readonly refs = new Map<string, (handle: NoteEditorHandle | null) => void>();
  private readonly listeners = new Set<() => void>();
  private version = 0;

  get(id: string | null | undefined): NoteEditorHandle | null {
    return (id != null && this.handles.get(id)) || null;
  }

  /** A stable ref callback per id, so React does not detach and attach the editor on every render. */
  refFor(id: string): (handle: NoteEditorHandle | null) => void {
    let ref = this.refs.get(id);
    if (!ref) {
      ref = (handle) => this.set(id, handle);
      this.refs.set(id, ref);
    }
    return ref;
  }

  set(id: string, handle: NoteEditorHandle | null): void {
    if (handle) this.handles.set(id, handle);
    else this.handles.delete(id);
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }

  /** Forgets the ref callbacks of closed tabs (their editors went with them). */
  forget(ids: readonly string[]): void {
    for (const id of ids) this.refs.delete(id);
  }

  /** Hands over every editor's typing not reported yet (large notes report it late). */
  flushAll(): void {
    for (const handle of this.handles.values()) handle.getCursorLine();
  }

  /** Hands over one editor's typing not reported yet. */
  flush(id: string): void {
    this.handles.get(id)?.getCursorLine();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;
}

export const EditorsContext = createContext<EditorHandles | null>(null);

export function useEditorHandles(): EditorHandles {
  const editors = useContext(EditorsContext);
  if (!editors) throw new Error("No editor handles above this component");
  return editors;
}

/** The handle of one editor, re-rendering when that editor comes or goes. */
export function useEditorHandle(id: string | null | undefined): NoteEditorHandle | null {
  const editors = useEditorHandles();
  useSyncExternalStore(editors.subscribe, editors.getVersion);
  return editors.get(id);
}
