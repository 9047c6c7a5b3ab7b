import { act, createRef, useState } from "react";
import { getSearchQuery } from "@codemirror/search";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, press, typeInto, type Mounted } from "../ui/testing/render";
import { NoteEditor, type NoteEditorHandle } from "../editor/NoteEditor";
import { FindReplacePanel } from "./FindReplacePanel";
import { countLabel, seedFromSelection } from "./findSeed";

describe("seedFromSelection", () => {
  it.each([
    ["a word", "word", "word"],
    ["the word and the spaces around it", "  word \t", "word"],
    ["a selection over two lines", "one\ntwo", ""],
    ["a selection ending in a line break", "one\r\n", ""],
    ["nothing", "", ""],
    ["a long line, cut", "x".repeat(250), "x".repeat(200)],
  ])("%s", (_, selection, seed) => {
    expect(seedFromSelection(selection)).toBe(seed);
  });

  it("counts with thin spaces, and shows nothing without a find text", () => {
    expect(countLabel("one", { current: 1, total: 3 })).toBe("1\u2009/\u20093");
    expect(countLabel("", { current: 0, total: 0 })).toBe("");
  });
});

const NOTE = "one two one\nthree one";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

/** The panel over a real editor holding `text`, as the root shows it. */
function showPanel(text = NOTE, seed = "") {
  const editor = createRef<NoteEditorHandle>();
  const onClose = vi.fn();
  let setSignal: (n: number) => void = () => undefined;
  let setSeed: (s: string) => void = () => undefined;
  let currentText = text;
  function Harness() {
    const [signal, signalSetter] = useState(1);
    const [seedText, seedSetter] = useState(seed);
    const [handle, setHandle] = useState<NoteEditorHandle | null>(null);
    setSignal = signalSetter;
    setSeed = seedSetter;
    return (
      <>
        <NoteEditor
          ref={(h) => {
            (editor as { current: NoteEditorHandle | null }).current = h;
            if (h && h !== handle) setHandle(h);
          }}
          content={text}
          onChange={(t) => (currentText = t)}
        />
        <FindReplacePanel editor={handle} focusSignal={signal} seed={seedText} onClose={onClose} />
      </>
    );
  }
  m = mount(<Harness />);
  const view = () => EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
  return {
    editor,
    onClose,
    view,
    text: () => currentText,
    refocus: (nextSeed: string) => {
      act(() => {
        setSeed(nextSeed);
        setSignal(Date.now() + Math.random());
      });
    },
    findField: () => m!.get<HTMLInputElement>("#jf-find-input"),
    replaceField: () => m!.get<HTMLInputElement>("#jf-replace-input"),
    count: () => m!.get("[data-testid=find-count]"),
    selected: () => {
      const { from, to } = view().state.selection.main;
      return [from, to];
    },
  };
}

describe("FindReplacePanel", () => {
  it("takes the seed, focuses the find field with its text selected, and counts", () => {
    const p = showPanel(NOTE, "one");
    const field = p.findField();
    expect(field.value).toBe("one");
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 3]);
    expect(p.count().textContent).toBe("1\u2009/\u20093");
    expect(p.selected()).toEqual([0, 3]);
  });

  it("moves through the matches with Enter and Shift+Enter, and marks a find text without matches", () => {
    const p = showPanel();
    typeInto(p.findField(), "one");
    expect(p.count().textContent).toBe("1\u2009/\u20093");
    press(p.findField(), "Enter");
    expect(p.count().textContent).toBe("2\u2009/\u20093");
    expect(p.selected()).toEqual([8, 11]);
    press(p.findField(), "Enter", { shift: true });
    expect(p.count().textContent).toBe("1\u2009/\u20093");

    typeInto(p.findField(), "zebra");
    expect(p.count().textContent).toBe("0\u2009/\u20090");
    expect(p.count().classList.contains("none")).toBe(true);
    typeInto(p.findField(), "");
    expect(p.count().textContent).toBe("");
    expect(p.count().classList.contains("none")).toBe(false);
  });

  it("replaces the selected match with Enter in the replace field", () => {
    const p = showPanel();
    typeInto(p.findField(), "one");
    typeInto(p.replaceField(), "1");
    press(p.replaceField(), "Enter");
    expect(p.text()).toBe("1 two one\nthree one");
    expect(p.count().textContent).toBe("1\u2009/\u20092");
  });

  it.each([
    ["a replacement", "1", "Replace all 3 matches with “1”?", "Replace 3", "1 two 1\nthree 1"],
    ["no replacement", "", "Remove all 3 matches?", "Remove 3", " two \nthree "],
  ])("asks before replacing all with %s", (_, replacement, question, confirm, after) => {
    const p = showPanel();
    typeInto(p.findField(), "one");
    typeInto(p.replaceField(), replacement);
    click(m!.button("Replace all"));
    expect(m!.get("[data-testid=find-confirm]").textContent).toContain(question);
    expect(p.text()).toBe(NOTE);
    click(m!.button(confirm));
    expect(p.text()).toBe(after);
    expect(m!.query("[data-testid=find-confirm]")).toBeNull();
    expect(p.count().textContent).toBe("0\u2009/\u20090");
  });

  it("does not ask to replace all when nothing matches", () => {
    const p = showPanel();
    typeInto(p.findField(), "zebra");
    click(m!.button("Replace all"));
    expect(m!.query("[data-testid=find-confirm]")).toBeNull();
  });

  it("Escape closes the question first, then the panel, clearing the match marks", () => {
    const p = showPanel(NOTE, "one");
    click(m!.button("Replace all"));
    press(p.findField(), "Escape");
    expect(m!.query("[data-testid=find-confirm]")).toBeNull();
    expect(p.onClose).not.toHaveBeenCalled();
    expect(getSearchQuery(p.view().state).search).toBe("one");

    press(p.findField(), "Escape");
    expect(p.onClose).toHaveBeenCalledTimes(1);
    expect(getSearchQuery(p.view().state).search).toBe("");
  });

  it("a question closes again when the find text changes", () => {
    const p = showPanel(NOTE, "one");
    click(m!.button("Replace all"));
    typeInto(p.findField(), "two");
    expect(m!.query("[data-testid=find-confirm]")).toBeNull();
  });

  it("opening again re-seeds and refocuses; an empty seed keeps the find text", () => {
    const p = showPanel(NOTE, "one");
    p.replaceField().focus();
    p.refocus("three");
    expect(p.findField().value).toBe("three");
    expect(document.activeElement).toBe(p.findField());
    p.refocus("");
    expect(p.findField().value).toBe("three");
  });
});
