import { beforeAll, describe, expect, it } from "vitest";
import { EditorSelection, EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { Language, LanguageDescription, ensureSyntaxTree, forceParsing, syntaxHighlighting } from "@codemirror/language";
import { highlightTree } from "@lezer/highlight";
import type { Tree } from "@lezer/common";
import { CODE_LANGUAGES, EDITOR_HIGHLIGHT_STYLE } from "./languageFiles";
import { markdownSetup } from "./markdownSetup";
import { SectionedParser } from "./sectionedParser";
import { highlightRange, sectionHighlighting } from "./sectionHighlight";

const plain = markdownSetup().language;
const sectioned = (length: number) => new Language(plain.data, new SectionedParser(plain.parser, length), [], plain.name);

const section = (n: number) =>
  [
    `# Section ${n}`,
    "",
    `Text with **bold ${n}**, _emphasis_, \`code\`, a [link](https://example.org/${n}) and ==mark==.`,
    "",
    "```js",
    `const value${n} = ${n} * 2; // comment`,
    "```",
    "",
    "> quoted *text*",
    "",
  ].join("\n");
const doc = Array.from({ length: 30 }, (_, i) => section(i)).join("\n");

type Span = [number, number, string];

function spans(tree: Tree, from: number, to: number, whole: boolean): Span[] {
  const out: Span[] = [];
  const put = (a: number, b: number, cls: string) => void out.push([a, b, cls]);
  if (whole) highlightTree(tree, EDITOR_HIGHLIGHT_STYLE, put, from, to);
  else highlightRange(tree, EDITOR_HIGHLIGHT_STYLE, from, to, put);
  return out;
}

describe("section highlighting", () => {
  let tree: Tree;
  beforeAll(async () => {
    await LanguageDescription.matchLanguageName(CODE_LANGUAGES, "js")!.load();
    tree = ensureSyntaxTree(EditorState.create({ doc, extensions: sectioned(256) }), doc.length, 1e9)!;
    expect(tree.children.length).toBeGreaterThan(5);
  });

  const cut = (k: number) => tree.positions[k];
  it.each([
    ["the whole note", () => [0, doc.length]],
    ["a range inside one section", () => [cut(3) + 10, cut(3) + 90]],
    ["a range across several sections", () => [cut(2) + 40, cut(5) + 40]],
    ["a range from one cut to another", () => [cut(2), cut(4)]],
    ["the last section to the end", () => [cut(tree.children.length - 1) + 1, doc.length]],
  ])("colours %s as the whole tree's walk does", (_label, range) => {
    const [from, to] = range();
    const expected = spans(tree, from, to, true);
    expect(expected.length).toBeGreaterThan(0);
    expect(spans(tree, from, to, false)).toEqual(expected);
  });

  it("draws the same marks in the editor as the editor's own highlighter", () => {
    const draw = (extension: Extension) => {
      const parent = document.body.appendChild(document.createElement("div"));
      const view = new EditorView({
        state: EditorState.create({ doc, selection: EditorSelection.cursor(doc.length), extensions: [sectioned(256), extension] }),
        parent,
      });
      forceParsing(view, doc.length, 1e9);
      view.dispatch({ changes: { from: doc.indexOf("bold 20"), insert: "x" } });
      forceParsing(view, view.state.doc.length, 1e9);
      const html = Array.from(view.contentDOM.querySelectorAll(".cm-line"), (line) => line.innerHTML);
      view.destroy();
      parent.remove();
      return html;
    };
    const expected = draw(syntaxHighlighting(EDITOR_HIGHLIGHT_STYLE, { fallback: true }));
    expect(expected.some((line) => line.includes("<span class="))).toBe(true);
    expect(draw(sectionHighlighting(EDITOR_HIGHLIGHT_STYLE))).toEqual(expected);
  });
});
