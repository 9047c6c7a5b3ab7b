import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { afterEach, describe, expect, it } from "vitest";
import {
  activeFormatsAt,
  cellActiveFormats,
  cellRawOffsets,
  cellSelection,
  cellSourceBefore,
  cellSourceToText,
  cellText,
  cellTextToSource,
  formatRuns,
  formatTableCell,
  insertCellLineBreak,
  replaceInCell,
  setCellText,
  toggleBlockFormat,
  toggleInText,
  toggleInlineFormat,
  watchTableCellFocus,
  type BlockFormat,
  type InlineFormat,
} from "./inlineFormat";
import { markdownSetup } from "./markdownSetup";
import { parsedState } from "./testing/parsedState";

/** A parsed note where "‸" marks the caret, or "«" and "»" a selection (anchor, head). */
function stateOf(marked: string): EditorState {
  const caret = marked.indexOf("‸");
  const open = marked.indexOf("«");
  const doc = marked.replace(/[‸«»]/g, "");
  const selection = caret >= 0 ? EditorSelection.cursor(caret) : EditorSelection.range(open, marked.indexOf("»") - 1);
  return parsedState({ doc, selection, extensions: [markdownSetup()] });
}

function show(state: EditorState): string {
  const { from, to } = state.selection.main;
  const text = state.doc.toString();
  return from === to ? text.slice(0, from) + "‸" + text.slice(from) : text.slice(0, from) + "«" + text.slice(from, to) + "»" + text.slice(to);
}

function apply(marked: string, command: (s: EditorState) => TransactionSpec | null): { text: string; changed: boolean } {
  const state = stateOf(marked);
  const spec = command(state);
  return spec ? { text: show(state.update(spec).state), changed: true } : { text: show(state), changed: false };
}

describe("inline toggles in the editor", () => {
  it.each<[string, string, InlineFormat, string]>([
    ["caret mid-word wraps the word, caret between the same letters", "one wo‸rd two", "bold", "one **wo‸rd** two"],
    ["bold again at the same caret removes both markers", "one **wo‸rd** two", "bold", "one wo‸rd two"],
    ["a selection between the markers: outside match removed", "a **«bold»** b", "bold", "a «bold» b"],
    ["the markers selected with the text: inside match removed", "a «**bold**» b", "bold", "a «bold» b"],
    ["underscore strong is recognised", "a «__bold__» b", "bold", "a «bold» b"],
    ["italic on the middle letter uses * inside a word", "a«b»c", "italic", "a*«b»*c"],
    ["italic on a whole word between spaces uses _", "x ‸word y", "italic", "x _‸word_ y"],
    ["italic beside ** takes no * from them", "**«b»**", "italic", "**_«b»_**"],
    ["italic removed from *word* with the caret inside", "*wo‸rd*", "italic", "wo‸rd"],
    ["strike wraps", "«gone»", "strike", "~~«gone»~~"],
    ["highlight removed", "x ==m‸ark== y", "highlight", "x m‸ark y"],
    ["inline code wraps a selection", "run «ls» now", "inlineCode", "run `«ls»` now"],
    ["inline code removed from inside", "run `l‸s` now", "inlineCode", "run l‸s now"],
    ["a selection inside a fence is wrapped", "```\nsome «code»\n```", "bold", "```\nsome **«code»**\n```"],
    ["bold in inline code wraps a selection", "`a «b» c`", "bold", "`a **«b»** c`"],
  ])("%s", (_name, input, format, expected) => {
    expect(apply(input, (s) => toggleInlineFormat(s, format)).text).toBe(expected);
  });

  it.each<[string, string]>([
    ["caret in a fence", "```\nco‸de\n```"],
    ["caret in inline code", "`co‸de`"],
    ["caret on white space", "a  ‸  b"],
  ])("does nothing, with no undo step: %s", (_name, input) => {
    expect(apply(input, (s) => toggleInlineFormat(s, "bold")).changed).toBe(false);
  });

  it("uses * for a Thai word with Thai neighbours", () => {
    // "วันนี้อากาศดี": three words without spaces; the caret in the middle one.
    const text = "วันนี้อากาศดี";
    const caret = "วันนี้อา".length;
    const out = apply(text.slice(0, caret) + "‸" + text.slice(caret), (s) => toggleInlineFormat(s, "italic")).text;
    expect(out).toMatch(/^วันนี้\*อา‸กาศ\*ดี$/);
  });

  it("does nothing in a read-only editor", () => {
    const state = EditorState.create({ doc: "word", extensions: [markdownSetup(), EditorState.readOnly.of(true)] });
    expect(toggleInlineFormat(state, "bold")).toBeNull();
    expect(toggleBlockFormat(state, "bulletList")).toBeNull();
  });
});

describe("block toggles", () => {
  it.each<[string, string, BlockFormat, string]>([
    ["numbered over plain lines", "«a\nb\nc»", "numberedList", "1. «a\n1. b\n1. c»"],
    ["numbered over numbered lines removes the markers", "«1. a\n2. b\n3. c»", "numberedList", "«a\nb\nc»"],
    ["numbered over a mix turns all into 1.", "«- a\n2. b\n* c»", "numberedList", "«1. a\n1. b\n1. c»"],
    ["task list over bullets", "«- a\n- b»", "taskList", "«- [ ] a\n- [ ] b»"],
    ["bullets over tasks", "«- [x] a\n- [ ] b»", "bulletList", "«- a\n- b»"],
    ["list marker read after quote marks", "«> - a\n> - b»", "bulletList", "«> a\n> b»"],
    ["blank lines are skipped", "«a\n\nb»", "bulletList", "- «a\n\n- b»"],
    ["a selection ending at a line start leaves that line out", "«a\n»b", "bulletList", "- «a\n»b"],
    ["quote over quoted and unquoted lines quotes both", "«> a\nb»", "blockquote", "> «> a\n> b»"],
    ["quote over quoted lines unquotes, leading space kept", "«  > a\n>b»", "blockquote", "«  a\nb»"],
    ["one blank line with the caret still counts", "‸", "bulletList", "- ‸"],
  ])("%s", (_name, input, format, expected) => {
    expect(apply(input, (s) => toggleBlockFormat(s, format)).text).toBe(expected);
  });
});

describe("activeFormatsAt", () => {
  it.each<[string, string, string[], number]>([
    ["inside bold", "a **b‸c** d", ["bold"], 0],
    ["bold and italic nested", "***b‸c***", ["bold", "italic"], 0],
    ["at the end of a bold word nothing is strictly inside", "**bc**‸", [], 0],
    ["a heading with a numbered line below it", "## He‸ad", [], 2],
    ["a selection over two task lines", "«- [ ] a\n- [x] b»", ["taskList"], 0],
    ["mixed lists count as none", "«- a\n1. b»", [], 0],
    ["quoted lines", "«> a\n> b»", ["blockquote"], 0],
    ["highlight and code", "==a `b‸c` d==", ["highlight", "inlineCode"], 0],
    ["seven hashes are no heading", "####### x‸", [], 0],
  ])("%s", (_name, input, formats, heading) => {
    const active = activeFormatsAt(stateOf(input));
    expect([...active.formats].sort()).toEqual([...formats].sort());
    expect(active.heading).toBe(heading);
  });
});

describe("formatRuns", () => {
  const kinds = (s: string) => formatRuns(s).map((r) => [r.kind, r.text]);
  it.each<[string, string, Array<[string, string]>]>([
    ["plain", "abc", [["text", "abc"]]],
    ["strong both ways", "**a** __b__", [["strong", "a"], ["text", " "], ["strong", "b"]]],
    ["em both ways", "*a*_b_", [["em", "a"], ["em", "b"]]],
    ["code keeps backslashes", "`a\\*b`", [["code", "a\\*b"]]],
    ["link shows only its text", "see [here](http://x)", [["text", "see "], ["link", "here"]]],
    ["escape outside forms", "a\\*b", [["text", "a*b"]]],
    ["escape inside strong", "**a\\*b**", [["strong", "a*b"]]],
    ["backslash before a letter stays", "a\\b", [["text", "a\\b"]]],
    ["strike and mark", "~~s~~==m==", [["strike", "s"], ["mark", "m"]]],
    ["an unclosed marker is text", "**a", [["text", "**a"]]],
  ])("%s", (_name, input, expected) => {
    expect(kinds(input)).toEqual(expected);
  });

  it("records each shown character's source offset", () => {
    expect(formatRuns("x **a\\*b** y").flatMap((r) => r.raw)).toEqual([0, 1, 4, 6, 7, 10, 11]);
    expect(cellRawOffsets("a*b*")).toEqual([0, 2, 4]);
  });

  it.each<[string, string, { src?: string; alt?: string } | null]>([
    ["with a title", '![cat](a/cat.png "The cat")', { alt: "cat", src: "a/cat.png" }],
    ["empty alt", "![](x.png)", { alt: "", src: "x.png" }],
    ["a single-quoted title is no picture", "![c](x.png 'T')", null],
    ["white space in the source is no picture", "![c](a b.png)", null],
  ])("pictures: %s", (_name, input, expected) => {
    const image = formatRuns(input).find((r) => r.kind === "image");
    if (!expected) expect(image).toBeUndefined();
    else expect(image).toMatchObject({ kind: "image", text: "", raw: [], ...expected });
  });
});

describe("cell text", () => {
  it.each<[string, string, string]>([
    ["escaped pipe", "a\\|b", "a|b"],
    ["br tags of every spelling", "a<br>b<br/>c<BR >d<br />e", "a\nb\nc\nd\ne"],
  ])("source to text: %s", (_name, source, text) => {
    expect(cellSourceToText(source)).toBe(text);
  });

  it.each<[string, string, string]>([
    ["pipe escaped", "a|b", "a\\|b"],
    ["CR LF and CR become one <br> each", "a\r\nb\rc\nd", "a<br>b<br>c<br>d"],
    ["a typed backslash and pipe survive", "a\\|b", "a\\\\|b"],
  ])("text to source and back: %s", (_name, text, source) => {
    expect(cellTextToSource(text)).toBe(source);
    expect(cellSourceToText(source)).toBe(text.replace(/\r\n?/g, "\n"));
  });

  it.each<[string, string, string]>([
    ["a trailing backslash before a pipe gets a space", "a\\", "a\\ "],
    ["before a space nothing is added", "a\\", "a\\"],
    ["an ordinary source is unchanged", "a", "a"],
  ])("%s", (name, source, expected) => {
    expect(cellSourceBefore(source, name.includes("space") && !name.includes("gets") ? " " : "|")).toBe(expected);
  });
});

describe("toggleInText and cellActiveFormats", () => {
  it.each<[string, string, number, number, InlineFormat, { text: string; a: number; b: number } | null]>([
    ["caret wraps the word", "one two", 5, 5, "bold", { text: "one **two**", a: 7, b: 7 }],
    ["caret in bold removes it", "**two**", 4, 4, "bold", { text: "two", a: 2, b: 2 }],
    ["range wrapped with italic _", "a bc d", 2, 4, "italic", { text: "a _bc_ d", a: 3, b: 5 }],
    ["range mid-word uses *", "abc", 1, 2, "italic", { text: "a*b*c", a: 2, b: 3 }],
    ["outside match removed", "x ~~s~~ y", 4, 5, "strike", { text: "x s y", a: 2, b: 3 }],
    ["caret strictly in code does not wrap", "`ab`", 2, 2, "bold", null],
    ["caret on no word", "a  b", 2, 2, "bold", null],
  ])("%s", (_name, text, a, b, format, expected) => {
    expect(toggleInText(text, a, b, format)).toEqual(expected);
  });

  it("reports the formats around a cell selection", () => {
    expect([...cellActiveFormats("**a** `b`", 2, 2)]).toEqual(["bold"]);
    expect([...cellActiveFormats("**a** `b`", 7, 7)]).toEqual(["inlineCode"]);
    expect([...cellActiveFormats("`**a**`", 3, 3)]).toEqual(["inlineCode"]);
  });
});

describe("formatting in a focused cell", () => {
  let cell: HTMLElement;
  const inputs: string[] = [];
  const make = (text: string) => {
    cell = document.createElement("div");
    cell.className = "cm-md-tablecell";
    cell.contentEditable = "true";
    cell.tabIndex = 0;
    document.body.appendChild(cell);
    cell.addEventListener("input", (e) => inputs.push((e as InputEvent).inputType ?? "input"));
    setCellText(cell, text, 0);
    cell.focus();
  };
  afterEach(() => {
    cell.remove();
    inputs.length = 0;
  });

  it("reads the selection as text offsets over line breaks", () => {
    make("");
    cell.innerHTML = "ab<br>cd";
    const sel = document.getSelection()!;
    sel.removeAllRanges();
    // Backwards, as a selection dragged leftwards is.
    sel.setBaseAndExtent(cell.lastChild!, 1, cell.firstChild!, 1);
    expect(cellText(cell)).toBe("ab\ncd");
    expect(cellSelection(cell)).toEqual({ a: 1, b: 4 });
  });

  it("bold toggles on the word at the caret and fires input", () => {
    make("one two");
    setCellText(cell, "one two", 5);
    formatTableCell(cell, "bold");
    expect(cellText(cell)).toBe("one **two**");
    expect(cellSelection(cell)).toEqual({ a: 7, b: 7 });
    expect(inputs).toHaveLength(1);
  });

  it("link wraps the word and puts the caret before the parenthesis", () => {
    make("go here");
    setCellText(cell, "go here", 4);
    formatTableCell(cell, "link");
    expect(cellText(cell)).toBe("go [here]()");
    expect(cellSelection(cell)).toEqual({ a: 10, b: 10 });
  });

  it("other formats and a selection outside the cell do nothing", () => {
    make("x");
    formatTableCell(cell, "bulletList");
    document.getSelection()!.removeAllRanges();
    formatTableCell(cell, "bold");
    expect(cellText(cell)).toBe("x");
    expect(inputs).toHaveLength(0);
  });

  it("replaceInCell and the line-break fallback write and fire input", () => {
    make("abcd");
    replaceInCell(cell, 1, 3, "X");
    expect(cellText(cell)).toBe("aXd");
    setCellText(cell, "aXd", 1);
    insertCellLineBreak(cell);
    expect(cellText(cell)).toBe("a\nXd");
    expect(inputs).toEqual(["insertText", "insertLineBreak"]);
  });

  it("watches focus entering and leaving a cell", async () => {
    make("x");
    const seen: boolean[] = [];
    cell.blur();
    const stop = watchTableCellFocus((v) => seen.push(v));
    cell.focus();
    cell.blur();
    await new Promise((r) => setTimeout(r, 0));
    stop();
    expect(seen).toEqual([true, false]);
  });
});
