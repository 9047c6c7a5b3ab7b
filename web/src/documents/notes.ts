// Reading and saving notes through the core. Every save is crash-safe; a
// save also names the text the editor last saw on disk, so that a change
// someone else made in between (a sync, another program) is kept as a
// conflict copy beside the note instead of being overwritten.

import { call } from "../platform/commands";

/**
 * The note's text. Rejects with the core's message: a missing file, a
 * folder, a binary file or text that is not UTF-8.
 */
export function readNote(path: string): Promise<string> {
  return call("read_text_file", { path });
}

export interface SaveGuard {
  /** The text the editor last read from or wrote to the file ("" for a note that is new). */
  expect: string;
  /** The name this computer goes by in a conflict copy's name; the core names it when left out or blank. */
  device?: string;
}

export interface SaveOutcome {
  /**
   * The bare file name of the copy that now holds what was on disk, when it
   * was neither `expect` nor the new text; null when nothing needed keeping.
   */
  conflictCopy: string | null;
}

/**
 * Stores `content` at `path`, creating missing folders. Rejects with the
 * core's message; when the conflict copy cannot be written the note is left
 * as it was.
 */
export async function writeNote(path: string, content: string, guard: SaveGuard): Promise<SaveOutcome> {
  const { expect, device } = guard;
  const conflictCopy = await call("write_text_file", {
    path,
    content,
    expect,
    ...(device === undefined ? {} : { device }),
  });
  return { conflictCopy };
}
