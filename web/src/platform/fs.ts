// The file service: whole text files, only at a path the user has just
// chosen in one of the program's file dialogs (any other path is refused by
// the core). Notes themselves are read and saved through the core's own
// commands.

import { invoke } from "./core";

export function readTextFile(path: string): Promise<string> {
  return invoke<string>("plugin:fs|read_text_file", { path });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  await invoke("plugin:fs|write_text_file", { path, contents });
}
