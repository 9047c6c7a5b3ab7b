import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ensureSyntaxTree, forceParsing } from "@codemirror/language";
import { history, undo } from "@codemirror/commands";
import { afterEach, describe, expect, it } from "vitest";
import { livePreview } from "./livePreview";
import { markdownSetup } from "./markdownSetup";
import { setCellText } from "./inlineFormat";
import { changeTable, parseTable, parseTablePositioned, serializeTable, type TableModel } from "./tableModel";

describe("table parses", () => {
  it.each<[string, string, TableModel | null]>([
    ["compact with alignment", "|a|b|\n|---|:---:|\n|1|2|", { header: ["a", "b"], align: ["", "center"], rows: [["1", "2"]] }],
    ["every alignment, outer pipes optional", "a | b | c | d\n:-- | --: | :-: | ---", { header: ["a", "b", "c", "d"], align: ["left", "right", "center", ""], rows: [] }],
    ["escaped pipes stay in the cell", "| a\\|b | c |\n|---|---|\n| x\\|y | z |", { header: ["a|b", "c"], align: ["", ""], rows: [["x|y", "z"]] }],
    ["short and long rows kept as written", "|a|b|\n|-|-|\n|1|\n|1|2|3|", { header: ["a", "b"], align: ["", ""], rows: [["1"], ["1", "2", "3"]] }],
    ["blank lines dropped", "|a|\n\n|-|\n|1|", { header: ["a"], align: [""], rows: [["1"]] }],
    ["no delimiter row", "|a|b|\n|1|2|", null],
    ["a delimiter row without a dash", "|a|\n|:|", null],
    ["one line", "|a|", null],
  ])("string form: %s", (_name, text, expected) => {
    expect(parseTable(text)).toEqual(expected);
  });

  it("positioned form: trimmed cell texts with their absolute ranges", () => {
    const text = "| a | b\\|c |\n|---|---|\n|x||";
    const t = parseTablePositioned(text, 100)!;
    const at = (c: { from: number; to: number }) => text.slice(c.from - 100, c.to - 100);
    expect(t.header.map((c) => c.text)).toEqual(["a", "b\\|c"]);
    expect(t.header.map(at)).toEqual(["a", "b\\|c"]);
    expect(t.rows[0].map((c) => [c.text, c.from])).toEqual([
      ["x", 100 + text.indexOf("x")],
      ["", 100 + text.indexOf("x") + 2],
    ]);
    expect(parseTablePositioned("|a|\n|b|", 0)).toBeNull();
  });

  it("a trailing backslash written with its space keeps both cells in both parses", () => {
    const text = "|a\\ |b|\n|-|-|";
    expect(parseTable(text)!.header).toEqual(["a\\", "b"]);
    expect(parseTablePositioned(text, 0)!.header.map((c) => c.text)).toEqual(["a\\", "b"]);
  });
});

describe("structural changes", () => {
  const model = (): TableModel => ({ header: ["a", "b", "c"], align: ["left", "", "right"], rows: [["1", "2", "3"], ["4"]] });
  it.each<[string, Parameters<typeof changeTable>[1], string | null]>([
    ["delete a column, short rows padded", { kind: "deleteColumn", index: 1 }, "| a | c |\n| :--- | ---: |\n| 1 | 3 |\n| 4 |  |"],
    ["move a column to the front", { kind: "moveColumn", from: 2, to: 0 }, "| c | a | b |\n| ---: | :--- | --- |\n| 3 | 1 | 2 |\n|  | 4 |  |"],
    ["delete a row", { kind: "deleteRow", index: 0 }, "| a | b | c |\n| :--- | --- | ---: |\n| 4 |  |  |"],
    ["add a column", { kind: "addColumn" }, "| a | b | c | Column |\n| :--- | --- | ---: | --- |\n| 1 | 2 | 3 |  |\n| 4 |  |  |  |"],
    ["add a row", { kind: "addRow" }, "| a | b | c |\n| :--- | --- | ---: |\n| 1 | 2 | 3 |\n| 4 |  |  |\n|  |  |  |"],
    ["moving a column onto itself is refused", { kind: "moveColumn", from: 1, to: 1 }, null],
    ["moving past the header is refused", { kind: "moveColumn", from: 0, to: 3 }, null],
    ["deleting a missing row is refused", { kind: "deleteRow", index: 2 }, null],
  ])("%s", (_name, change, expected) => {
    const next = changeTable(model(), change);
    expect(next === null || next === "none" ? next : serializeTable(next)).toBe(expected);
  });

  it("refuses to delete the only column, and deleting the table answers none", () => {
    expect(changeTable({ header: ["a"], align: [""], rows: [] }, { kind: "deleteColumn", index: 0 })).toBeNull();
    expect(changeTable(model(), { kind: "deleteTable" })).toBe("none");
  });

  it("escapes pipes and cuts long rows when writing", () => {
    expect(serializeTable({ header: ["a|b"], align: [""], rows: [["x", "extra"]] })).toBe("| a\\|b |\n| --- |\n| x |");
  });
});

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.textContent = "";
});

function open(doc: string, { reading = false } = {}): EditorView {
  const parent = document.body.appendChild(document.createElement("div"));
  const state = EditorState.create({
    doc,
    selection: EditorSelection.cursor(doc.length),
    extensions: [history(), markdownSetup(), livePreview(), reading ? [EditorState.readOnly.of(true), EditorView.editable.of(false)] : []],
  });
  ensureSyntaxTree(state, state.doc.length, 5000);
  const view = new EditorView({ state, parent });
  // The state's first parse has a small time budget, which a loaded machine can
  // outrun; the drawings follow the whole tree.
  forceParsing(view, view.state.doc.length, 5000);
  views.push(view);
  return view;
}

const cells = (view: EditorView) => Array.from(view.contentDOM.querySelectorAll<HTMLElement>(".cm-md-tablecell"));
const press = (el: Element) => el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));

/** Types `text` into a cell as the browser would: the cell's text changes, then "input". */
function typeInCell(cell: HTMLElement, text: string, event: Partial<InputEventInit> = {}) {
  cell.focus();
  setCellText(cell, text, text.length);
  cell.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", ...event }));
}

describe("the table widget", () => {
  it("draws the cells with their inline formatting", () => {
    const view = open("before\n\n| **a** | b\\|c |\n|---|:---:|\n| `x` | y<br>z |\n\nafter");
    expect(cells(view).map((c) => c.textContent)).toEqual(["a", "b|c", "x", "y\nz"]);
    expect(cells(view)[0].querySelector("strong")).not.toBeNull();
    expect((view.contentDOM.querySelector('th[data-col="1"]') as HTMLElement).style.textAlign).toBe("center");
  });

  it("typing writes the cell back escaped and keeps the same widget element", () => {
    const view = open("|a|b|\n|-|-|\n|1|2|\n\nend");
    const root = view.contentDOM.querySelector(".cm-md-tableblock");
    const cell = cells(view)[2];
    typeInCell(cell, "a|b");
    expect(view.state.doc.line(3).text).toBe("|a\\|b|2|");
    typeInCell(cell, "a|b\nc");
    expect(view.state.doc.line(3).text).toBe("|a\\|b<br>c|2|");
    expect(view.contentDOM.querySelector(".cm-md-tableblock")).toBe(root);
    expect(cells(view)[2]).toBe(cell);
  });

  it("a backslash typed at the end of a compact cell keeps two cells", () => {
    const view = open("|a|b|\n|-|-|\n\nend");
    const cell = cells(view)[0];
    typeInCell(cell, "a\\");
    expect(view.state.doc.line(1).text).toBe("|a\\ |b|");
    expect(parseTable(view.state.sliceDoc(0, view.state.doc.line(2).to))!.header).toEqual(["a\\", "b"]);
    // The same text again writes nothing more.
    typeInCell(cell, "a\\");
    expect(view.state.doc.line(1).text).toBe("|a\\ |b|");
  });

  it("writes nothing during a composition, once at its end", () => {
    const view = open("|a|b|\n|-|-|\n\nend");
    const cell = cells(view)[1];
    cell.focus();
    cell.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    setCellText(cell, "bก", 2);
    cell.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true }));
    expect(view.state.doc.line(1).text).toBe("|a|b|");
    cell.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true }));
    expect(view.state.doc.line(1).text).toBe("|a|bก|");
  });

  it("structural buttons rewrite the table, and undo brings the text back", () => {
    const first = "|a|b|\n|-|-|\n|1|2|\n\nend";
    const view = open(first);
    press(view.contentDOM.querySelector(".cm-md-tbl-addrow")!);
    expect(view.state.sliceDoc(0, view.state.doc.line(4).to)).toBe("| a | b |\n| --- | --- |\n| 1 | 2 |\n|  |  |");
    press(view.contentDOM.querySelectorAll(".cm-md-tbl-del")[0]);
    expect(view.state.doc.line(1).text).toBe("| b |");
    press(view.contentDOM.querySelector(".cm-md-tbl-addcol")!);
    expect(view.state.doc.line(1).text).toBe("| b | Column |");
    while (undo(view));
    expect(view.state.doc.toString()).toBe(first);
  });

  it.each<[string, string, string]>([
    ["delete table before the end takes the line break after it", "x\n|a|\n|-|\nend", "x\nend"],
    ["delete table at the end of the note", "x\n|a|\n|-|", "x\n"],
  ])("%s", (_name, doc, expected) => {
    const view = open(doc);
    press(view.contentDOM.querySelector(".cm-md-tbl-deltable")!);
    expect(view.state.doc.toString()).toBe(expected);
  });

  it("Tab moves through the cells in order and stops at the last", () => {
    const view = open("|a|b|\n|-|-|\n|1|2|\n\nend");
    const list = cells(view);
    // The test page does not make edited elements focusable by themselves.
    for (const c of list) c.tabIndex = 0;
    list[0].focus();
    const tab = (el: HTMLElement) => el.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
    for (const next of [1, 2, 3, 3]) {
      tab(document.activeElement as HTMLElement);
      expect(document.activeElement).toBe(list[next]);
    }
  });

  it("reading form has no controls and no editable cells", () => {
    const view = open("|a|b|\n|-|-|\n|1|2|\n\nend", { reading: true });
    expect(view.contentDOM.querySelector("[class*=cm-md-tbl-]")).toBeNull();
    expect(cells(view).every((c) => !c.isContentEditable && c.contentEditable !== "true" && c.contentEditable !== "plaintext-only")).toBe(true);
  });

  it("an edit elsewhere in the note keeps the table's drawing", () => {
    const view = open("top\n\n|a|b|\n|-|-|\n\nend");
    const root = view.contentDOM.querySelector(".cm-md-tableblock");
    view.dispatch({ changes: { from: 0, insert: "more " } });
    view.dispatch({ changes: { from: view.state.doc.length, insert: "!" } });
    expect(view.contentDOM.querySelector(".cm-md-tableblock")).toBe(root);
  });
});
