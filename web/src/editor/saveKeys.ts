// The keys by which the user asks the owner to act on the document: save,
// save as and find. The owner hears them as window events and works on the
// text it was given, so any text not reported yet is handed over first.

import type { Extension } from "@codemirror/state";
import { keymap, type Command } from "@codemirror/view";
import { fireWindowEvent } from "../platform/events";

export interface SaveKeysConfig {
  /** Hands the owner the text of a change not reported yet. */
  flushText(): void;
}

export function saveKeys({ flushText }: SaveKeysConfig): Extension {
  const fire =
    (run: () => void): Command =>
    () => {
      flushText();
      run();
      return true;
    };
  return keymap.of([
    { key: "Mod-s", run: fire(() => fireWindowEvent("velmor-save", { shift: false })), preventDefault: true },
    { key: "Mod-Shift-s", run: fire(() => fireWindowEvent("velmor-save", { shift: true })), preventDefault: true },
    { key: "Mod-f", run: fire(() => fireWindowEvent("velmor-find", null)), preventDefault: true },
  ]);
}
