import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { search } from "@codemirror/search";
import { describe, expect, it } from "vitest";
import {
  MATCH_COUNT_CAP,
  clearQuerySpec,
  countMatches,
  findNextSpec,
  findPrevSpec,
  replaceAllSpec,
  replaceNextSpec,
  setQuerySpec,
  type SearchOptions,
} from "./editorSearch";

function editor(doc: string, cursor = 0, extra: { readOnly?: boolean } = {}) {
  let state = EditorState.create({
    doc,
    selection: EditorSelection.cursor(cursor),
    extensions: [search(), EditorState.readOnly.of(!!extra.readOnly)],
  });
  const apply = (spec: TransactionSpec | null) => {
    if (spec) state = state.update(spec).state;
    return countMatches(state);
  };
  return {
    get state() {
      return state;
    },
    query: (query: string, more: Partial<SearchOptions> = {}) =>
      apply(setQuerySpec(state, { query, replace: "", caseSensitive: false, regexp: false, wholeWord: false, ...more })),
    next: () => apply(findNextSpec(state)),
    prev: () => apply(findPrevSpec(state)),
    replaceNext: () => apply(replaceNextSpec(state)),
    replaceAll: () => apply(replaceAllSpec(state)),
    clear: () => apply(clearQuerySpec()),
    moveTo: (pos: number) => apply({ selection: EditorSelection.cursor(pos) }),
    selected: () => state.sliceDoc(state.selection.main.from, state.selection.main.to),
    text: () => state.doc.toString(),
  };
}

describe("search query", () => {
  it("selects the first match at or after the selection start, else the first of the text", () => {
    const ed = editor("cat dog cat dog", 5);
    expect(ed.query("cat")).toEqual({ total: 2, current: 2 });
    expect(ed.state.selection.main.from).toBe(8);
    const wrap = editor("cat dog", 5);
    expect(wrap.query("cat")).toEqual({ total: 1, current: 1 });
  });

  it.each([
    ["\\n as a line break", "one\ntwo", "e\\nt", {}, 1],
    ["\\t as a tab", "a\tb", "a\\tb", {}, 1],
    ["\\\\ as one backslash", "a\\b", "a\\\\b", {}, 1],
    ["case-insensitive by default", "Cat cat", "cat", {}, 2],
    ["case-sensitive on request", "Cat cat", "cat", { caseSensitive: true }, 1],
    ["whole word", "cat catalog", "cat", { wholeWord: true }, 1],
    ["regular expression", "a1 b22 c333", "\\d+", { regexp: true }, 3],
    ["invalid regular expression", "a(b", "(", { regexp: true }, 0],
    ["empty query", "abc", "", {}, 0],
  ] as const)("%s", (_name, doc, query, more, total) => {
    const ed = editor(doc);
    expect(ed.query(query, more).total).toBe(total);
  });

  it("selects and marks nothing for an invalid regular expression", () => {
    const ed = editor("a(b", 1);
    expect(ed.query("(", { regexp: true })).toEqual({ total: 0, current: 0 });
    expect(ed.state.selection.main.empty).toBe(true);
    expect(ed.next()).toEqual({ total: 0, current: 0 });
    expect(ed.replaceAll()).toEqual({ total: 0, current: 0 });
    expect(ed.text()).toBe("a(b");
  });

  it("counts at most 100,000 matches; a selected match beyond reads current 0", () => {
    const doc = "x".repeat(150_000);
    const ed = editor(doc);
    expect(ed.query("x")).toEqual({ total: MATCH_COUNT_CAP, current: 1 });
    const beyond = editor(doc, 120_000);
    expect(beyond.query("x")).toEqual({ total: MATCH_COUNT_CAP, current: 0 });
  });

  it("walks forward and back, wrapping round the text", () => {
    const ed = editor("a1 a2 a3");
    ed.query("a\\d", { regexp: true });
    expect(ed.next()).toEqual({ total: 3, current: 2 });
    expect(ed.next()).toEqual({ total: 3, current: 3 });
    expect(ed.next()).toEqual({ total: 3, current: 1 });
    expect(ed.prev()).toEqual({ total: 3, current: 3 });
    expect(ed.prev()).toEqual({ total: 3, current: 2 });
  });

  it("clear installs an empty query", () => {
    const ed = editor("aaa");
    ed.query("a");
    expect(ed.clear()).toEqual({ total: 0, current: 0 });
  });
});

describe("replace", () => {
  it("replaceNext of a with aa replaces two different matches of the old text", () => {
    const ed = editor("a b a c a");
    ed.query("a", { replace: "aa" });
    ed.replaceNext();
    expect(ed.text()).toBe("aa b a c a");
    expect(ed.state.selection.main.from).toBe(5);
    ed.replaceNext();
    expect(ed.text()).toBe("aa b aa c a");
    expect(ed.state.selection.main.from).toBe(10);
  });

  it("never selects the just inserted text when the only match was replaced", () => {
    const ed = editor("a");
    ed.query("a", { replace: "aa" });
    ed.replaceNext();
    expect(ed.text()).toBe("aa");
    expect(ed.state.selection.main).toMatchObject({ from: 2, to: 2 });
    ed.replaceNext();
    expect(ed.text()).toBe("aa");
  });

  it("only selects the next match when the selection is not a match", () => {
    const ed = editor("xx a");
    ed.query("a", { replace: "b" });
    ed.moveTo(0);
    expect(ed.replaceNext()).toEqual({ total: 1, current: 1 });
    expect(ed.text()).toBe("xx a");
    expect(ed.replaceNext()).toEqual({ total: 0, current: 0 });
    expect(ed.text()).toBe("xx b");
  });

  it("uses groups and escapes in a regular-expression replacement", () => {
    const ed = editor("key=value");
    ed.query("(\\w+)=(\\w+)", { regexp: true, replace: "$2\\t$1 $&" });
    ed.replaceNext();
    expect(ed.text()).toBe("value\tkey key=value");
  });

  it("replaceAll replaces every match, also beyond the count cap", () => {
    const ed = editor("ab".repeat(100_001));
    ed.query("a", { replace: "" });
    ed.replaceAll();
    expect(ed.text()).toBe("b".repeat(100_001));
  });

  it("changes nothing in a read-only editor", () => {
    const ed = editor("a a", 0, { readOnly: true });
    ed.query("a", { replace: "b" });
    ed.replaceNext();
    ed.replaceAll();
    expect(ed.text()).toBe("a a");
  });
});
