import { describe, expect, it } from "vitest";
import { keptFromWindow, planKeyCommand } from "./planKeys";

const press = (key: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
});

describe("planKeyCommand", () => {
  // [name, key, tasks shown, in a text field, command, kept from the window]
  it.each([
    ["Ctrl+Z undoes, also in a field", press("z", { ctrl: true }), true, true, "undo", true],
    ["Command+Z undoes", press("z", { meta: true }), true, false, "undo", true],
    ["Ctrl+Shift+Z redoes (the key reads as a capital)", press("Z", { ctrl: true, shift: true }), true, false, "redo", true],
    ["Ctrl+Y redoes in the Resources view", press("y", { ctrl: true }), false, false, "redo", true],
    ["Ctrl+S saves", press("s", { ctrl: true }), false, true, "save", true],
    ["Ctrl+Shift+S saves as", press("S", { ctrl: true, shift: true }), true, false, "saveAs", true],
    ["Ctrl+Alt+Z is someone else's", press("z", { ctrl: true, alt: true }), true, false, null, false],
    ["Ctrl+C copies the selected rows", press("c", { ctrl: true }), true, false, "copy", false],
    ["Ctrl+V pastes rows", press("v", { ctrl: true }), true, false, "paste", false],
    ["Delete deletes the selected rows", press("Delete"), true, false, "delete", false],
    ["Ctrl+C in a field copies its text", press("c", { ctrl: true }), true, true, null, false],
    ["Delete in a field deletes its text", press("Delete"), true, true, null, false],
    ["Delete in the Resources view does nothing", press("Delete"), false, false, null, false],
    ["a plain letter is typing", press("c"), true, false, null, false],
  ] as const)("%s", (_name, key, tasksShown, inField, command, kept) => {
    const got = planKeyCommand(key, tasksShown, inField);
    expect(got).toBe(command);
    expect(got !== null && keptFromWindow(got)).toBe(kept);
  });
});
