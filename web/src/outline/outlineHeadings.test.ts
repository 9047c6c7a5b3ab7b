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
