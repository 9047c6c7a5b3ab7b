import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ensureSyntaxTree, forceParsing } from "@codemirror/language";
import { afterEach, describe, expect, it } from "vitest";
import { livePreview } from "./livePreview";
import { markdownSetup } from "./markdownSetup";
import type { MermaidRenderer } from "../viewer/mermaidRender";

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.textContent = "";
});

/** A stand-in renderer: every diagram renders at once to a marked SVG. */
const fakeMermaid: MermaidRenderer = {
  cached: (code) => ({ svg: `<svg data-code="${encodeURIComponent(code)}"></svg>` }),
  render: async (code) => ({ svg: `<svg data-code="${encodeURIComponent(code)}"></svg>` }),
};

/** A live editor on `doc` with the caret at `caret` (or after the text); `reading` makes it read-only. */
function open(doc: string, caret = doc.length, { reading = false } = {}): EditorView {
  const parent = document.body.appendChild(document.createElement("div"));
  const state = EditorState.create({
    doc,
    selection: EditorSelection.cursor(caret),
    extensions: [markdownSetup(), livePreview({ mermaid: fakeMermaid }), reading ? [EditorState.readOnly.of(true), EditorView.editable.of(false)] : []],
  });
  ensureSyntaxTree(state, state.doc.length, 5000);
  const view = new EditorView({ state, parent });
  // The state's first parse has a small time budget, which a loaded machine can
  // outrun; the drawings follow the whole tree.
  forceParsing(view, view.state.doc.length, 5000);
  views.push(view);
  return view;
}

/** The text of each drawn line as the reader sees it: hidden ranges gone, widgets as their text. */
const shown = (view: EditorView) => Array.from(view.contentDOM.querySelectorAll(".cm-line")).map((l) => l.textContent);
const lineClasses = (view: EditorView, n: number) => (view.contentDOM.querySelectorAll(".cm-line")[n] as HTMLElement).className;

function moveTo(view: EditorView, pos: number) {
  view.dispatch({ selection: EditorSelection.cursor(pos) });
}

describe("live preview, marks and the caret", () => {
  it("hides the bold marks unless the caret touches the bold span", () => {
    const doc = "a **b** c\n\nend";
    const view = open(doc, doc.length);
    expect(shown(view)[0]).toBe("a b c");
    expect(view.contentDOM.querySelector(".cm-md-bold")?.textContent).toBe("b");
    for (const [pos, text] of [
      [4, "a **b** c"], // inside
      [7, "a **b** c"], // right after the closing marks: touching counts
      [8, "a b c"], // one further
      [2, "a **b** c"], // right before the opening marks
    ] as const) {
      moveTo(view, pos);
      expect(shown(view)[0], `caret at ${pos}`).toBe(text);
    }
  });

  it("shows '## ' only while the caret is on the heading", () => {
    const view = open("## Title\n\nx");
    expect(shown(view)[0]).toBe("Title");
    expect(lineClasses(view, 0)).toContain("cm-md-h2");
    moveTo(view, 3);
    expect(shown(view)[0]).toBe("## Title");
  });

  it.each<[string, string, number, string, string]>([
    ["quote marks hidden, line classed", "> quoted\n\nx", 0, "quoted", "cm-md-blockquote"],
    ["a rule keeps its text, invisible", "a\n\n---\n\nx", 2, "---", "cm-md-hr-line"],
    ["an escape hides its backslash", "a \\* b\n\nx", 0, "a * b", ""],
    ["a link shows only its text", "see [here](http://x.org) now\n\nx", 0, "see here now", ""],
  ])("%s", (_name, doc, line, text, cls) => {
    const view = open(doc);
    expect(shown(view)[line]).toBe(text);
    if (cls) expect(lineClasses(view, line)).toContain(cls);
  });
});

describe("live preview, lists", () => {
  it("counts items from the first number: 3., 7., 9. read 3., 4., 5.", () => {
    const view = open("3. a\n7. b\n9. c\n\nx");
    expect(Array.from(view.contentDOM.querySelectorAll(".cm-md-list-number"), (e) => e.textContent)).toEqual(["3.", "4.", "5."]);
  });

  it("reading form joins nested ordered counters", () => {
    const view = open("1. a\n    1. b\n    2. c\n2. d\n\nx", 0, { reading: true });
    expect(Array.from(view.contentDOM.querySelectorAll(".cm-md-list-number"), (e) => e.textContent)).toEqual(["1.", "1.1", "1.2", "2."]);
  });

  it("draws task boxes, and a press toggles the marker", () => {
    const view = open("- [ ] task\n- [x] done\n\nx");
    const boxes = view.contentDOM.querySelectorAll(".cm-md-task");
    expect(Array.from(boxes, (b) => b.textContent)).toEqual(["☐", "☑"]);
    expect(shown(view)[0]).toBe("☐ task");
    boxes[0].dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    expect(view.state.doc.line(1).text).toBe("- [x] task");
    view.contentDOM.querySelectorAll(".cm-md-task")[1].dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    expect(view.state.doc.line(2).text).toBe("- [ ] done");
  });

  it("a bare '- ' at the caret already shows a bullet", () => {
    const view = open("text\n- ");
    expect(view.contentDOM.querySelectorAll(".cm-md-bullet")).toHaveLength(1);
  });
});

describe("live preview, code and diagrams", () => {
  it.each<[string, string, string | null, number]>([
    ["a header with the language", "```js\nlet a;\n```\n\nx", "js", 3],
    ["no info string shows 'text'", "```\nplain\n```\n\nx", "text", 3],
    ["an unclosed fence is framed, without header", "```js\nlet a;\nmore", null, 3],
    ["an empty mermaid block is code, not a diagram", "```mermaid\n```\n\nx", "mermaid", 2],
  ])("%s", (_name, doc, label, framed) => {
    const view = open(doc, doc.length);
    expect(view.contentDOM.querySelectorAll(".cm-md-codeline")).toHaveLength(framed);
    const head = view.contentDOM.querySelector(".cm-md-codehead-label");
    expect(head?.textContent ?? null).toBe(label);
    expect(view.contentDOM.querySelector(".cm-md-mermaid")).toBeNull();
  });

  it("draws a MERMAID block as a diagram until the caret enters it", () => {
    const doc = "```MERMAID\ngraph TD; A-->B\n```\n\nx";
    const view = open(doc);
    expect(view.contentDOM.querySelector(".cm-md-mermaid-box svg")?.getAttribute("data-code")).toBe(encodeURIComponent("graph TD; A-->B"));
    moveTo(view, 12);
    expect(view.contentDOM.querySelector(".cm-md-mermaid")).toBeNull();
    expect(view.contentDOM.querySelectorAll(".cm-md-codeline")).toHaveLength(3);
  });

  it("leaves pictures with a blank source or a single-quoted title as text, and an unresolvable one shows its Markdown", async () => {
    const view = open("![a](b.png)\n\n![c]( )\n\n![d](e.png 'T')\n\nx");
    await expect.poll(() => view.contentDOM.querySelector(".cm-md-image-missing")?.textContent).toBe("![a](b.png)");
    expect(shown(view).slice(0, 5)).toEqual(["![a](b.png)", "", "![c]( )", "", "![d](e.png 'T')"]);
  });

  it("renders nothing with hideMarkers false", () => {
    const parent = document.body.appendChild(document.createElement("div"));
    const view = new EditorView({ state: EditorState.create({ doc: "**b** | a |\n|---|\n", extensions: [markdownSetup(), livePreview({ hideMarkers: false })] }), parent });
    views.push(view);
    expect(view.contentDOM.querySelector("[class*=cm-md-]")).toBeNull();
  });
});
