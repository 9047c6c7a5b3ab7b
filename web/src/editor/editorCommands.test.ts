import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import {
  TABLE_TEMPLATE,
  classifyLinkUrl,
  codeBlockSpec,
  findAnchorHeading,
  headingSlug,
  horizontalRuleSpec,
  linkSpec,
  linkUrlAt,
  setHeadingSpec,
  tableSpec,
} from "./editorCommands";
import { markdownSetup } from "./markdownSetup";

/** Runs a command on "text" where "|" marks the caret or "[...]" a selection; gives the result marked the same way. */
function run(marked: string, command: (state: EditorState) => TransactionSpec | null): string {
  const anchor = marked.includes("[") ? marked.indexOf("[") : marked.indexOf("|");
  const doc = marked.replace(/[[\]|]/g, "");
  const head = marked.includes("]") ? marked.indexOf("]") - 1 : anchor;
  let state = EditorState.create({ doc, selection: EditorSelection.range(anchor, head) });
  const spec = command(state);
  if (spec) state = state.update(spec).state;
  const { from, to } = state.selection.main;
  const text = state.doc.toString();
  return from === to ? text.slice(0, from) + "|" + text.slice(from) : text.slice(0, from) + "[" + text.slice(from, to) + "]" + text.slice(to);
}

describe("format commands", () => {
  it.each([
    ["heading on a plain line", "Ti|tle", 2, "## Ti|tle"],
    ["replaces the marker, caret stays in the text", "### Ti|tle", 1, "# Ti|tle"],
    ["paragraph removes the marker", "## Ti|tle", 0, "Ti|tle"],
    ["caret inside the old marker goes to the text start", "#|## Title", 1, "# |Title"],
    ["works on the line where the selection starts", "[one\ntw]o", 6, "###### [one\ntw]o"],
    ["a bare hash run counts as a marker", "##|", 3, "### |"],
  ] as const)("%s", (_name, input, level, expected) => {
    expect(run(input, (s) => setHeadingSpec(s, level))).toBe(expected);
  });

  it.each([
    ["an empty caret on its own line", "a\n|\nb", "a\n```\n|\n```\nb"],
    ["a selection inside a line", "x[code]y", "x\n```\n[code]\n```\ny"],
    ["whole lines", "[l1\nl2]", "```\n[l1\nl2]\n```"],
  ])("code block: %s", (_name, input, expected) => {
    expect(run(input, codeBlockSpec)).toBe(expected);
  });

  it("inserts a table and a rule in place of the selection", () => {
    expect(run("a[x]b", tableSpec)).toBe(`a${TABLE_TEMPLATE}|b`);
    expect(run("a[x]b", horizontalRuleSpec)).toBe("a\n---\n|b");
  });

  it.each([
    ["link around a selection", "see [docs] here", false, "see [docs](|) here"],
    ["link around the word at the caret", "see do|cs here", false, "see [docs](|) here"],
    ["empty link puts the caret between the brackets", "a | b", false, "a [|]() b"],
    ["picture with an empty text goes inside the parentheses", "a | b", true, "a ![](|) b"],
    ["picture around a Thai word", "ภาษา|ไทย", true, "![ภาษา](|)ไทย"],
  ] as const)("%s", (_name, input, image, expected) => {
    expect(run(input, (s) => linkSpec(s, image))).toBe(expected);
  });

  it("changes nothing in a read-only editor", () => {
    const state = EditorState.create({ doc: "Title", extensions: EditorState.readOnly.of(true) });
    expect(setHeadingSpec(state, 1)).toBeNull();
    expect(codeBlockSpec(state)).toBeNull();
    expect(linkSpec(state, false)).toBeNull();
  });
});

describe("links", () => {
  it("slugs headings the way anchors name them", () => {
    expect(headingSlug("  Straße und   Weg! ")).toBe("straße-und-weg");
    expect(headingSlug("C++ & co-op")).toBe("c-co-op");
  });

  it.each([
    ["#straße-und-weg", { kind: "anchor", anchor: "straße-und-weg" }],
    ["https://example.org/x", { kind: "external", url: "https://example.org/x" }],
    ["MAILTO:me@example.org", { kind: "external", url: "MAILTO:me@example.org" }],
    ["ftp://files.example.org", { kind: "none" }],
    ["obsidian:open", { kind: "none" }],
    ["file:///home/me/a.md", { kind: "local", url: "file:///home/me/a.md" }],
    ["C:\\notes\\a.md", { kind: "local", url: "C:\\notes\\a.md" }],
    ["d:/notes/a.md", { kind: "local", url: "d:/notes/a.md" }],
    ["../other note.md", { kind: "local", url: "../other note.md" }],
  ])("%s", (url, action) => {
    expect(classifyLinkUrl(url)).toEqual(action);
  });

  const doc = "# Intro\n\n```\n# not a heading\n```\n\n## Straße und Weg ##\n\nGo [there](#stra%C3%9Fe-und-weg) or [bad](#%E0%A4%A) or [web]( https://example.org ).";
  const state = EditorState.create({ doc, extensions: markdownSetup() });
  // A parse budget no loaded test machine runs out of.
  const PARSE = 10_000;

  it("finds the heading an anchor names, percent-encoded or not", () => {
    const target = doc.indexOf("## Straße");
    expect(findAnchorHeading(state, "stra%C3%9Fe-und-weg", PARSE)).toBe(target);
    expect(findAnchorHeading(state, "straße-und-weg", PARSE)).toBe(target);
    expect(findAnchorHeading(state, "not-a-heading", PARSE)).toBeNull();
    expect(findAnchorHeading(state, "%E0%A4%A", PARSE)).toBeNull();
  });

  it("reads the trimmed URL of the link under a position", () => {
    expect(linkUrlAt(state, doc.indexOf("there"), PARSE)).toBe("#stra%C3%9Fe-und-weg");
    expect(linkUrlAt(state, doc.indexOf("[web]") + 2, PARSE)).toBe("https://example.org");
    expect(linkUrlAt(state, doc.indexOf("Go"), PARSE)).toBeNull();
  });
});
