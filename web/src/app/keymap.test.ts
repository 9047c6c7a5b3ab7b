import { describe, expect, it } from "vitest";
import { insideEditor, insideTableCell, mapKey, type KeyContext, type KeyPress } from "./keymap";

const base: KeyContext = {
  diagramViewerOpen: false,
  floatingOutlineOpen: false,
  focusMode: false,
  tabCount: 3,
  planShown: false,
  inEditor: false,
  inTableCell: false,
};

/** "ctrl+shift+KeyS" style: modifiers, then the key; a code is made for letters and digits. */
function press(combo: string, key?: string): KeyPress {
  const parts = combo.split("+");
  const last = parts.pop()!;
  const mods = new Set(parts);
  const k = key ?? last;
  const code = /^[a-z]$/i.test(last) ? `Key${last.toUpperCase()}` : /^\d$/.test(last) ? `Digit${last}` : last;
  return { key: k, code, ctrlKey: mods.has("ctrl"), metaKey: mods.has("meta"), shiftKey: mods.has("shift"), altKey: mods.has("alt") };
}

describe("mapKey", () => {
  const rows: [string, KeyPress, Partial<KeyContext>, string | null | "swallowed"][] = [
    ["F11", press("F11"), {}, "toggleFullscreen"],
    ["F11 while the picture viewer is open", press("F11"), { diagramViewerOpen: true }, null],
    ["Ctrl+S while the picture viewer is open", press("ctrl+s"), { diagramViewerOpen: true }, null],
    ["Escape with a floating outline, in focus mode", press("Escape"), { floatingOutlineOpen: true, focusMode: true }, "closeFloatingOutline"],
    ["Escape in focus mode", press("Escape"), { focusMode: true }, "leaveFocusMode"],
    ["Escape otherwise", press("Escape"), {}, null],
    ["Ctrl+Shift+I", press("ctrl+shift+i", "I"), {}, "toggleOutline"],
    ["Meta+Shift+I", press("meta+shift+i", "I"), {}, "toggleOutline"],
    ["Ctrl+Shift+E", press("ctrl+shift+e", "E"), {}, "toggleSidebar"],
    ["Ctrl+Shift+F", press("ctrl+shift+f", "F"), {}, "toggleFocusMode"],
    ["Ctrl+Shift+G", press("ctrl+shift+g", "G"), {}, "generateToken"],
    ["Alt+Shift+F", press("alt+shift+f", "F"), {}, "beautify"],
    ["Ctrl+Alt+Shift+F is focus mode, not beautify", press("ctrl+alt+shift+f", "F"), {}, "toggleFocusMode"],
    ["plain letter", press("s"), {}, null],
    ["Ctrl+F", press("ctrl+f"), {}, "openSearch"],
    ["Ctrl+T", press("ctrl+t"), {}, "newMarkdown"],
    ["Meta+T", press("meta+t"), {}, "newMarkdown"],
    ["Ctrl+W", press("ctrl+w"), {}, "closeActiveTab"],
    ["Ctrl+S", press("ctrl+s"), {}, "save"],
    ["Ctrl+Shift+S", press("ctrl+shift+s", "S"), {}, "saveAs"],
    ["Ctrl+O", press("ctrl+o"), {}, "open"],
    ["Ctrl+R", press("ctrl+r"), {}, "recentFiles"],
    ["Ctrl+B outside a table cell is the editor's", press("ctrl+b"), {}, null],
    ["Ctrl+B in a table cell", press("ctrl+b"), { inTableCell: true }, "tableCellBold"],
    ["Ctrl+I in a table cell", press("ctrl+i"), { inTableCell: true }, "tableCellItalic"],
    ["Ctrl+Tab", press("ctrl+Tab"), {}, "nextTab"],
    ["Ctrl+Shift+Tab", press("ctrl+shift+Tab"), {}, "previousTab"],
    ["Ctrl+Tab with one tab", press("ctrl+Tab"), { tabCount: 1 }, "swallowed"],
    ["Ctrl+Z in a plan shown as a plan, focus in its table", press("ctrl+z"), { planShown: true, inEditor: true }, "planUndo"],
    ["Ctrl+Y in a plan", press("ctrl+y"), { planShown: true }, "planRedo"],
    ["Ctrl+Shift+Z in a plan", press("ctrl+shift+z", "Z"), { planShown: true }, "planRedo"],
    ["Ctrl+Z in an editor is the editor's", press("ctrl+z"), { inEditor: true }, null],
    ["Ctrl+Z outside any editor", press("ctrl+z"), {}, "editorUndo"],
    ["Ctrl+Y outside any editor", press("ctrl+y"), {}, "editorRedo"],
    ["a layout whose S key types another letter", { ...press("ctrl+s"), key: "ы" }, {}, "save"],
    ["Ctrl+Shift+S with the upper-case letter only in key", { ...press("ctrl+shift+s"), key: "S", code: "" }, {}, "saveAs"],
  ];

  it.each(rows)("%s", (_name, keyPress, ctx, expected) => {
    const decision = mapKey(keyPress, { ...base, ...ctx });
    if (expected === null) expect(decision).toBeNull();
    else if (expected === "swallowed") expect(decision).toEqual({ action: null, stop: false });
    else expect(decision?.action).toBe(expected);
  });

  it("only a save is also kept from the editors, so one press saves once", () => {
    expect(mapKey(press("ctrl+s"), base)?.stop).toBe(true);
    expect(mapKey(press("ctrl+shift+s", "S"), base)?.stop).toBe(true);
    expect(mapKey(press("ctrl+t"), base)?.stop).toBe(false);
  });
});

describe("where the key was pressed", () => {
  it("tells editors and table cells from the rest of the page", () => {
    document.body.innerHTML = `
      <div class="editor-surface"><div class="cm-editor"><div class="cm-md-tablecell"><span id="cell"></span></div><p id="text"></p></div></div>
      <button id="outside"></button>`;
    const at = (id: string) => document.getElementById(id);
    expect([insideEditor(at("cell")), insideTableCell(at("cell"))]).toEqual([true, true]);
    expect([insideEditor(at("text")), insideTableCell(at("text"))]).toEqual([true, false]);
    expect([insideEditor(at("outside")), insideTableCell(at("outside"))]).toEqual([false, false]);
    expect(insideEditor(null)).toBe(false);
  });
});
