import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { markdown } from "@codemirror/lang-markdown";
import { markdownSetup } from "./markdownSetup";
import { markdownHeadings } from "../outline/outlineHeadings";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HEADINGS_DELAY_MS, outlineFeed, reportOutline, type OutlineFeed } from "./outlineFeed";

let view: EditorView;
const slot = new Compartment();

function feed() {
  return { onHeadings: vi.fn<OutlineFeed["onHeadings"]>(), onReadingPos: vi.fn<OutlineFeed["onReadingPos"]>(), onUserScroll: vi.fn<OutlineFeed["onUserScroll"]>() };
}

/** Each line that starts with "#" is a heading; enough to see which text was read. */
const firstWords = (state: EditorState) =>
  state.doc
    .toString()
    .split("\n")
    .filter((line) => line.startsWith("#"))
    .map((line) => ({ level: 1, text: line.slice(1) }));

function start(extension: Extension) {
  view = new EditorView({ state: EditorState.create({ doc: "#One\ntext", extensions: slot.of(extension) }), parent: document.body });
}

const type = (text: string) => view.dispatch({ changes: { from: view.state.doc.length, insert: text } });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  view.destroy();
  vi.useRealTimers();
});

describe("outlineFeed", () => {
  it("reports the headings once typing has paused, and at once when asked", () => {
    const a = feed();
    start(outlineFeed({ feed: a, headings: firstWords }));
    reportOutline(view);
    expect(a.onHeadings).toHaveBeenLastCalledWith([{ level: 1, text: "One" }]);
    expect(a.onReadingPos).toHaveBeenCalledTimes(1);

    a.onHeadings.mockClear();
    type("\n#Two");
    vi.advanceTimersByTime(HEADINGS_DELAY_MS - 1);
    type("!");
    vi.advanceTimersByTime(HEADINGS_DELAY_MS - 1);
    expect(a.onHeadings).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(a.onHeadings.mock.calls).toEqual([[[{ level: 1, text: "One" }, { level: 1, text: "Two!" }]]]);
  });

  it("hands an unchanged list over as the same list, so the outline draws nothing again", () => {
    const a = feed();
    start(outlineFeed({ feed: a, headings: firstWords }));
    reportOutline(view);
    const first = a.onHeadings.mock.calls[0][0];
    type(" more text");
    vi.advanceTimersByTime(HEADINGS_DELAY_MS);
    expect(a.onHeadings.mock.calls[1][0]).toBe(first);
    type("\n#Two");
    vi.advanceTimersByTime(HEADINGS_DELAY_MS);
    expect(a.onHeadings.mock.calls[2][0]).toEqual([{ level: 1, text: "One" }, { level: 1, text: "Two" }]);
  });

  it("reports to the feed in place, and hears nothing once switched off", () => {
    const a = feed();
    const b = feed();
    start(outlineFeed({ feed: a, headings: firstWords }));
    view.dispatch({ effects: slot.reconfigure(outlineFeed({ feed: b, headings: () => [] })) });
    reportOutline(view);
    expect(a.onHeadings).not.toHaveBeenCalled();
    expect(b.onHeadings).toHaveBeenLastCalledWith([]);
    for (const type of ["wheel", "touchstart", "keydown", "mousedown"]) view.scrollDOM.dispatchEvent(new Event(type));
    expect(b.onUserScroll).toHaveBeenCalledTimes(4);

    type("\n#Three");
    view.dispatch({ effects: slot.reconfigure([]) });
    vi.advanceTimersByTime(HEADINGS_DELAY_MS);
    view.scrollDOM.dispatchEvent(new Event("wheel"));
    reportOutline(view);
    expect(b.onHeadings).toHaveBeenCalledTimes(1);
    expect(b.onUserScroll).toHaveBeenCalledTimes(4);
  });
});

describe("outlineFeed on a parsed note", () => {
  it("reads the headings once when the parse it finished reaches the editor, and again once the text changes", () => {
    const a = feed();
    const doc = Array.from({ length: 3000 }, (_, i) => `# Heading ${i}\n\n${"word ".repeat(40)}\n`).join("\n");
    view = new EditorView({ state: EditorState.create({ doc, extensions: [markdown(), outlineFeed({ feed: a, headings: (s) => markdownHeadings(s, 60_000) })] }), parent: document.body });
    reportOutline(view);
    expect(a.onHeadings).toHaveBeenCalledTimes(1);
    expect(a.onHeadings.mock.calls[0][0]).toHaveLength(3000);
    // The parser's own worker, on the editor's timers, hands the finished tree to the editor.
    const editorTreeDone = () => syntaxTree(view.state).length === view.state.doc.length;
    expect(editorTreeDone()).toBe(false);
    for (let i = 0; i < 100 && !editorTreeDone(); i++) vi.advanceTimersByTime(100);
    expect(editorTreeDone()).toBe(true);
    vi.advanceTimersByTime(HEADINGS_DELAY_MS);
    expect(a.onHeadings).toHaveBeenCalledTimes(1);

    view.dispatch({ changes: { from: 2, insert: "New " } });
    vi.advanceTimersByTime(HEADINGS_DELAY_MS);
    expect(a.onHeadings).toHaveBeenCalledTimes(2);
    expect(a.onHeadings.mock.calls[1][0][0].text).toBe("New Heading 0");
  });

  it("fills in a long note's outline as its background parse goes on, never parsing for it", () => {
    const a = feed();
    const doc = Array.from({ length: 3000 }, (_, i) => `# Heading ${i}\n\n${"word ".repeat(40)}\n`).join("\n");
    view = new EditorView({ state: EditorState.create({ doc, extensions: [markdownSetup({ sectioned: true }), outlineFeed({ feed: a, headings: (s) => markdownHeadings(s, 0) })] }), parent: document.body });
    reportOutline(view);
    const last = () => a.onHeadings.mock.calls.at(-1)![0];
    expect(last().length).toBeLessThan(3000);
    for (let i = 0; i < 2000 && !syntaxTreeAvailable(view.state, view.state.doc.length); i++) vi.advanceTimersByTime(50);
    vi.advanceTimersByTime(HEADINGS_DELAY_MS);
    expect(last()).toHaveLength(3000);
    expect(last()[2999]).toMatchObject({ text: "Heading 2999", line: view.state.doc.lineAt(doc.indexOf("# Heading 2999")).number });
  });
});
