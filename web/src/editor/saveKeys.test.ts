import { EditorState } from "@codemirror/state";
import { EditorView, runScopeHandlers } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { saveKeys } from "./saveKeys";

let view: EditorView | null = null;

afterEach(() => {
  view?.destroy();
  view = null;
});

function keydown(key: string, mods: { ctrl?: boolean; shift?: boolean }): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, bubbles: true, cancelable: true });
  Object.defineProperty(event, "keyCode", { value: key.toUpperCase().charCodeAt(0) });
  return event;
}

describe("saveKeys", () => {
  it.each([
    ["Ctrl-S saves", "s", { ctrl: true }, ["flush", "velmor-save:false"]],
    ["Ctrl-Shift-S saves as", "S", { ctrl: true, shift: true }, ["flush", "velmor-save:true"]],
    ["Ctrl-F finds", "f", { ctrl: true }, ["flush", "velmor-find:null"]],
    ["a plain S is typing", "s", {}, []],
    ["Ctrl-D is not theirs", "d", { ctrl: true }, []],
  ])("%s", (_label, key, mods, expected) => {
    const seen: string[] = [];
    view = new EditorView({ state: EditorState.create({ extensions: saveKeys({ flushText: () => seen.push("flush") }) }), parent: document.body });
    const listeners = (["velmor-save", "velmor-find"] as const).map((name) => {
      const listener = (e: Event) => seen.push(`${name}:${JSON.stringify((e as CustomEvent).detail?.shift ?? null)}`);
      window.addEventListener(name, listener);
      return () => window.removeEventListener(name, listener);
    });
    const handled = runScopeHandlers(view, keydown(key, mods), "editor");
    listeners.forEach((remove) => remove());
    // The text is handed over before the owner hears the key.
    expect(seen).toEqual(expected);
    expect(handled).toBe(expected.length > 0);
  });
});
