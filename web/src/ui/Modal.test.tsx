import { act, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { WINDOW_SCOPE } from "./actions";
import { Modal } from "./Modal";
import { useEscape } from "./useDismiss";
import { mount, mouseDown, press, type Mounted } from "./testing/render";

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
});

describe("Modal", () => {
  it("names itself as a modal dialog, and a heading can name it instead of a label", () => {
    m = mount(
      <>
        <Modal label="Recent files" className="prompt-modal recent-files">
          <p>body</p>
        </Modal>
        <Modal labelledBy="guard-heading" role="alertdialog" className="prompt-modal sync-guard">
          <h2 id="guard-heading">Sync stopped</h2>
        </Modal>
      </>,
    );
    const [first, second] = Array.from(document.querySelectorAll(".prompt-backdrop > [aria-modal]"));
    expect([first.className, first.getAttribute("role"), first.getAttribute("aria-modal"), first.getAttribute("aria-label")]).toEqual([
      "prompt-modal recent-files",
      "dialog",
      "true",
      "Recent files",
    ]);
    expect([second.getAttribute("role"), second.hasAttribute("aria-label"), second.getAttribute("aria-labelledby")]).toEqual(["alertdialog", false, "guard-heading"]);
  });

  const escape = () => press(window, "Escape");
  const backdrop = () => mouseDown(document.querySelector(".prompt-backdrop")!);
  it.each([
    ["Escape", true, {}, escape],
    ["Escape where the backdrop does not close", true, { closeOnBackdrop: false }, escape],
    ["Escape on a question that must be answered", false, { answerable: false }, escape],
    ["a press on the backdrop", true, {}, backdrop],
    ["a press on the backdrop where it does not close", false, { closeOnBackdrop: false }, backdrop],
    ["a press on the backdrop of a question that must be answered", false, { answerable: false }, backdrop],
    ["a press inside the box", false, {}, () => mouseDown(document.querySelector(".inside")!)],
    ["a press on the box itself", false, {}, () => mouseDown(document.querySelector(".prompt-modal")!)],
  ] as const)("%s closes it: %s", (_what, closes, options: { closeOnBackdrop?: boolean; answerable?: boolean }, gesture) => {
    const onClose = vi.fn();
    m = mount(
      <Modal label="Question" onClose={options.answerable === false ? undefined : onClose} closeOnBackdrop={options.closeOnBackdrop}>
        <button type="button" className="inside">
          Inside
        </button>
      </Modal>,
    );
    gesture();
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it("keeps Escape from the page under it, and leaves other keys to the focused field", () => {
    const onClose = vi.fn();
    m = mount(
      <Modal label="Insert image" onClose={onClose}>
        <input aria-label="Alt text" />
      </Modal>,
    );
    const heard = vi.fn();
    window.addEventListener("keydown", heard, true);
    try {
      const field = document.querySelector("input")!;
      const escape = press(field, "Escape");
      const typed = press(field, "a");
      expect(onClose).toHaveBeenCalledTimes(1);
      expect([escape.defaultPrevented, typed.defaultPrevented]).toEqual([true, false]);
      expect(heard.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual(["a"]);
    } finally {
      window.removeEventListener("keydown", heard, true);
    }
  });

  it("holds the window's actions while it is open, and gives them back when it closes", () => {
    m = mount();
    const closeTab = vi.fn();
    m.actions.add(WINDOW_SCOPE, [{ id: "tabs.close", keys: ["Mod-w"], run: closeTab }]);
    m.render(
      <Modal label="About" onClose={vi.fn()}>
        about
      </Modal>,
    );
    const underModal = press(window, "w", { ctrl: true });
    expect(closeTab).not.toHaveBeenCalled();
    expect(underModal.defaultPrevented).toBe(false);
    m.render(null);
    press(window, "w", { ctrl: true });
    expect(closeTab).toHaveBeenCalledTimes(1);
  });

  it("runs its own further keys, and a form box submits without the page navigating", () => {
    const next = vi.fn();
    const submit = vi.fn();
    m = mount(
      <Modal label="Tips" as="form" onSubmit={submit} actions={[{ id: "tips.next", keys: ["ArrowRight"], run: next }]}>
        <input aria-label="Name" />
      </Modal>,
    );
    press(window, "ArrowRight");
    const sent = new Event("submit", { bubbles: true, cancelable: true });
    act(() => void m!.get("form").dispatchEvent(sent));
    expect([next.mock.calls.length, submit.mock.calls.length, sent.defaultPrevented]).toEqual([1, 1, true]);
  });
});

function Menu({ open, onEscape }: { open: boolean; onEscape: () => void }) {
  useEscape(open, onEscape);
  return null;
}

describe("Escape goes to the newest claim", () => {
  it("an open menu takes Escape alone: the window's other keys still run under it", () => {
    const closeMenu = vi.fn();
    const save = vi.fn();
    m = mount();
    m.actions.add(WINDOW_SCOPE, [{ id: "file.save", keys: ["Mod-s"], run: save }]);
    m.render(<Menu open onEscape={closeMenu} />);
    press(window, "s", { ctrl: true });
    press(window, "Escape");
    expect([save.mock.calls.length, closeMenu.mock.calls.length]).toEqual([1, 1]);
  });

  type Tree = (upper: () => void, lower: () => void, open: boolean) => ReactNode;
  it.each<[string, Tree]>([
    [
      "a second modal over a first",
      (upper, lower, open) => (
        <>
          <Modal label="Settings" onClose={lower}>
            settings
          </Modal>
          {open && (
            <Modal label="Question" onClose={upper}>
              question
            </Modal>
          )}
        </>
      ),
    ],
    [
      "an open list inside a modal",
      (upper, lower, open) => (
        <Modal label="Settings" onClose={lower}>
          <Menu open={open} onEscape={upper} />
        </Modal>
      ),
    ],
  ])("%s: the one on top takes it, the one under it once that lets go", (_what, tree) => {
    const upper = vi.fn();
    const lower = vi.fn();
    m = mount(tree(upper, lower, false));
    m.render(tree(upper, lower, true));
    press(window, "Escape");
    expect([upper.mock.calls.length, lower.mock.calls.length]).toEqual([1, 0]);
    m.render(tree(upper, lower, false));
    press(window, "Escape");
    expect([upper.mock.calls.length, lower.mock.calls.length]).toEqual([1, 1]);
  });
});
