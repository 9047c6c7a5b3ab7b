import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, mouseDown, press, typeInto, until, type Mounted } from "../ui/testing/render";
import { PromptHost } from "./PromptHost";
import { chooseItems, confirmAsk, promptText } from "./promptHost";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  vi.restoreAllMocks();
});

/** Starts a request inside act so the host shows it; the answer is read later. */
function ask<T>(request: () => Promise<T>): { answer: T | "pending" } {
  const box: { answer: T | "pending" } = { answer: "pending" };
  act(() => {
    void request().then((a) => (box.answer = a));
  });
  return box;
}

const field = () => m!.get<HTMLInputElement>("#velmor-prompt-input");
const confirmButton = () => m!.get<HTMLButtonElement>(".prompt-buttons button[type=submit]");

describe("requests without a host", () => {
  it.each([
    ["promptText", () => promptText({ title: "Name" }), null],
    ["confirmAsk", () => confirmAsk({ title: "Sure?" }), false],
    ["chooseItems", () => chooseItems({ title: "Which?", items: [] }), null],
  ] as const)("%s answers as cancelled and says why", async (name, request, cancelled) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(await request()).toBe(cancelled);
    expect(error).toHaveBeenCalledWith(`${name} called with no <PromptHost /> mounted`);
  });
});

describe("PromptHost", () => {
  it("a text prompt: selected initial text, blank stays disabled, the text comes back untrimmed", async () => {
    m = mount(<PromptHost />);
    const box = ask(() => promptText({ title: "New file name", detail: "In Notes", value: "note.md" }));
    expect(m.get(".prompt-label").textContent).toBe("New file name");
    expect(m.text()).toContain("In Notes");
    expect(document.activeElement).toBe(field());
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, 7]);
    expect(confirmButton().textContent).toBe("OK");
    expect(field().type).toBe("text");

    typeInto(field(), "   ");
    expect(confirmButton().disabled).toBe(true);
    press(field(), "Enter");
    act(() => field().form!.requestSubmit());
    expect(box.answer).toBe("pending");

    typeInto(field(), " a ");
    expect(confirmButton().disabled).toBe(false);
    act(() => field().form!.requestSubmit());
    await until(() => box.answer !== "pending");
    expect(box.answer).toBe(" a ");
    expect(m.query(".prompt-backdrop")).toBeNull();
  });

  it("a password prompt hides its text and lets the browser offer the saved one", () => {
    m = mount(<PromptHost />);
    ask(() => promptText({ title: "Backup password", password: true, confirmLabel: "Unlock" }));
    expect(field().type).toBe("password");
    expect(field().getAttribute("autocomplete")).toBe("current-password");
    expect(field().getAttribute("spellcheck")).toBe("false");
    expect(confirmButton().textContent).toBe("Unlock");
  });

  it.each([
    ["Cancel", () => click(m!.button("Cancel"))],
    ["Escape anywhere", () => press(document.body, "Escape")],
    ["a press on the backdrop", () => mouseDown(m!.get(".prompt-backdrop"))],
  ])("%s answers a yes/no question with false", async (_, dismiss) => {
    m = mount(<PromptHost />);
    const box = ask(() => confirmAsk({ title: "Delete?", danger: true, confirmLabel: "Delete" }));
    expect(confirmButton().className).toBe("danger");
    expect(document.activeElement).toBe(confirmButton());
    dismiss();
    await until(() => box.answer !== "pending");
    expect(box.answer).toBe(false);
  });

  it("a press inside the modal is not a press on the backdrop", () => {
    m = mount(<PromptHost />);
    const box = ask(() => confirmAsk({ title: "Delete?" }));
    mouseDown(m.get(".prompt-label"));
    expect(box.answer).toBe("pending");
    expect(confirmButton().textContent).toBe("Confirm");
  });

  it("Escape answers the question and nothing else in the window hears it", () => {
    m = mount(<PromptHost />);
    const heard = vi.fn();
    window.addEventListener("keydown", heard);
    ask(() => confirmAsk({ title: "Sure?" }));
    press(document.body, "Escape");
    window.removeEventListener("keydown", heard);
    expect(heard).not.toHaveBeenCalled();
  });

  it("a choice answers the ids in the order they became ticked, the initially ticked first", async () => {
    m = mount(<PromptHost />);
    const box = ask(() =>
      chooseItems({
        title: "Restore what?",
        items: [
          { id: "a", label: "A" },
          { id: "b", label: "B" },
          { id: "s", label: "Settings", note: "theme and fonts", checked: true },
        ],
      }),
    );
    expect(m.text()).toContain("theme and fonts");
    const boxes = Array.from(document.querySelectorAll<HTMLInputElement>(".prompt-item input"));
    click(boxes[2]);
    expect(confirmButton().disabled).toBe(true);
    click(boxes[2]);
    click(boxes[1]);
    click(boxes[0]);
    click(confirmButton());
    await until(() => box.answer !== "pending");
    expect(box.answer).toEqual(["s", "b", "a"]);
  });

  it.each([
    ["text prompt", () => promptText({ title: "first" }), null],
    ["yes/no question", () => confirmAsk({ title: "first" }), false],
    ["choice", () => chooseItems({ title: "first", items: [{ id: "x", label: "x", checked: true }] }), null],
  ] as const)("a %s replaced by a newer one answers as cancelled", async (_, first, cancelled) => {
    m = mount(<PromptHost />);
    const older = ask<unknown>(first);
    const newer = ask(() => promptText({ title: "second", value: "" }));
    await until(() => older.answer !== "pending");
    expect(older.answer).toBe(cancelled);
    expect(m.get(".prompt-label").textContent).toBe("second");
    expect(field().value).toBe("");
    expect(newer.answer).toBe("pending");
  });

  it("a host going away cancels the question it shows", async () => {
    m = mount(<PromptHost />);
    const box = ask(() => promptText({ title: "Name" }));
    m.unmount();
    m = undefined;
    await until(() => box.answer !== "pending");
    expect(box.answer).toBeNull();
  });
});
