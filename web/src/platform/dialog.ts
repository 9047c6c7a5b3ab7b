// The system's file dialogs and message box, modal to the main window.

import { invoke } from "./core";

export interface DialogFilter {
  name: string;
  /** Extensions without the dot; "*" for any file. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  /** A folder to start in, or a file whose folder to start in. */
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  /** A proposed file name, alone or with its folder. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
}

/**
 * Asks for files or a folder. Null when the user cancels; a list with
 * `multiple`, else one path.
 */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}

/** Asks where to save. Null when the user cancels. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { ...options });
}

/** Shows a message and resolves when the user has dismissed it. */
export async function message(text: string, options: string | MessageDialogOptions = {}): Promise<void> {
  const o = typeof options === "string" ? { title: options } : options;
  await invoke("plugin:dialog|message", { message: text, ...o });
}
