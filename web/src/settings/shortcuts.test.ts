import { describe, expect, it } from "vitest";
import { formatShortcut, shortcutFromKeyEvent } from "./shortcuts";

const ev = (key: string, mods: string = "") => ({
  key,
  ctrlKey: mods.includes("c"),
  metaKey: mods.includes("m"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
});

describe("shortcutFromKeyEvent", () => {
  it.each([
    ["Shift+A", ev("A", "s"), "Shift+A"],
    ["a lower-case letter is written in capitals", ev("n", "ca"), "Control+Alt+N"],
    ["modifiers in a fixed order", ev("k", "smac"), "Control+Super+Alt+Shift+K"],
    ["Command+Shift+K", ev("K", "ms"), "Super+Shift+K"],
    ["arrows by short names", ev("ArrowUp", "c"), "Control+Up"],
    ["ArrowLeft", ev("ArrowLeft", "a"), "Alt+Left"],
    ["the space bar", ev(" ", "c"), "Control+Space"],
    ["named keys keep their names", ev("Backspace", "c"), "Control+Backspace"],
    ["function keys", ev("F5", "s"), "Shift+F5"],
    ["a digit", ev("1", "ca"), "Control+Alt+1"],
  ])("%s", (_, event, expected) => {
    expect(shortcutFromKeyEvent(event)).toBe(expected);
  });

  it.each([
    ["a letter alone", ev("A")],
    ["a named key alone", ev("F5")],
    ["Escape alone", ev("Escape")],
    ["the Shift key itself", ev("Shift", "s")],
    ["the Control key itself", ev("Control", "c")],
    ["the Meta key itself", ev("Meta", "m")],
    ["the Alt key itself", ev("Alt", "a")],
    ["the OS key", ev("OS", "c")],
  ])("%s gives nothing", (_, event) => {
    expect(shortcutFromKeyEvent(event)).toBeNull();
  });
});

describe("formatShortcut", () => {
  it.each([
    ["CommandOrControl+Alt+N", false, "Ctrl + Alt + N"],
    ["CommandOrControl+Alt+N", true, "Cmd + Alt + N"],
    ["Control+Shift+Up", false, "Ctrl + Shift + Up"],
    ["Control+Shift+Up", true, "Ctrl + Shift + Up"],
    ["Super+Shift+K", false, "Win + Shift + K"],
    ["Super+Shift+K", true, "Cmd + Shift + K"],
    ["F9", false, "F9"],
  ])("%s (Mac %s) reads %s", (shortcut, mac, label) => {
    expect(formatShortcut(shortcut, mac)).toBe(label);
  });
});
