import { act, createRef, useEffect, useState } from "react";
import { EditorView, runScopeHandlers } from "@codemirror/view";
import { undo, undoDepth } from "@codemirror/commands";
import { codeFolding, foldEffect, foldedRanges, language, type LanguageSupport } from "@codemirror/language";
import { StateEffect } from "@codemirror/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, type Mounted } from "../ui/testing/render";
import { NoteEditor, type NoteEditorHandle, type NoteEditorProps } from "./NoteEditor";
import { SectionedParser } from "./sectionedParser";
import { EditorKeeper, type KeptSlot } from "./keptEditor";
import { loadLanguage } from "./languageFiles";

// Loads stay real unless a test holds them back.
vi.mock("./languageFiles", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./languageFiles")>();
  return { ...actual, loadLanguage: vi.fn(actual.loadLanguage) };
});

let m: Mounted;

beforeEach(() => {
  m = mount();
});

afterEach(() => {
  m.unmount();
  delete window.__VELMOR_IPC__;
  vi.restoreAllMocks();
  vi.mocked(loadLanguage).mockReset();
});

function mountNote(props: Partial<NoteEditorProps> & { content: string }) {
  const ref = createRef<NoteEditorHandle>();
  const onChange = props.onChange ?? vi.fn();
  const render = (next: Partial<NoteEditorProps> = {}) =>
    m.render(<NoteEditor {...props} onChange={onChange} {...next} ref={ref} />);
  render();
  const view = () => EditorView.findFromDOM(m.container.querySelector(".cm-editor") as HTMLElement)!;
  return { ref, onChange, render, view };
}

function press(view: EditorView, key: string, mods: { ctrl?: boolean; shift?: boolean } = {}) {
  const event = new KeyboardEvent("keydown", { key, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, bubbles: true, cancelable: true });
  // The key map reads the base key of a shifted letter from its key code, as browsers send it.
  if (key.length === 1) Object.defineProperty(event, "keyCode", { value: key.toUpperCase().charCodeAt(0) });
  return runScopeHandlers(view, event, "editor");
}

/** A note whose link sits after a caret range 4..7 that the tests select. */
const LINKED = "Xsee it [b](b.md) now";

/** Mod-clicks the text at `pos`; the paths sent to the root. */
function clickLink(view: EditorView, pos: number): unknown[] {
  const opened: unknown[] = [];
  const onOpen = (e: Event) => opened.push((e as CustomEvent).detail);
  window.addEventListener("velmor-open-link", onOpen);
  vi.spyOn(view, "posAtCoords").mockReturnValue(pos);
  view.contentDOM.dispatchEvent(new MouseEvent("mousedown", { button: 0, ctrlKey: true, bubbles: true, cancelable: true }));
  window.removeEventListener("velmor-open-link", onOpen);
  return opened;
}

describe("NoteEditor", () => {
  it("never puts an owner's older text back over an edit made after that text was rendered", () => {
    // The owner keeps the text in its state, as the root does. A sibling's
    // passive effect edits the note right after the render that carried the
    // typed text, the way a command or a key can land between React's commit
    // and its passive effects.
    const ref = createRef<NoteEditorHandle>();
    let edited = false;
    function Poker({ content }: { content: string }) {
      useEffect(() => {
        if (content === "a" && !edited) {
          edited = true;
          ref.current!.insertText("X");
        }
      }, [content]);
      return null;
    }
    function Owner() {
      const [text, setText] = useState("");
      return (
        <>
          <Poker content={text} />
          <NoteEditor content={text} onChange={setText} ref={ref} />
        </>
      );
    }
    m.render(<Owner />);
    const view = EditorView.findFromDOM(m.container.querySelector(".cm-editor") as HTMLElement)!;
    act(() => view.dispatch({ changes: { from: 0, insert: "a" }, selection: { anchor: 1 } }));
    expect(edited).toBe(true);
    expect(view.state.doc.toString()).toBe("aX");
  });

  it("reports typing, takes new text from the owner and ignores its own echo", () => {
    const { onChange, render, view, ref } = mountNote({ content: "hello" });
    act(() => ref.current!.insertText("> "));
    expect(onChange).toHaveBeenLastCalledWith("> hello");
    render({ content: "> hello" });
    expect(view().state.doc.toString()).toBe("> hello");
    expect(undoDepth(view().state)).toBe(1);
    render({ content: "replaced" });
    expect(view().state.doc.toString()).toBe("replaced");
  });

  // Each row: the props the editor starts with, the change, and proof that the change took effect.
  const SWITCHES: Array<[string, Partial<NoteEditorProps>, Partial<NoteEditorProps>, (view: EditorView) => void]> = [
    ["the mode, to source (the theme's font)", { mode: "live" }, { mode: "source" }, (v) => expect(getComputedStyle(v.scrollDOM).fontFamily).toBe("var(--font-editor)")],
    ["the mode, to reading", { mode: "live" }, { mode: "reading" }, (v) => expect(v.state.readOnly).toBe(true)],
    ["the path (a rename)", { documentPath: "/v/a.md" }, { documentPath: "/v/renamed.md" }, (v) => expect(clickLink(v, LINKED.indexOf("b.md"))).toEqual([{ url: "b.md", documentPath: "/v/renamed.md" }])],
    ["the kind", { kind: "markdown" }, { kind: "text", language: "Plain Text" }, (v) => expect(v.state.facet(language)).toBeNull()],
    ["the wrap of a text file", { kind: "text", wrap: true }, { wrap: false }, (v) => expect(v.contentDOM.classList.contains("cm-lineWrapping")).toBe(false)],
  ];

  it.each(SWITCHES)("keeps the one editor, its selection and its history when %s changes", (_label, start, change, tookEffect) => {
    const { ref, render, view } = mountNote({ content: LINKED.slice(1), ...start });
    act(() => ref.current!.insertText("X"));
    act(() => view().dispatch({ selection: { anchor: 4, head: 7 } }));
    const before = view();
    render({ content: LINKED, ...change });
    expect(view()).toBe(before);
    expect(view().state.selection.main).toMatchObject({ anchor: 4, head: 7 });
    expect(undoDepth(view().state)).toBe(1);
    tookEffect(view());
  });

  it("undoes typing from before a mode change, and redoes it", () => {
    const { ref, render, view } = mountNote({ content: "one two", mode: "live" });
    act(() => ref.current!.insertText("X"));
    render({ content: "Xone two", mode: "source" });
    act(() => ref.current!.undo());
    expect(view().state.doc.toString()).toBe("one two");
    render({ content: "one two", mode: "live" });
    act(() => ref.current!.redo());
    expect(view().state.doc.toString()).toBe("Xone two");
  });

  it("starts a new history for another document, the caret cut to its length", () => {
    const { ref, render, view } = mountNote({ content: "a long line of text", documentPath: "/v/a.md" });
    act(() => ref.current!.insertText("typed "));
    act(() => view().dispatch({ selection: { anchor: 15 } }));
    const before = view();
    render({ content: "short", documentPath: "/v/b.md" });
    expect(view()).toBe(before);
    expect(view().state.doc.toString()).toBe("short");
    expect(view().state.selection.main.head).toBe(5);
    expect(undoDepth(view().state)).toBe(0);
    // New text for the same document stays undoable.
    render({ content: "shorter", documentPath: "/v/b.md" });
    act(() => ref.current!.undo());
    expect(view().state.doc.toString()).toBe("short");
  });

  it("parses a large note in sections whether it came first or arrived later", () => {
    const large = "# Big\n\n" + "filler line\n".repeat(25_000); // over 256 KB
    const sectioned = (view: EditorView) => view.state.facet(language)?.parser instanceof SectionedParser;
    const { render, view } = mountNote({ content: large, documentPath: "/v/big.md" });
    expect(sectioned(view())).toBe(true);
    render({ content: "small", documentPath: "/v/small.md" });
    expect(sectioned(view())).toBe(false);
    render({ content: large, documentPath: "/v/big.md" });
    expect(sectioned(view())).toBe(true);
  });

  it("shares its look with every other editor: building one or switching modes and kinds back and forth adds no style rules", () => {
    const rules = () => Array.from(document.querySelectorAll("style")).reduce((n, el) => n + (el.sheet?.cssRules.length ?? 0), 0);
    const { render } = mountNote({ content: "# One", mode: "live" });
    for (const next of [{ mode: "source" }, { kind: "text" }, { kind: "markdown", mode: "live" }] as const) render(next);
    const settled = rules();
    const other = mount(<NoteEditor content="# Two" onChange={() => undefined} />);
    other.render(<NoteEditor content="# Two" kind="text" onChange={() => undefined} />);
    for (const next of [{ mode: "source" }, { kind: "text" }, { kind: "markdown", mode: "live" }] as const) render(next);
    expect(rules()).toBe(settled);
    other.unmount();
  });

  it("inserts a tab character in a text file", () => {
    const text = mountNote({ content: "code", kind: "text" });
    act(() => {
      press(text.view(), "Tab");
    });
    expect(text.view().state.doc.toString()).toBe("\tcode");
  });

  it("indents an ordered item with Tab in a Markdown note", () => {
    const note = mountNote({ content: "1. a\n1. b" });
    act(() => note.view().dispatch({ selection: { anchor: 7 } }));
    act(() => {
      press(note.view(), "Tab");
    });
    expect(note.view().state.doc.toString()).toBe("1. a\n    1. b");
  });

  it("makes a note in reading mode read-only, but never a text file", () => {
    const note = mountNote({ content: "1. a", mode: "reading" });
    expect(note.view().state.readOnly).toBe(true);
    expect(press(note.view(), "Tab")).toBe(false);
    note.render({ content: "1. a", mode: "reading", kind: "text" });
    expect(note.view().state.readOnly).toBe(false);
  });

  it("applies ranges only to the text they were made for", () => {
    const { ref, view } = mountNote({ content: "abc" });
    expect(ref.current!.replaceRanges({ from: 0, to: 1, insert: "X" }, "stale text")).toBe(false);
    expect(view().state.doc.toString()).toBe("abc");
    expect(ref.current!.replaceRanges({ from: 0, to: 1, insert: "X" }, "abc")).toBe(true);
    expect(view().state.doc.toString()).toBe("Xbc");
    expect(ref.current!.replaceRanges({ from: 0, to: 99, insert: "X" }, "Xbc")).toBe(false);
  });

  it("clamps line targets and keeps the caret out of a note being read", () => {
    const { ref, view, render } = mountNote({ content: "l1\nl2\nl3" });
    act(() => ref.current!.focusLine(0));
    expect(ref.current!.getCursorLine()).toBe(1);
    act(() => ref.current!.scrollToLine(99));
    expect(ref.current!.getCursorLine()).toBe(3);
    render({ content: "l1\nl2\nl3", mode: "reading" });
    act(() => view().dispatch({ selection: { anchor: 0 } }));
    act(() => ref.current!.scrollToLine(2, { flash: true }));
    expect(ref.current!.getCursorLine()).toBe(1);
    expect(m.container.querySelector(".cm-outline-flash")).not.toBeNull();
  });

  it("puts the caret on the line the owner asks for, then again after layout, but never after the user typed", () => {
    vi.useFakeTimers();
    try {
      const { ref, view, render } = mountNote({ content: "l1\nl2\nl3" });
      // Nothing touched between the request and both moves: the caret lands, and stays, on line 3.
      render({ content: "l1\nl2\nl3", cursorLine: 3 });
      act(() => vi.advanceTimersByTime(500));
      expect(ref.current!.getCursorLine()).toBe(3);

      // Letters typed between the request and its first move keep the caret where they put it.
      render({ content: "l1\nl2\nl3", cursorLine: 1 });
      act(() => view().dispatch({ changes: { from: 0, insert: "ab" }, selection: { anchor: 2 }, userEvent: "input.type" }));
      act(() => vi.advanceTimersByTime(500));
      expect(view().state.selection.main.head).toBe(2);

      // Letters typed between the first move and the retry after layout are not cut in two either.
      render({ content: view().state.doc.toString(), cursorLine: 2 });
      act(() => vi.advanceTimersByTime(20));
      expect(ref.current!.getCursorLine()).toBe(2);
      const afterMove = view().state.selection.main.head;
      act(() => view().dispatch({ changes: { from: afterMove, insert: "x" }, selection: { anchor: afterMove + 1 }, userEvent: "input.type" }));
      act(() => vi.advanceTimersByTime(500));
      expect(view().state.selection.main.head).toBe(afterMove + 1);

      // A field the user went to between the two moves (an entry's title) keeps the focus.
      const title = document.createElement("input");
      document.body.append(title);
      render({ content: view().state.doc.toString(), cursorLine: 1 });
      act(() => vi.advanceTimersByTime(20));
      title.focus();
      act(() => vi.advanceTimersByTime(500));
      expect(document.activeElement).toBe(title);
      title.remove();
    } finally {
      vi.useRealTimers();
    }
  });

  it("replaces the document keeping the caret within the new length", () => {
    const { ref, view } = mountNote({ content: "0123456789" });
    act(() => view().dispatch({ selection: { anchor: 8 } }));
    act(() => ref.current!.replaceDocument("abc"));
    expect(view().state.doc.toString()).toBe("abc");
    expect(view().state.selection.main.head).toBe(3);
    act(() => ref.current!.applyFormat("heading2"));
    expect(view().state.doc.toString()).toBe("## abc");
  });

  it("answers empty values once the editor is gone", () => {
    const { ref } = mountNote({ content: "text" });
    const handle = ref.current!;
    m.unmount();
    m = mount();
    expect(handle.getCursorLine()).toBe(1);
    expect(handle.getSelectionText()).toBe("");
    expect(handle.replaceRanges({ from: 0, insert: "x" }, "text")).toBe(false);
    expect(handle.search.setQuery({ query: "t", replace: "", caseSensitive: false, regexp: false, wholeWord: false })).toEqual({ total: 0, current: 0 });
    expect(() => handle.applyFormat("table")).not.toThrow();
  });

  it("counts and replaces through the search operations", () => {
    const { ref, view } = mountNote({ content: "a b a" });
    let count = { total: 0, current: 0 };
    act(() => {
      count = ref.current!.search.setQuery({ query: "a", replace: "aa", caseSensitive: false, regexp: false, wholeWord: false });
    });
    expect(count).toEqual({ total: 2, current: 1 });
    act(() => {
      count = ref.current!.search.replaceNext();
    });
    expect(view().state.doc.toString()).toBe("aa b a");
    expect(count).toEqual({ total: 3, current: 3 });
  });

  it("gives a text file its language once loaded, and drops a load the user moved away from", async () => {
    const { loadLanguage: realLoad } = await vi.importActual<typeof import("./languageFiles")>("./languageFiles");
    const dbml = await realLoad("DBML");
    // Each load answers when the test says so, so a late answer can be made to come last.
    const answers: Array<(support: LanguageSupport | null) => void> = [];
    vi.mocked(loadLanguage).mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const content = "Table t {\n  id int\n}";
    const { render } = mountNote({ content, kind: "text", language: "DBML" });
    const shown = () => m.container.querySelector(".cm-content")?.getAttribute("data-language") ?? null;
    await act(async () => answers[0](dbml));
    expect(shown()).toBe("dbml");
    render({ content, kind: "text", language: "Plain Text" });
    render({ content, kind: "text", language: "DBML" });
    render({ content, kind: "text", language: "Plain Text" });
    expect(answers).toHaveLength(4);
    await act(async () => answers[3](null));
    await act(async () => answers[2](dbml));
    expect(shown()).toBeNull();
  });

  it("sends Mod-click on a web link to the shell and on a relative path to the root", async () => {
    const invoke = vi.fn(async () => null);
    window.__VELMOR_IPC__ = { invoke, listen: vi.fn(), unlisten: vi.fn(), convertFileSrc: (p: string) => p };
    const doc = "[web](https://example.org) and [file](notes/b.md)";
    const { view } = mountNote({ content: doc, documentPath: "/v/a.md" });
    const opened: unknown[] = [];
    const onOpen = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener("velmor-open-link", onOpen);
    const click = (pos: number) => {
      vi.spyOn(view(), "posAtCoords").mockReturnValue(pos);
      view().contentDOM.dispatchEvent(new MouseEvent("mousedown", { button: 0, ctrlKey: true, bubbles: true, cancelable: true }));
    };
    click(doc.indexOf("web"));
    click(doc.indexOf("file"));
    window.removeEventListener("velmor-open-link", onOpen);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith("open_external", { url: "https://example.org" }));
    expect(opened).toEqual([{ url: "notes/b.md", documentPath: "/v/a.md" }]);
  });
});

describe("NoteEditor outline feed", () => {
  it("reports headings at once when switched on and again 150 ms after typing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const onHeadings = vi.fn();
      const feed = { onHeadings, onReadingPos: vi.fn(), onUserScroll: vi.fn() };
      const { view, render } = mountNote({ content: "# One\n\ntext" });
      render({ content: "# One\n\ntext", outline: feed });
      expect(onHeadings).toHaveBeenLastCalledWith([{ level: 1, text: "One", from: 0, line: 1 }]);
      expect(feed.onReadingPos).toHaveBeenCalled();
      onHeadings.mockClear();
      act(() => view().dispatch({ changes: { from: view().state.doc.length, insert: "\n## Two" } }));
      act(() => vi.advanceTimersByTime(100));
      act(() => view().dispatch({ changes: { from: view().state.doc.length, insert: "!" } }));
      act(() => vi.advanceTimersByTime(100));
      expect(onHeadings).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(60));
      expect(onHeadings).toHaveBeenCalledTimes(1);
      expect(onHeadings.mock.lastCall?.[0].map((h: { text: string }) => h.text)).toEqual(["One", "Two!"]);
      view().scrollDOM.dispatchEvent(new Event("wheel"));
      expect(feed.onUserScroll).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("NoteEditor with a very long line", () => {
  // Minified data or a pasted log line: far more than the view draws of one line at a time.
  const note = "# Log\n" + "2026-12-17 INFO done *x* `z` ".repeat(2_000) + "\nend";

  it("draws only part of the line, leaving the rest to a gap as tall as the lines it stands for", () => {
    const { view } = mountNote({ content: note });
    const line = m.container.querySelectorAll(".cm-line")[1] as HTMLElement;
    expect(line.textContent!.length).toBeLessThan(note.length / 2);
    const gap = line.querySelector(":scope > div") as HTMLElement;
    // A gap across the line would let the view take the wrapped line for a short one and draw all of it.
    expect(gap.style.display).not.toBe("inline-block");
    expect(parseFloat(gap.style.height)).toBeGreaterThan(1000);
    expect(view().state.doc.toString()).toBe(note);
  });

  it("holds the text as the owner gave it: nothing reported, nothing to undo, the caret at the start", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const { view, onChange } = mountNote({ content: note });
      act(() => vi.advanceTimersByTime(1_000));
      expect(onChange).not.toHaveBeenCalled();
      expect(undoDepth(view().state)).toBe(0);
      expect(view().state.selection.main.head).toBe(0);

      act(() => view().dispatch({ changes: { from: note.length, insert: "!" }, userEvent: "input.type" }));
      act(() => void undo(view()));
      expect(view().state.doc.toString()).toBe(note);
      expect(undo(view())).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("NoteEditor with a very large note", () => {
  const big = "line of text\n".repeat(90_000); // over 1 MiB

  it("reports typing once it pauses, and before the handle is used (a save), blur, a mode change or leaving the page act on the text", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const onChange = vi.fn();
      const { view, render, ref } = mountNote({ content: big, onChange });
      const type = (text: string) => act(() => view().dispatch({ changes: { from: 0, insert: text }, userEvent: "input.type" }));
      const reported = () => onChange.mock.lastCall?.[0].slice(0, 6);

      type("A");
      expect(onChange).not.toHaveBeenCalled();
      // The save road asks every editor through its handle first.
      act(() => void ref.current!.getCursorLine());
      expect(reported()).toBe("Aline ");

      type("B");
      act(() => view().contentDOM.dispatchEvent(new FocusEvent("blur")));
      expect(reported()).toBe("BAline");

      // A burst of keys is one report, made once typing has paused for 300 ms.
      const before = onChange.mock.calls.length;
      type("C");
      act(() => vi.advanceTimersByTime(200));
      type("c");
      act(() => vi.advanceTimersByTime(299));
      expect(onChange.mock.calls.length).toBe(before);
      act(() => vi.advanceTimersByTime(1));
      expect(onChange.mock.calls.length).toBe(before + 1);
      expect(reported()).toBe("cCBAli");

      type("D");
      render({ content: big, onChange, mode: "source" });
      expect(reported()).toBe("DcCBAl");

      type("E");
      window.dispatchEvent(new Event("pagehide"));
      expect(reported()).toBe("EDcCBA");
    } finally {
      vi.useRealTimers();
    }
    // A megabyte of text in the test document model is slow on a busy machine.
  }, 30_000);

  it("keeps typing made after a report when the owner hands that report back", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const onChange = vi.fn();
      const { view, render } = mountNote({ content: big, onChange });
      const type = (text: string) => act(() => view().dispatch({ changes: { from: 0, insert: text }, userEvent: "input.type" }));
      type("A");
      act(() => vi.advanceTimersByTime(300));
      const reported = onChange.mock.lastCall![0] as string;
      // A busy page: a key lands before the owner renders the text it was told.
      type("B");
      render({ content: reported, onChange });
      expect(view().state.doc.sliceString(0, 6)).toBe("BAline");
      expect((onChange.mock.lastCall![0] as string).slice(0, 6)).toBe("BAline");
    } finally {
      vi.useRealTimers();
    }
  }, 30_000);

  it("reports typing not reported yet to the document it was made in when another one arrives", () => {
    const leaving = vi.fn();
    const arriving = vi.fn();
    const { view, render } = mountNote({ content: big, onChange: leaving, documentPath: "/v/big.md" });
    act(() => view().dispatch({ changes: { from: 0, insert: "Z" }, userEvent: "input.type" }));
    expect(leaving).not.toHaveBeenCalled();
    render({ content: "other note", onChange: arriving, documentPath: "/v/other.md" });
    expect(leaving).toHaveBeenCalledTimes(1);
    expect(leaving.mock.lastCall?.[0].startsWith("Zline")).toBe(true);
    expect(arriving.mock.calls.every(([text]) => text === "other note")).toBe(true);
    expect(view().state.doc.toString()).toBe("other note");
  }, 30_000);
});

describe("NoteEditor code blocks", () => {
  const block = "```js\nconst answer = 42; // why\n```\n";
  const codeClasses = (view: EditorView) =>
    [...view.contentDOM.querySelectorAll(".cm-line span")].filter((el) => el.textContent === "const" || el.textContent === "42").map((el) => el.className);

  it.each([
    ["a small note", ""],
    ["a note large enough to be parsed in sections", "\n# Filler\n\n" + "filler line\n".repeat(30_000)],
  ])("colour the code of %s", async (_label, filler) => {
    const { view } = mountNote({ content: block + filler, onChange: () => {} });
    // The colours come with the language's chunk, which the first note to need it loads.
    await vi.waitFor(
      () => {
        const classes = codeClasses(view());
        expect(classes).toHaveLength(2);
        expect(classes.every((c) => c.length > 0)).toBe(true);
      },
      { timeout: 10_000 },
    );
  });
});

describe("NoteEditor giving its view up", () => {
  const NOTE = "# One\nfirst part\n# Two\nsecond part\n";
  const folds = (view: EditorView) => {
    const out: Array<[number, number]> = [];
    foldedRanges(view.state).between(0, view.state.doc.length, (from, to) => void out.push([from, to]));
    return out;
  };

  /** A note edited, its caret placed and a part folded, then its view let go. */
  function leave(slot: KeptSlot, documentPath = "/v/a.md") {
    const { ref, onChange, view } = mountNote({ content: NOTE, documentPath, keep: slot });
    act(() => ref.current!.insertText("new "));
    // Folded as the fold key does it: the key switches folding on first.
    act(() => view().dispatch({ effects: StateEffect.appendConfig.of(codeFolding()) }));
    act(() => view().dispatch({ selection: { anchor: 9, head: 12 }, effects: foldEffect.of({ from: 19, to: 31 }) }));
    expect(folds(view())).toEqual([[19, 31]]);
    const typed = vi.mocked(onChange).mock.lastCall![0] as string;
    m.render(<div />);
    return typed;
  }

  it("starts where it left off: the caret, the folds, undo and redo", () => {
    const slot = new EditorKeeper().slot("a");
    const typed = leave(slot);
    expect(typed).toBe("new " + NOTE);
    const { ref, view } = mountNote({ content: typed, documentPath: "/v/a.md", keep: slot });
    expect(view().state.selection.main).toMatchObject({ anchor: 9, head: 12 });
    expect(folds(view())).toEqual([[19, 31]]);
    act(() => ref.current!.undo());
    expect(view().state.doc.toString()).toBe(NOTE);
    act(() => ref.current!.redo());
    expect(view().state.doc.toString()).toBe(typed);
    // Taken once: a third view of the tab starts from what the second leaves, not from the first's.
    expect(slot.take()).toBeNull();
  });

  it("takes a text changed meanwhile as a change that undo goes back over", () => {
    const slot = new EditorKeeper().slot("a");
    const typed = leave(slot);
    const { ref, view } = mountNote({ content: "reloaded from disk\n", documentPath: "/v/a.md", keep: slot });
    expect(view().state.doc.toString()).toBe("reloaded from disk\n");
    act(() => ref.current!.undo());
    expect(view().state.doc.toString()).toBe(typed);
    act(() => ref.current!.undo());
    expect(view().state.doc.toString()).toBe(NOTE);
  });

  // Each row: what the next view is made with; none of them may bring back the first document's history.
  const AFRESH: Array<[string, Partial<NoteEditorProps> & { content: string }]> = [
    ["another document", { content: "other\n", documentPath: "/v/b.md" }],
    ["no place to take from", { content: "new " + NOTE, documentPath: "/v/a.md", keep: null }],
    ["a text with a line too long to be its first state", { content: "x".repeat(20_000), documentPath: "/v/a.md" }],
  ];

  it.each(AFRESH)("starts afresh for %s", (_label, props) => {
    const slot = new EditorKeeper().slot("a");
    leave(slot);
    const { view } = mountNote({ keep: slot, ...props });
    expect(undoDepth(view().state)).toBe(0);
    expect(folds(view())).toEqual([]);
  });

  it("forgets the history it took back once another document arrives", () => {
    const slot = new EditorKeeper().slot("a");
    const typed = leave(slot);
    const { render, view } = mountNote({ content: typed, documentPath: "/v/a.md", keep: slot });
    expect(undoDepth(view().state)).toBe(1);
    render({ content: "other\n", documentPath: "/v/b.md" });
    expect(undoDepth(view().state)).toBe(0);
    act(() => undo(view()));
    expect(view().state.doc.toString()).toBe("other\n");
  });

  it("lets go of what closed tabs left", () => {
    const keeper = new EditorKeeper();
    leave(keeper.slot("a"));
    keeper.keepOnly(new Set(["b"]));
    expect(keeper.slot("a").take()).toBeNull();
  });
});
