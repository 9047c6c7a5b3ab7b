import { EditorSelection, EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { SearchQuery, setSearchQuery } from "@codemirror/search";
import { afterEach, describe, expect, it } from "vitest";
import { markdownSetup } from "../markdownSetup";
import { livePreview } from "../livePreview";
import { parsedState } from "../testing/parsedState";
import { selectedInlineCode, inlineCodeSelection } from "./inlineCodeSelection";
import { MATCHES_PER_RANGE, searchMatchHighlight, searchMatchRanges } from "./searchMatches";

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.textContent = "";
});

function open(state: EditorState): EditorView {
  const view = new EditorView({ state, parent: document.body.appendChild(document.createElement("div")) });
  views.push(view);
  return view;
}

const whole = (state: EditorState) => [{ from: 0, to: state.doc.length }];

describe("search-match marks", () => {
  const withQuery = (doc: string, spec: ConstructorParameters<typeof SearchQuery>[0]) => {
    const state = EditorState.create({ doc, extensions: searchMatchHighlight() });
    return state.update({ effects: setSearchQuery.of(new SearchQuery(spec)) }).state;
  };
  const texts = (state: EditorState, ranges = whole(state)) => searchMatchRanges(state, ranges).map(([a, b]) => state.sliceDoc(a, b));

  it.each<[string, string, ConstructorParameters<typeof SearchQuery>[0], string[]]>([
    ["every match, any case", "ab xAb ab", { search: "ab" }, ["ab", "Ab", "ab"]],
    ["case kept when asked", "ab xAb ab", { search: "Ab", caseSensitive: true }, ["Ab"]],
    ["whole words only", "ab xab ab", { search: "ab", wholeWord: true }, ["ab", "ab"]],
    ["a regular expression", "a1 b22 c", { search: "\\d+", regexp: true }, ["1", "22"]],
    ["empty matches left out", "aab", { search: "a*", regexp: true }, ["aa"]],
    ["no query, no marks", "ab ab", { search: "" }, []],
    ["an invalid expression marks nothing", "a(b", { search: "(", regexp: true }, []],
    ["a line break in the query matches across the line end", "xa\nby\na\nb", { search: "a\\nb" }, ["a\nb", "a\nb"]],
    ["a regular expression across the line end", "end\nstart", { search: "d\\ns", regexp: true }, ["d\ns"]],
  ])("%s", (_name, doc, spec, found) => {
    expect(texts(withQuery(doc, spec))).toEqual(found);
  });

  it("marks only inside the given ranges, a match reaching over a range's edge included, each once", () => {
    const state = withQuery("one needle\ntwo nee\ndle three\nfour needle", { search: "nee\\ndle" });
    const line = (n: number) => state.doc.line(n);
    // Only line 3 shows: the match that starts on line 2 still shows its end there.
    expect(searchMatchRanges(state, [{ from: line(3).from, to: line(3).to }])).toEqual([[line(2).to - 3, line(3).from + 3]]);
    // Two ranges that both see it mark it once.
    expect(searchMatchRanges(state, [line(2), line(3)].map((l) => ({ from: l.from, to: l.to })))).toHaveLength(1);
    const plain = withQuery("needle\n".repeat(100), { search: "needle" });
    const shown = { from: plain.doc.line(10).from, to: plain.doc.line(19).to };
    expect(searchMatchRanges(plain, [shown])).toHaveLength(10);
  });

  it("stops at the cap in one range full of matches", () => {
    const state = withQuery("a".repeat(3 * MATCHES_PER_RANGE), { search: "a" });
    expect(searchMatchRanges(state, whole(state))).toHaveLength(MATCHES_PER_RANGE);
  });

  it("draws marks for the query without any panel, and follows query and text changes", () => {
    const view = open(EditorState.create({ doc: "cat dog cat", extensions: searchMatchHighlight() }));
    const marked = () => Array.from(view.contentDOM.querySelectorAll(".cm-searchMatch")).map((m) => m.textContent);
    expect(marked()).toEqual([]);
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: "cat" })) });
    expect(marked()).toEqual(["cat", "cat"]);
    view.dispatch({ changes: { from: view.state.doc.length, insert: " cat" } });
    expect(marked()).toEqual(["cat", "cat", "cat"]);
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: "dog" })) });
    expect(marked()).toEqual(["dog"]);
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: "" })) });
    expect(marked()).toEqual([]);
  });

  it("never turns a selection into a query of its own", () => {
    const view = open(EditorState.create({ doc: "cat dog cat", selection: EditorSelection.single(0, 3), extensions: searchMatchHighlight() }));
    view.dispatch({ selection: EditorSelection.single(4, 7) });
    expect(view.contentDOM.querySelectorAll(".cm-searchMatch")).toHaveLength(0);
  });
});

describe("inline code in the selection", () => {
  const note = (doc: string, selection: EditorSelection, extensions: Extension = []) => {
    return parsedState({ doc, selection, extensions: [EditorState.allowMultipleSelections.of(true), markdownSetup(), extensions] });
  };
  const marked = (doc: string, ...ranges: Array<[number, number]>) => {
    const state = note(doc, EditorSelection.create(ranges.map(([a, b]) => EditorSelection.range(a, b))));
    return selectedInlineCode(state, whole(state)).map(([a, b]) => state.sliceDoc(a, b));
  };
  const doc = "a `code` b `more` c";

  it.each<[string, Array<[number, number]>, string[]]>([
    ["all of it when the selection covers it", [[0, doc.length]], ["`code`", "`more`"]],
    ["only the selected part", [[4, 6]], ["od"]],
    ["the overlap of a selection leaving the code", [[4, 10]], ["ode`"]],
    ["nothing for a caret", [[5, 5]], []],
    ["nothing for a selection that only touches it", [[0, 2]], []],
    ["each range of a multiple selection", [[3, 4], [13, 15]], ["c", "or"]],
    ["a backwards selection alike", [[10, 0]], ["`code`"]],
  ])("%s", (_name, ranges, parts) => {
    expect(marked(doc, ...ranges)).toEqual(parts);
  });

  it.each([
    ["a fenced block", "```\na `x` b\n```\n"],
    ["an indented code block", "    a `x` b\n"],
    ["an unclosed backtick", "a `x b\n"],
  ])("marks nothing in %s", (_name, text) => {
    expect(marked(text, [0, text.length])).toEqual([]);
  });

  it("looks only at the visible part of a very long selection", () => {
    const text = "line with `code` in it\n".repeat(20000);
    const state = note(text, EditorSelection.single(0, text.length));
    const shown = { from: state.doc.line(100).from, to: state.doc.line(129).to };
    const parts = selectedInlineCode(state, [shown]);
    expect(parts).toHaveLength(30);
    expect(parts.every(([a, b]) => a >= shown.from && b <= shown.to)).toBe(true);
  });

  it("holds live preview's inline code inside, and follows the selection", () => {
    const text = "see `code` here\n\nend";
    const view = open(note(text, EditorSelection.single(text.length), [livePreview({}), inlineCodeSelection()]));
    const selected = () => Array.from(view.contentDOM.querySelectorAll(".cm-md-code-selected"));
    expect(selected()).toHaveLength(0);
    view.dispatch({ selection: EditorSelection.single(0, 15) });
    // The style rule that lets the selection colour show keys on this nesting.
    expect(view.contentDOM.querySelector(".cm-md-code")?.closest(".cm-md-code-selected")).not.toBeNull();
    view.dispatch({ selection: EditorSelection.single(0, 8) });
    expect(selected().map((m) => m.textContent).join("")).toBe("`cod");
    view.dispatch({ selection: EditorSelection.cursor(0) });
    expect(selected()).toHaveLength(0);
  });
});
