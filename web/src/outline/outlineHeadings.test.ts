import { EditorState } from "@codemirror/state";
import { html } from "@codemirror/lang-html";
import { describe, expect, it } from "vitest";
import { markdownSetup } from "../editor/markdownSetup";
import { htmlHeadings, markdownHeadings } from "./outlineHeadings";

describe("markdownHeadings", () => {
  it("lists top-level headings with their visible text", () => {
    const doc = [
      "# **Bold** and _em_ `code`",
      "",
      "> # quoted",
      "- # in a list",
      "",
      "## [Link](https://x.org \"t\") ==mark== ~~old~~ \\#1 &amp; &copy;",
      "###",
      "###### Deep ###",
    ].join("\n");
    const state = EditorState.create({ doc, extensions: markdownSetup() });
    expect(markdownHeadings(state, 10_000)).toEqual([
      { level: 1, text: "Bold and em code", from: 0, line: 1 },
      { level: 2, text: "Link mark old #1 & &copy;", from: doc.indexOf("## ["), line: 6 },
      { level: 6, text: "Deep", from: doc.indexOf("######"), line: 8 },
    ]);
  });
});

describe("markdownHeadings of a long note parsed in sections", () => {
  // Sections of 16 KB and more: a few dozen of them, each with headings and prose.
  const note = Array.from({ length: 400 }, (_, i) => `## Part ${i}\n\n${"Some prose of the part, long enough. ".repeat(8)}\n\n- item\n`).join("\n");
  const at = (text: string) => note.indexOf(text);
  type Edit = [name: string, changes: (doc: string) => { from: number; to?: number; insert: string }];
  // Applied in turn, each to the state the one before left, as typing would.
  const EDITS: Edit[] = [
    ["a word typed in prose", () => ({ from: at("## Part 200") - 5, insert: "word " })],
    ["a heading retitled", () => ({ from: at("## Part 300") + 3, insert: "Renamed " })],
    ["lines added before many headings", () => ({ from: at("## Part 10"), insert: "more\n\nlines\n\n" })],
    ["a heading made prose", (doc) => ({ from: doc.indexOf("## Part 150"), to: doc.indexOf("## Part 150") + 3, insert: "" })],
    ["a heading typed into a blank line", (doc) => ({ from: doc.indexOf("## Part 250"), insert: "# New top\n\n" })],
    ["a fence opened that swallows the headings after it", (doc) => ({ from: doc.indexOf("## Part 390"), insert: "```\n" })],
    ["the fence closed again", (doc) => ({ from: doc.length, insert: "\n```\n" })],
  ];

  it("are those of the whole note read afresh, after each edit", () => {
    let state = EditorState.create({ doc: note, extensions: markdownSetup({ sectioned: true }) });
    expect(markdownHeadings(state, 60_000)).toHaveLength(400);
    for (const [name, edit] of EDITS) {
      state = state.update({ changes: edit(state.doc.toString()) }).state;
      const fresh = EditorState.create({ doc: state.doc.toString(), extensions: markdownSetup() });
      expect(markdownHeadings(state, 60_000), name).toEqual(markdownHeadings(fresh, 60_000));
    }
  });
});

describe("htmlHeadings", () => {
  it("lists h1-h6 elements with decoded text, not looking inside a heading", () => {
    const doc = "<H1 class=a>Intro &amp; <b>more</b><!-- hidden --></H1>\n<p>x</p>\n<h2>&#x41;&#66;&nbsp;c</h2><h3> </h3><h4>outer <h5>inner</h5></h4>";
    const state = EditorState.create({ doc, extensions: html() });
    expect(htmlHeadings(state, 10_000).map(({ level, text }) => ({ level, text }))).toEqual([
      { level: 1, text: "Intro & more" },
      { level: 2, text: "AB c" },
      { level: 4, text: "outer inner" },
    ]);
  });
});
