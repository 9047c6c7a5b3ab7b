import { afterEach, describe, expect, it, vi } from "vitest";
import { ActionRegistry, WINDOW_SCOPE, chordMatches, parseChord, type Action } from "./actions";

interface Press {
  key: string;
  code?: string;
  ctrl?: boolean;
  meta?: boolean;
  shift?: boolean;
  alt?: boolean;
}

const keydown = (p: Press) =>
  new KeyboardEvent("keydown", {
    key: p.key,
    code: p.code ?? (/^[a-z]$/i.test(p.key) ? `Key${p.key.toUpperCase()}` : ""),
    ctrlKey: !!p.ctrl,
    metaKey: !!p.meta,
    shiftKey: !!p.shift,
    altKey: !!p.alt,
    bubbles: true,
    cancelable: true,
  });

describe("chords", () => {
  it.each([
    ["Mod-s", { key: "s", ctrl: true }, true],
    ["Mod-s", { key: "s", meta: true }, true],
    ["Mod-s", { key: "s" }, false],
    ["Mod-s", { key: "S", ctrl: true, shift: true }, false],
    ["Mod-Shift-s", { key: "S", ctrl: true, shift: true }, true],
    ["Mod-s", { key: "ы", code: "KeyS", ctrl: true }, true],
    ["Mod-Shift-i", { key: "I", ctrl: true, shift: true, alt: true }, false],
    ["Alt-Shift-f", { key: "Ï", code: "KeyF", alt: true, shift: true }, true],
    ["Alt-Shift-f", { key: "F", ctrl: true, alt: true, shift: true }, false],
    ["Mod-Tab", { key: "Tab", ctrl: true }, true],
    ["Mod-Shift-Tab", { key: "Tab", ctrl: true, shift: true }, true],
    ["Mod-Tab", { key: "Tab", ctrl: true, shift: true }, false],
    ["F11", { key: "F11" }, true],
    ["Escape", { key: "Escape" }, true],
    ["Escape", { key: "Escape", ctrl: true }, false],
    ["+", { key: "+", shift: true }, true],
    ["-", { key: "-" }, true],
    ["0", { key: "0" }, true],
    ["0", { key: "à", code: "Digit0" }, true],
    ["ArrowLeft", { key: "ArrowLeft" }, true],
  ] as const)("%s against %o: %s", (chord, press, expected) => {
    expect(chordMatches(parseChord(chord), keydown(press))).toBe(expected);
  });

  it("refuses a modifier it does not know", () => {
    expect(() => parseChord("Ctrl-s")).toThrow(/Unknown modifier Ctrl/);
  });
});

describe("the registry", () => {
  let detach: (() => void) | null = null;
  afterEach(() => {
    detach?.();
    detach = null;
  });

  function setup() {
    const refused = vi.fn();
    const registry = new ActionRegistry(refused);
    detach = registry.attach(window);
    return { registry, refused };
  }

  const action = (id: string, keys: string[], when?: () => boolean) => ({ id, keys, when, run: vi.fn<(e: KeyboardEvent | null) => void>() }) satisfies Action;

  it("runs the one live action a key asks for, and keeps the key from everything after it", () => {
    const { registry } = setup();
    const save = action("file.save", ["Mod-s"]);
    registry.add(WINDOW_SCOPE, [save]);
    const later = vi.fn();
    document.body.addEventListener("keydown", later);
    const event = keydown({ key: "s", ctrl: true });
    document.body.dispatchEvent(event);
    document.body.removeEventListener("keydown", later);
    expect(save.run).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
    expect(later).not.toHaveBeenCalled();
  });

  it("picks the action whose condition holds, and refuses a key two live actions claim", () => {
    const { registry, refused } = setup();
    let plan = false;
    const undoPlan = action("plan.undo", ["Mod-z"], () => plan);
    const undoEditor = action("editor.undo", ["Mod-z"], () => true);
    registry.add(WINDOW_SCOPE, [undoPlan, undoEditor]);
    window.dispatchEvent(keydown({ key: "z", ctrl: true }));
    expect([undoPlan.run.mock.calls.length, undoEditor.run.mock.calls.length]).toEqual([0, 1]);
    expect(registry.conflicts()).toEqual([]);
    plan = true;
    const event = keydown({ key: "z", ctrl: true });
    window.dispatchEvent(event);
    expect([undoPlan.run.mock.calls.length, undoEditor.run.mock.calls.length]).toEqual([0, 1]);
    expect(event.defaultPrevented).toBe(true);
    expect(refused).toHaveBeenCalledWith("z", WINDOW_SCOPE, ["plan.undo", "editor.undo"]);
    expect(registry.conflicts()).toEqual(["window: Mod-z -> plan.undo, editor.undo"]);
  });

  it("leaves a key no action asks for to the page", () => {
    const { registry } = setup();
    registry.add(WINDOW_SCOPE, [action("file.save", ["Mod-s"])]);
    const event = keydown({ key: "b", ctrl: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });

  it("counts a condition that throws as false", () => {
    const { registry } = setup();
    const broken = action("broken", ["F11"], () => {
      throw new Error("gone");
    });
    registry.add(WINDOW_SCOPE, [broken]);
    window.dispatchEvent(keydown({ key: "F11" }));
    expect(broken.run).not.toHaveBeenCalled();
  });

  it("gives the keys to the newest claim alone, and back when it lets go", () => {
    const { registry } = setup();
    const closeTab = action("tabs.close", ["Mod-w"]);
    const closeDialog = action("modal.close", ["Escape"]);
    registry.add(WINDOW_SCOPE, [closeTab]);
    registry.add("dialog", [closeDialog]);
    const release = registry.claim("dialog");
    expect(registry.activeScope()).toBe("dialog");
    const underDialog = keydown({ key: "w", ctrl: true });
    window.dispatchEvent(underDialog);
    window.dispatchEvent(keydown({ key: "Escape" }));
    expect(closeTab.run).not.toHaveBeenCalled();
    expect(underDialog.defaultPrevented).toBe(false);
    expect(closeDialog.run).toHaveBeenCalledTimes(1);
    release();
    window.dispatchEvent(keydown({ key: "w", ctrl: true }));
    expect(closeTab.run).toHaveBeenCalledTimes(1);
  });

  it("a swallowing claim keeps every key from the page, used or not", () => {
    const { registry } = setup();
    registry.add("viewer", [action("viewer.zoomIn", ["+"])]);
    registry.claim("viewer", { swallow: true });
    const typed = keydown({ key: "0" });
    window.dispatchEvent(typed);
    expect(typed.defaultPrevented).toBe(true);
  });

  it("a taking claim sees the keys its actions leave, before the page", () => {
    const { registry } = setup();
    const taken: string[] = [];
    registry.add(WINDOW_SCOPE, [action("file.save", ["Mod-s"])]);
    registry.claim("recorder", { take: (e) => (taken.push(e.key), e.key !== "Tab") });
    const save = keydown({ key: "s", ctrl: true });
    const tab = keydown({ key: "Tab" });
    window.dispatchEvent(save);
    window.dispatchEvent(tab);
    expect(taken).toEqual(["s", "Tab"]);
    expect([save.defaultPrevented, tab.defaultPrevented]).toEqual([true, false]);
  });

  it("a claim that lets keys through keeps its own and hands the rest to the scope under it", () => {
    const { registry } = setup();
    const save = action("file.save", ["Mod-s"]);
    const closeMenu = action("menu.close", ["Escape"]);
    const closeDialog = action("modal.close", ["Escape"]);
    registry.add(WINDOW_SCOPE, [save]);
    registry.add("menu", [closeMenu]);
    registry.add("dialog", [closeDialog]);
    const calls = () => [save, closeMenu, closeDialog].map((a) => a.run.mock.calls.length);
    const press = (p: Press) => window.dispatchEvent(keydown(p));

    const releaseMenu = registry.claim("menu", { through: true });
    press({ key: "s", ctrl: true });
    press({ key: "Escape" });
    expect(calls()).toEqual([1, 1, 0]);
    releaseMenu();

    // Over a dialog, what the menu leaves stops at the dialog, as the dialog alone would.
    registry.claim("dialog");
    registry.claim("menu", { through: true });
    const held = keydown({ key: "s", ctrl: true });
    window.dispatchEvent(held);
    press({ key: "Escape" });
    expect(calls()).toEqual([1, 2, 0]);
    expect(held.defaultPrevented).toBe(false);
  });

  it("runs by id in the active scope first, then the window's; taking actions away takes exactly those", () => {
    const { registry } = setup();
    const windowOutline = action("outline.toggle", []);
    const remove = registry.add(WINDOW_SCOPE, [windowOutline]);
    const again = action("outline.toggle", []);
    registry.add(WINDOW_SCOPE, [again]);
    remove();
    expect(registry.run("outline.toggle")).toBe(true);
    expect([windowOutline.run.mock.calls.length, again.run.mock.calls.length]).toEqual([0, 1]);
    expect(registry.run("nothing.here")).toBe(false);
    expect(registry.list()).toEqual([{ scope: WINDOW_SCOPE, id: "outline.toggle", keys: [] }]);
  });

  it("attached twice to the window, runs a key once; listens until the last detach", () => {
    const { registry } = setup();
    const save = action("file.save", ["Mod-s"]);
    registry.add(WINDOW_SCOPE, [save]);
    const second = registry.attach(window);
    window.dispatchEvent(keydown({ key: "s", ctrl: true }));
    second();
    second();
    window.dispatchEvent(keydown({ key: "s", ctrl: true }));
    expect(save.run).toHaveBeenCalledTimes(2);
    detach?.();
    detach = null;
    window.dispatchEvent(keydown({ key: "s", ctrl: true }));
    expect(save.run).toHaveBeenCalledTimes(2);
  });

  it("does nothing with a key another listener already took", () => {
    const { registry } = setup();
    const save = action("file.save", ["Mod-s"]);
    registry.add(WINDOW_SCOPE, [save]);
    const event = keydown({ key: "s", ctrl: true });
    event.preventDefault();
    window.dispatchEvent(event);
    expect(save.run).not.toHaveBeenCalled();
  });
});
