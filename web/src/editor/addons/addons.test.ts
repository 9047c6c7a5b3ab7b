import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { foldEffect } from "@codemirror/language";
import { json } from "@codemirror/lang-json";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { markdownSetup } from "../markdownSetup";
import { dataUriBytes, formatBytes } from "../../pictures/imageData";
import { columnRanges, columnSelection } from "./columnSelection";
import { dataUrisIn } from "./dataUriWidget";
import { editorZoom, getEditorFontSize, initEditorZoom, onEditorFontSize, setEditorFontSize, ZOOM_KEYS } from "./editorZoom";
import { foldMarker, foldRanges, markdownFoldGutter } from "./foldGutter";
import { fixListNumbering, repairListNumbering } from "./listRepair";

describe("editor zoom", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.style.removeProperty("--editor-font-size");
  });

  it.each([
    ["9", 15],
    ["big", 15],
    ["17.6", 18],
    ["28", 28],
    ["29", 15],
  ])("reads a stored %s as %s", (stored, size) => {
    localStorage.setItem("velmor.editorFontSize", stored);
    expect(initEditorZoom()).toBe(size);
    expect(document.documentElement.style.getPropertyValue("--editor-font-size")).toBe(`${size}px`);
  });

  it("stores, announces and clamps a change, and stays quiet when nothing changes", () => {
    initEditorZoom();
    const events: unknown[] = [];
    const record = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener("velmor-zoom", record);
    const sizes: number[] = [];
    const stop = onEditorFontSize((s) => sizes.push(s));
    try {
      setEditorFontSize(18);
      expect(events).toEqual([{ percent: 120, size: 18 }]);
      expect(localStorage.getItem("velmor.editorFontSize")).toBe("18");
      setEditorFontSize(40);
      expect(getEditorFontSize()).toBe(28);
      const grow = ZOOM_KEYS.find((b) => b.key === "Mod-=")!;
      grow.run!(null as never);
      const reset = ZOOM_KEYS.find((b) => b.key === "Mod-0")!;
      reset.run!(null as never);
      reset.run!(null as never);
      expect(sizes).toEqual([18, 28, 15]);
    } finally {
      stop();
      window.removeEventListener("velmor-zoom", record);
    }
  });

  it("keeps zooming in memory when storage refuses", () => {
    initEditorZoom();
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    try {
      setEditorFontSize(20);
      expect(getEditorFontSize()).toBe(20);
    } finally {
      spy.mockRestore();
    }
  });

  it("takes Ctrl with the wheel from the page, one step per event", () => {
    initEditorZoom();
    const view = new EditorView({ state: EditorState.create({ doc: "x", extensions: editorZoom() }), parent: document.body });
    try {
      const wheel = (deltaY: number, ctrlKey: boolean) => {
        const event = new WheelEvent("wheel", { deltaY, ctrlKey, cancelable: true });
        view.dom.dispatchEvent(event);
        return event.defaultPrevented;
      };
      expect(wheel(-120, true)).toBe(true);
      expect(wheel(-120, true)).toBe(true);
      expect(wheel(50, true)).toBe(true);
      expect(wheel(-120, false)).toBe(false);
      expect(getEditorFontSize()).toBe(16);
    } finally {
      view.destroy();
    }
  });
});

describe("column selection", () => {
  const doc = "\tab\tcd\nx\n\tabcdef\n    abcd";
  const state = EditorState.create({ doc, extensions: [columnSelection()] });

  it("selects by visual column over tab-indented lines, a short line getting a caret at its end", () => {
    // Columns 4..6 are "ab" on lines 1 and 3 (after a tab) and on line 4 (after four spaces).
    const sel = columnRanges(state, { line: 1, col: 4 }, { line: 4, col: 6 });
    expect(sel.ranges.map((r) => state.sliceDoc(r.from, r.to))).toEqual(["ab", "", "ab", "ab"]);
    expect(sel.ranges[1].head).toBe(state.doc.line(2).to);
    expect(sel.mainIndex).toBe(3);
    expect(columnRanges(state, { line: 4, col: 4 }, { line: 1, col: 4 }).mainIndex).toBe(0);
  });

  it("turns two Shift+Alt+Down into carets on three lines, typed into at once", () => {
    const view = new EditorView({ state: EditorState.create({ doc: "one\ntwo\nthree\nfour", selection: EditorSelection.cursor(1), extensions: [columnSelection()] }), parent: document.body });
    try {
      const key = (k: string) => view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey: true, altKey: true, bubbles: true, cancelable: true }));
      key("ArrowDown");
      key("ArrowDown");
      expect(view.state.selection.ranges.map((r) => r.head)).toEqual([1, 5, 9]);
      view.dispatch(view.state.replaceSelection("X"));
      expect(view.state.doc.toString()).toBe("oXne\ntXwo\ntXhree\nfour");
      // Typing ended the block: the next key starts from the main caret.
      key("ArrowRight");
      expect(view.state.selection.ranges).toHaveLength(1);
    } finally {
      view.destroy();
    }
  });
});

describe("data URI labels", () => {
  const payload = (n: number) => "A".repeat(n);

  it.each([
    [`![a](data:image/png;base64,${payload(150 - 22)})`, []],
    [`![a](data:image/png;base64,${payload(300 - 22)})`, ["PNG · 208 B"]],
    [`x data:image/svg+xml;base64,${payload(400)}==`, ["SVG · 299 B"]],
    [`x data:application/pdf;base64,${payload(2000)}`, ["data · 1 KB"]],
  ])("labels %#", (line, labels) => {
    expect(dataUrisIn(line.padEnd(200, " ")).map(([, , label]) => label)).toEqual(labels);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1048576 * 1.25, "1.3 MB"],
  ])("formats %s bytes as %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it("counts padding out of the decoded size", () => {
    expect(dataUriBytes("data:,QUJD")).toBe(3);
    expect(dataUriBytes("data:,QUI=")).toBe(2);
    expect(dataUriBytes("data:,QQ==")).toBe(1);
  });
});

describe("fold markers", () => {
  it("marks starts, bodies and ends of a small JSON file", () => {
    const text = '{\n  "a": [\n    1,\n    2\n  ],\n  "b": 3\n}';
    const view = new EditorView({ state: EditorState.create({ doc: text, extensions: [json(), markdownFoldGutter()] }), parent: document.body });
    try {
      const ranges = foldRanges(view.state, 7);
      expect(ranges.map((r) => [r.startLine, r.endLine])).toEqual([
        [1, 7],
        [2, 5],
      ]);
      const markers = () => Array.from({ length: 7 }, (_, i) => foldMarker(view.state, ranges, i + 1));
      expect(markers()).toEqual(["start-open", "start-open", "body", "body", "end", "body", "end"]);
      view.dispatch({ effects: foldEffect.of({ from: ranges[1].from, to: ranges[1].to }) });
      expect(markers()[1]).toBe("start-closed");
    } finally {
      view.destroy();
    }
  });
});

describe("list repair", () => {
  const note = (doc: string) => EditorState.create({ doc, extensions: [markdownSetup()] });
  const repaired = (doc: string) => {
    const state = note(doc);
    const spec = fixListNumbering(state);
    return spec ? state.update(spec).state.doc.toString() : null;
  };

  it.each([
    ["renumbers a list from its first number", "3. a\n4. b\n9. c\n", "3. a\n4. b\n5. c\n"],
    ["keeps the delimiter", "1) a\n1) b\n", "1) a\n2) b\n"],
    ["restarts a nested list at 1", "1. a\n   2. x\n   3. y\n2. b\n", "1. a\n   1. x\n   2. y\n2. b\n"],
    ["frees an item a paragraph swallowed", "Intro\n2. two\n3. three\n", "Intro\n\n2. two\n3. three\n"],
    ["makes an item swallowed inside a list item a nested list", "1. a\n   text\n   5. x\n   6. y\n", "1. a\n   text\n   1. x\n   2. y\n"],
    ["leaves fenced lists alone", "```\n3. a\n9. b\n```\n", null],
    ["leaves a quote's paragraph alone", "> Intro\n> 2. two\n", null],
    ["changes nothing in a good list", "1. a\n2. b\n", null],
    ["changes nothing without lists", "# Title\n\ntext\n", null],
  ])("%s", (_name, before, after) => {
    expect(repaired(before)).toBe(after);
  });

  it("applies both passes as one undoable input.format step", () => {
    const spec = fixListNumbering(note("Intro\n2. two\n9. three\n"))!;
    expect(spec.userEvent).toBe("input.format");
  });

  it("computes again when the text changed while it worked", async () => {
    const view = new EditorView({ state: note("3. a\n4. b\n9. c\n"), parent: document.body });
    try {
      const edited = repairListNumbering(view);
      view.dispatch({ changes: { from: view.state.doc.length, insert: "8. e\n" } });
      expect(await edited).toBe(true);
      expect(view.state.doc.toString()).toBe("3. a\n4. b\n5. c\n6. e\n");
      expect(await repairListNumbering(view)).toBe(false);
    } finally {
      view.destroy();
    }
  });

  it.each([
    ["sectioned", true],
    ["plain", false],
  ])("repairs the whole of a long note the %s parser has only partly parsed", async (_name, sectioned) => {
    // Sections of a heading and a list numbered 1, 2, 9, far past what the editor parses at first.
    const section = (i: number) => `## Part ${i}\n\n1. a\n2. b\n9. c\n\n${"words and more words ".repeat(40)}\n\n`;
    const text = Array.from({ length: 600 }, (_, i) => section(i)).join("");
    const view = new EditorView({ state: EditorState.create({ doc: text, extensions: [markdownSetup({ sectioned })] }), parent: document.body });
    try {
      expect(await repairListNumbering(view)).toBe(true);
      const after = view.state.doc.toString();
      expect(after).not.toContain("9. c");
      expect(after.split("3. c").length - 1).toBe(600);
      expect(await repairListNumbering(view)).toBe(false);
    } finally {
      view.destroy();
    }
  }, 30_000);

  it("gives the window turns while parsing a long note", async () => {
    const lines = Array.from({ length: 8000 }, (_, i) => `${i % 7 === 3 ? 99 : i + 1}. item with some words in it`);
    const view = new EditorView({ state: note(lines.join("\n") + "\n"), parent: document.body });
    try {
      let turns = 0;
      expect(await repairListNumbering(view, async () => void turns++)).toBe(true);
      expect(turns).toBeGreaterThan(1);
      expect(view.state.doc.line(8000).text).toBe("8000. item with some words in it");
    } finally {
      view.destroy();
    }
  }, 30_000);
});
