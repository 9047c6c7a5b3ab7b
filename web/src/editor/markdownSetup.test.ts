import { EditorSelection, EditorState, type Transaction } from "@codemirror/state";
import { ensureSyntaxTree, foldable, forceParsing, LanguageDescription, syntaxTree } from "@codemirror/language";
import { EditorView, keymap } from "@codemirror/view";
import { describe, expect, it, vi } from "vitest";
import { LONG_LINE_LENGTH, listIndent, markdownSetup, plainMarkdownSupport } from "./markdownSetup";
import { CODE_LANGUAGES } from "./languageFiles";
import { parsedState } from "./testing/parsedState";

function nodes(doc: string): Array<{ name: string; text: string }> {
  const state = EditorState.create({ doc, extensions: [markdownSetup()] });
  const out: Array<{ name: string; text: string }> = [];
  ensureSyntaxTree(state, doc.length, 5000)!.iterate({
    enter: (n) => {
      out.push({ name: n.name, text: doc.slice(n.from, n.to) });
    },
  });
  return out;
}

const names = (doc: string) => nodes(doc).map((n) => n.name);

describe("markdownSetup", () => {
  it("never makes a heading of a line of === or --- under text; # headings stay", () => {
    const doc = "Title\n===\n\nSub\n---\n\n# Real";
    const all = names(doc);
    expect(all).not.toContain("SetextHeading1");
    expect(all).not.toContain("SetextHeading2");
    expect(nodes(doc).find((n) => n.name === "ATXHeading1")?.text).toBe("# Real");
  });

  it.each([
    ["x==mark==y", ["==mark=="]],
    ["==a== and ==b==", ["==a==", "==b=="]],
    ["a = b == c", []],
    ["==open only", []],
  ])("highlight in %j", (doc, expected) => {
    const found = nodes(doc);
    expect(found.filter((n) => n.name === "Highlight").map((n) => n.text)).toEqual(expected);
    if (expected.length) expect(found.filter((n) => n.name === "HighlightMark").map((n) => n.text)).toEqual(expected.flatMap(() => ["==", "=="]));
  });

  it("keeps the GitHub extensions, super- and subscript and emoji", () => {
    const all = names("| a | b |\n| - | - |\n| 1 | 2 |\n\n- [x] done ~~old~~ x^2^ H~2~O :smile: https://example.org");
    for (const name of ["Table", "Task", "Strikethrough", "Superscript", "Subscript", "Emoji", "URL"]) expect(all).toContain(name);
  });

  describe("a line too long to read for inline Markdown", () => {
    // Emphasis, a link and a heading mark all through it, as a pasted log line has them.
    const long = (n: number) => "*a* [b](c) _d_ ".repeat(Math.ceil(n / 15)).slice(0, n);
    const tree = (doc: string, support = markdownSetup()) => {
      const state = EditorState.create({ doc, extensions: [support] });
      const out: Array<{ name: string; from: number; to: number }> = [];
      ensureSyntaxTree(state, doc.length, 5000)!.iterate({ enter: (n) => void out.push({ name: n.name, from: n.from, to: n.to }) });
      return out;
    };
    const over = long(LONG_LINE_LENGTH + 1);

    it.each([
      ["alone", over, [["LongLine", 0, over.length]]],
      ["after a paragraph it would have continued", `a *b*\n${over}\nc`, [
        ["Paragraph", 0, 5], ["Emphasis", 2, 5], ["EmphasisMark", 2, 3], ["EmphasisMark", 4, 5],
        ["LongLine", 6, 6 + over.length],
        ["Paragraph", 7 + over.length, 8 + over.length],
      ]],
      ["as a heading", `# ${over}`, [["LongLine", 0, over.length + 2]]],
      ["in a list item", `- ${over}`, [["BulletList", 0, over.length + 2], ["ListItem", 0, over.length + 2], ["ListMark", 0, 1], ["LongLine", 2, over.length + 2]]],
      ["in a quote", `> ${over}`, [["Blockquote", 0, over.length + 2], ["QuoteMark", 0, 1], ["LongLine", 2, over.length + 2]]],
    ])("%s is one block with nothing parsed inside", (_what, doc, blocks) => {
      expect(tree(doc).map((n) => [n.name, n.from, n.to])).toEqual([["Document", 0, doc.length], ...blocks]);
    });

    it("a line at the limit is still read", () => {
      const names = tree(long(LONG_LINE_LENGTH)).map((n) => n.name);
      expect(names).toContain("Paragraph");
      expect(names).toContain("Emphasis");
      expect(names).toContain("Link");
      expect(names).not.toContain("LongLine");
    });

    it("in a fenced block the line stays code; in a text file's Markdown it is a block too", () => {
      expect(tree("```\n" + over + "\n```").map((n) => n.name)).toEqual(["Document", "FencedCode", "CodeMark", "CodeText", "CodeMark"]);
      expect(tree(over, plainMarkdownSupport()).map((n) => n.name)).toEqual(["Document", "LongLine"]);
    });
  });

  it("finds a fence's language by name or alias, DBML included", () => {
    expect(LanguageDescription.matchLanguageName(CODE_LANGUAGES, "dbml")?.name).toBe("DBML");
    expect(LanguageDescription.matchLanguageName(CODE_LANGUAGES, "js")?.name).toBe("JavaScript");
  });
});

function indent(doc: string, anchor: number, head = anchor, direction: 1 | -1 = 1, readOnly = false) {
  let state = EditorState.create({ doc, selection: EditorSelection.range(anchor, head), extensions: EditorState.readOnly.of(readOnly) });
  const applied = listIndent(direction)({
    state,
    dispatch: (tr) => {
      state = tr.state;
    },
  });
  return { applied, text: state.doc.toString() };
}

describe("listIndent", () => {
  it.each([
    ["both items selected", "1. a\n1. b", 0, 9, 1, "    1. a\n    2. b"],
    ["second item alone", "1. a\n1. b", 7, 7, 1, "1. a\n    1. b"],
    ["continues the numbering at the new depth", "1. a\n    1. x\n2. b", 15, 15, 1, "1. a\n    1. x\n    2. b"],
    ["a bullet above at the same depth gives 1", "- a\n    - x\n3. b", 14, 14, 1, "- a\n    - x\n    1. b"],
    ["outdent renumbers after the item above", "1. a\n    1. b", 9, 9, -1, "1. a\n2. b"],
    ["a tab counts four columns", "1. a\n\t1. b", 6, 6, -1, "1. a\n2. b"],
    ["blank lines are skipped in a multi-line selection", "1. a\n\n1. b", 0, 10, 1, "    1. a\n\n    2. b"],
    ["a selection ending at a line start leaves that line", "1. a\n1. b", 0, 5, 1, "    1. a\n1. b"],
    ["other selected lines move too", "1. a\ntext", 0, 9, 1, "    1. a\n    text"],
  ] as const)("%s", (_name, doc, anchor, head, direction, expected) => {
    const result = indent(doc, anchor, head, direction);
    expect(result.applied).toBe(true);
    expect(result.text).toBe(expected);
  });

  it("does not apply without an ordered item, nor in a read-only editor", () => {
    expect(indent("- a\n- b", 0, 7).applied).toBe(false);
    expect(indent("plain", 2).applied).toBe(false);
    expect(indent("1. a", 2, 2, 1, true).applied).toBe(false);
  });

  it("consumes Shift-Tab at indent 0 without a change", () => {
    const result = indent("1. a", 2, 2, -1);
    expect(result).toMatchObject({ applied: true, text: "1. a" });
  });

  it("works on the main selection as one edit, keeps it in place and drops the others", () => {
    let state = EditorState.create({
      doc: "1. a\n1. b",
      selection: EditorSelection.create([EditorSelection.cursor(8), EditorSelection.cursor(1)], 0),
      extensions: EditorState.allowMultipleSelections.of(true),
    });
    let events: string[] = [];
    listIndent(1)({
      state,
      dispatch: (tr) => {
        events = ["input.indent", "delete.dedent"].filter((e) => tr.isUserEvent(e));
        state = tr.state;
      },
    });
    expect(state.doc.toString()).toBe("1. a\n    1. b");
    expect(events).toEqual(["input.indent"]);
    expect(state.selection.ranges).toHaveLength(1);
    expect(state.sliceDoc(state.selection.main.head - 1, state.selection.main.head + 1)).toBe("b");
  });
});

describe("the note's HTML and the Markdown around it", () => {
  const html = "<div>\n<b>bold</b>\n</div>\n\nText with <i>tag</i>.";

  it.each([false, true])("parses HTML inside a note with the HTML parser once its chunk is in (sectioned: %s)", async (sectioned) => {
    const view = new EditorView({ doc: html, extensions: [markdownSetup({ sectioned })] });
    const at = (pos: number) => {
      forceParsing(view, view.state.doc.length, 5000);
      return syntaxTree(view.state).resolveInner(pos, 1).name;
    };
    // The blocks are known at once; what is inside them arrives with the chunk.
    expect(syntaxTree(view.state).topNode.firstChild?.name).toBe("HTMLBlock");
    await vi.waitFor(() => expect([at(1), at(html.indexOf("<i>") + 1)]).toEqual(["TagName", "TagName"]), { timeout: 10_000 });
    view.destroy();
  });

  it("closes a block tag typed in a note once the HTML help has joined", async () => {
    const view = new EditorView({ doc: "text\n\n<div", selection: { anchor: 10 }, extensions: [markdownSetup()] });
    const handlers = () => view.state.facet(EditorView.inputHandler);
    await vi.waitFor(() => expect(handlers().length).toBeGreaterThan(0), { timeout: 10_000 });
    forceParsing(view, view.state.doc.length, 5000);
    const insert = () => view.state.update({ changes: { from: 10, insert: ">" }, selection: { anchor: 11 } });
    expect(handlers().some((h) => h(view, 10, 10, ">", insert))).toBe(true);
    expect(view.state.doc.toString()).toBe("text\n\n<div></div>");
    view.destroy();
  });

  it.each([
    ["a heading folds its section up to the next heading of its level", "# A\ntext\n## B\nmore\n# C\nend", 1, "\ntext\n## B\nmore"],
    ["a lower heading folds only its own section", "# A\n## B\nmore\n## C\nx", 2, "\nmore"],
    ["the last heading folds to the end", "# A\ntext\n\nlast", 1, "\ntext\n\nlast"],
    ["a heading with nothing under it does not fold", "# A\n# B", 1, null],
  ])("%s", (_name, doc, line, folded) => {
    const state = parsedState({ doc, extensions: [markdownSetup()] });
    const { from, to } = state.doc.line(line);
    const range = foldable(state, from, to);
    expect(range && doc.slice(range.from, range.to)).toBe(folded);
  });

  it("continues a list on Enter, as the Markdown keymap does", () => {
    let state = EditorState.create({ doc: "- one", selection: { anchor: 5 }, extensions: [markdownSetup()] });
    const enter = state.facet(keymap).flat().find((b) => b.key === "Enter")!;
    enter.run!({ state, dispatch: (tr: Transaction) => void (state = tr.state) } as unknown as EditorView);
    expect(state.doc.toString()).toBe("- one\n- ");
  });

  it("reads a fenced Markdown block as plain CommonMark, not as a note's Markdown", async () => {
    const found = LanguageDescription.matchLanguageName(CODE_LANGUAGES, "markdown")!;
    const support = await found.load();
    const state = EditorState.create({ doc: "x ==mark== <b>bold</b>\n\nTitle\n===", extensions: [support] });
    const inner: string[] = [];
    ensureSyntaxTree(state, state.doc.length, 5000)!.iterate({ enter: (n) => void inner.push(n.name) });
    expect(inner).toContain("SetextHeading1");
    expect(inner).toContain("HTMLTag");
    expect(inner).not.toContain("Highlight");
  });
});
