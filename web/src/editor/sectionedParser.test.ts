import { beforeAll, describe, expect, it, vi } from "vitest";
import { EditorView } from "@codemirror/view";
import { EditorState, type StateField } from "@codemirror/state";
import { Language, LanguageDescription, LanguageSupport, ensureSyntaxTree, foldable, syntaxTreeAvailable } from "@codemirror/language";
import { IterMode, NodeProp, Tree } from "@lezer/common";
import { CODE_LANGUAGES } from "./languageFiles";
import { markdownSetup } from "./markdownSetup";
import { SectionedParser } from "./sectionedParser";

const plain = markdownSetup().language;

// The editor's parse state, as far as these tests look into it.
interface ParseContextInternals {
  tree: Tree;
  updateViewport(viewport: { from: number; to: number }): boolean;
  work(until: number | (() => boolean), upto?: number): boolean;
  isDone(upto: number): boolean;
}

/** Every named node with its place, and inside each code block the tree of its language. */
function outline(tree: Tree, base = 0): string[] {
  const nodes: string[] = [];
  tree.iterate({
    mode: IterMode.IgnoreMounts,
    enter(node) {
      nodes.push(`${node.name} ${base + node.from}-${base + node.to}`);
      const mounted = node.tree?.prop(NodeProp.mounted);
      if (mounted) nodes.push(`[${mounted.tree.type.name}]`, ...outline(mounted.tree, base + node.from));
    },
  });
  return nodes;
}

function sectioned(sectionLength: number): Language {
  return new Language(plain.data, new SectionedParser(plain.parser, sectionLength), [], plain.name);
}

function fullTree(lang: Language, doc: string): Tree {
  const state = EditorState.create({ doc, extensions: lang });
  return ensureSyntaxTree(state, doc.length, 1e9)!;
}

const section = (n: number) =>
  [
    `# Section ${n}`,
    "",
    `Text of **section** ${n} with a [link](https://example.org/${n}) and ==mark==.`,
    "- item one",
    "- item two",
    "",
    "> quoted",
    "lazy line",
    "",
    "| a | b |",
    "| --- | --- |",
    `| ${n} | x |`,
    "",
  ].join("\n");

// Documents whose blocks run up to, or across, the places where a section could start.
const DOCUMENTS: [string, string][] = [
  ["code blocks in two languages", `${section(1)}\n\`\`\`js\nconst a = 1;\n\`\`\`\n\n${section(2)}\n\`\`\`python\ndef f():\n    return 2\n\`\`\`\n\n${section(3)}`],
  ["plain sections", Array.from({ length: 12 }, (_, i) => section(i)).join("\n")],
  ["an unclosed fence swallowing every later heading", `${section(1)}\n\`\`\`js\nconst a = 1;\n\n# not a heading\n\n${section(2)}`],
  ["an unclosed fence at the top of many sections", "```\nopen\n\n" + Array.from({ length: 60 }, (_, i) => section(i)).join("\n")],
  ["a closed fence before a heading", `${section(1)}\n\`\`\`\ncode\n\`\`\`\n\n${section(2)}\n~~~\nx\n~~~\n\n${section(3)}`],
  ["an HTML comment open across headings", `${section(1)}\n<!-- a comment\n\n# inside the comment\n\n-->\n\n${section(2)}`],
  ["a raw HTML block ended by a blank line", `${section(1)}\n<div>\nhtml\n</div>\n\n${section(2)}\n<pre>\n\n# inside pre\n\n</pre>\n\n${section(3)}`],
  ["a raw HTML block running into a heading", `${section(1)}\n<div>\n# inside the div\n</div>\n\n${section(2)}`],
  ["headings without a blank line before them", `${section(1)}para\n# heading right after text\n## another\n\n${section(2)}`],
  ["indented code and list continuations", `${section(1)}\n    indented code\n\n# h\n\n1. one\n\n   continued\n\n# h2\n\n${section(2)}`],
  ["a note with no headings at all", "word ".repeat(400) + "\n\n- a\n- b\n"],
];

describe("SectionedParser", () => {
  beforeAll(async () => {
    // Code languages load lazily; loaded here, their trees are compared too.
    await Promise.all(["js", "python"].map((name) => LanguageDescription.matchLanguageName(CODE_LANGUAGES, name)!.load()));
  });

  it.each(DOCUMENTS)("gives the whole-note tree for %s", (_label, doc) => {
    const expected = outline(fullTree(plain, doc));
    for (const length of [16, 64, 1024]) {
      expect(outline(fullTree(sectioned(length), doc))).toEqual(expected);
    }
  });

  it.each([
    ["typing inside a section", (doc: string) => ({ from: doc.indexOf("section** 5") + 3, insert: "xyz" })],
    ["removing the # of a section's heading", (doc: string) => ({ from: doc.indexOf("# Section 6"), to: doc.indexOf("# Section 6") + 1 })],
    // Just after the cut that ends the section before: that section's end is no longer a cut.
    ["joining a section's heading mark to its text", (doc: string) => ({ from: doc.indexOf("# Section 6") + 1, to: doc.indexOf("# Section 6") + 2 })],
    ["opening a fence that swallows the rest", (doc: string) => ({ from: doc.indexOf("# Section 3"), insert: "```\n" })],
    ["adding a heading that starts a new section", (doc: string) => ({ from: doc.indexOf("> quoted"), insert: "\n# New\n\n" })],
    ["deleting across two sections", (doc: string) => ({ from: doc.indexOf("item two"), to: doc.indexOf("Section 9") })],
    ["typing at the very end", (doc: string) => ({ from: doc.length, insert: "\n\n# Last\n\ntail" })],
  ])("after %s, the tree is the whole-note tree of the new text", (_label, change) => {
    const doc = Array.from({ length: 12 }, (_, i) => section(i)).join("\n");
    const lang = sectioned(64);
    let state = EditorState.create({ doc, extensions: lang });
    ensureSyntaxTree(state, doc.length, 1e9);
    state = state.update({ changes: change(doc) }).state;
    const text = state.doc.toString();
    expect(outline(ensureSyntaxTree(state, text.length, 1e9)!)).toEqual(outline(fullTree(plain, text)));
  });

  it("parses again only the section an edit touched", () => {
    const doc = Array.from({ length: 200 }, (_, i) => section(i)).join("\n");
    const parser = new SectionedParser(plain.parser, 256);
    const lang = new Language(plain.data, parser, [], plain.name);
    let state = EditorState.create({ doc, extensions: lang });
    const before = ensureSyntaxTree(state, doc.length, 1e9)!;
    const pos = doc.indexOf("section** 150");
    state = state.update({ changes: { from: pos, insert: "x" } }).state;
    const after = ensureSyntaxTree(state, state.doc.length, 1e9)!;
    // Sections are the root's children: all but the edited one are the very same objects.
    const shared = after.children.filter((child) => before.children.includes(child));
    expect(after.children.length).toBe(before.children.length);
    expect(shared.length).toBe(after.children.length - 1);
  });

  it("parses a code block again once its language arrives, also when the first parse ran out of time", async () => {
    // One section far longer than a parse slice, as in a long note without headings.
    const doc = "```rust\nfn main() {}\n```\n\n# Filler\n\n" + "filler line\n".repeat(60_000);
    const state = EditorState.create({ doc, extensions: new Language(plain.data, new SectionedParser(plain.parser, 1024, Infinity), [], plain.name) });
    ensureSyntaxTree(state, 300, 1e9);
    ensureSyntaxTree(state, doc.length, 1e9);
    await LanguageDescription.matchLanguageName(CODE_LANGUAGES, "rust")!.load();
    const tree = ensureSyntaxTree(state, doc.length, 1e9)!;
    const expected = fullTree(plain, doc);
    expect(tree.resolveInner(10, 1).name).toBe(expected.resolveInner(10, 1).name);
    expect(tree.resolveInner(10, 1).name).not.toMatch(/^(CodeText|)$/);
    expect(outline(tree)).toEqual(outline(expected));
  });

  it("skips to the screen, and never counts the skipped part as parsed", () => {
    // Far enough for the screen to be beyond the distance that makes the parse skip.
    const doc = Array.from({ length: 1600 }, (_, i) => section(i)).join("\n");
    let state = EditorState.create({ doc, extensions: sectioned(1024) });
    // The editor's own parse towards a screen near the end of the note.
    const field = (Language as unknown as { state: StateField<{ context: ParseContextInternals }> }).state;
    const cx = state.field(field).context;
    const screen = { from: doc.length - 2000, to: doc.length };
    cx.updateViewport(screen);
    expect(cx.work(1e9, screen.to)).toBe(true);
    const holes = cx.tree.children.filter((child) => child.length > 0 && "children" in child && child.children.length === 0);
    expect(holes.length).toBeGreaterThan(0);
    expect(cx.isDone(doc.length)).toBe(false);
    // Typing on screen stays correct, and a parse of the whole note fills the hole.
    state = state.update({ changes: { from: doc.length - 500, insert: "**typed**" } }).state;
    const text = state.doc.toString();
    expect(outline(ensureSyntaxTree(state, text.length, 1e9)!)).toEqual(outline(fullTree(plain, text)));
  }, 30_000);

  describe("in the editor's own parse", () => {
    const field = (Language as unknown as { state: StateField<{ context: ParseContextInternals }> }).state;
    const context = (state: EditorState) => state.field(field).context;
    const holeLength = (tree: Tree) =>
      tree.children.reduce((sum, child) => sum + (child instanceof Tree && child.children.length === 0 ? child.length : 0), 0);

    it("keeps what the background parse filled of a hole when a key is typed meanwhile", () => {
      const doc = Array.from({ length: 1600 }, (_, i) => section(i)).join("\n");
      // Sections longer than the state's first parse: the hole starts at the top.
      let state = EditorState.create({ doc, extensions: sectioned(4096) });
      const cx = context(state);
      const screen = { from: doc.length - 2000, to: doc.length };
      cx.updateViewport(screen);
      expect(cx.work(1e9, screen.to)).toBe(true);
      const holeBefore = holeLength(cx.tree);
      const holeStart = cx.tree.positions[cx.tree.children.findIndex((child) => child instanceof Tree && child.children.length === 0)];
      expect(holeBefore).toBeGreaterThan(doc.length / 2);
      // The background parse fills part of the hole, then a key comes.
      cx.updateViewport({ from: 0, to: doc.length });
      let steps = 0;
      expect(cx.work(() => ++steps > 2_000, doc.length)).toBe(false);
      // What it filled is not the editor's tree yet: the hole is still there for anyone asking.
      expect(cx.isDone(holeStart + 1000)).toBe(false);
      cx.updateViewport(screen);
      state = state.update({ changes: { from: doc.length - 500, insert: "x" } }).state;
      const holeAfter = holeLength(context(state).tree);
      expect(holeAfter).toBeLessThan(holeBefore - 10_000);
      const text = state.doc.toString();
      expect(outline(ensureSyntaxTree(state, text.length, 1e9)!)).toEqual(outline(fullTree(plain, text)));
    }, 30_000);

    it("does not keep a section whose code block waited for its language", async () => {
      const withCode = (n: number) => `${section(n)}\n\`\`\`java\nclass C${n} { int f() { return ${n}; } }\n\`\`\`\n`;
      const doc = Array.from({ length: 1600 }, (_, i) => withCode(i)).join("\n");
      let state = EditorState.create({ doc, extensions: sectioned(1024) });
      const cx = context(state);
      const screen = { from: doc.length - 2000, to: doc.length };
      cx.updateViewport(screen);
      cx.work(1e9, screen.to);
      cx.updateViewport({ from: 0, to: doc.length });
      let steps = 0;
      cx.work(() => ++steps > 2_000, doc.length);
      cx.updateViewport(screen);
      state = state.update({ changes: { from: doc.length - 500, insert: "x" } }).state;
      await LanguageDescription.matchLanguageName(CODE_LANGUAGES, "java")!.load();
      const text = state.doc.toString();
      const tree = ensureSyntaxTree(state, text.length, 1e9)!;
      expect(outline(tree).some((line) => line.startsWith("ClassDeclaration"))).toBe(true);
      expect(outline(tree)).toEqual(outline(fullTree(plain, text)));
    }, 30_000);

    it("leaves an edit below the screen to the background parse", () => {
      const doc = Array.from({ length: 200 }, (_, i) => section(i)).join("\n");
      let state = EditorState.create({ doc, extensions: sectioned(256) });
      const before = ensureSyntaxTree(state, doc.length, 1e9)!;
      context(state).updateViewport({ from: 0, to: 2000 });
      const pos = doc.indexOf("section** 150");
      state = state.update({ changes: { from: pos, insert: "x" } }).state;
      const now = context(state).tree;
      expect(now.length).toBe(state.doc.length);
      // Nothing parsed on the key's path: the edited section is a hole, the rest the same objects.
      expect(holeLength(now)).toBeGreaterThan(0);
      expect(now.children.filter((child) => before.children.includes(child)).length).toBe(now.children.length - 1);
      const text = state.doc.toString();
      expect(outline(ensureSyntaxTree(state, text.length, 1e9)!)).toEqual(outline(fullTree(plain, text)));
    });
  });

  it("parses the rest of a note in the background only once keys pause", () => {
    // The clock stands still inside each step, so any slice that runs parses the whole note.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const doc = Array.from({ length: 1600 }, (_, i) => section(i)).join("\n");
    const view = new EditorView({ state: EditorState.create({ doc, extensions: markdownSetup({ sectioned: true }) }), parent: document.body });
    try {
      const parsed = () => syntaxTreeAvailable(view.state, view.state.doc.length);
      for (let i = 0; i < 30; i++) {
        view.dispatch({ changes: { from: 20, insert: "x" } });
        vi.advanceTimersByTime(100);
      }
      expect(parsed()).toBe(false);
      for (let i = 0; i < 40 && !parsed(); i++) vi.advanceTimersByTime(50);
      expect(parsed()).toBe(true);
    } finally {
      view.destroy();
      vi.useRealTimers();
    }
  });

  it("folds a heading's section the same, across the cuts", () => {
    const doc = Array.from({ length: 40 }, (_, i) => `# H${i}\n\ntext ${i}\n\n## sub ${i}\n\nmore\n`).join("\n");
    const support = markdownSetup();
    const folds = (language: Language) => {
      let state = EditorState.create({ doc, extensions: new LanguageSupport(language, support.support) });
      ensureSyntaxTree(state, doc.length, 1e9);
      // Folding reads the state's own tree: a transaction takes the finished one in,
      // whatever the first, time-limited parse at creation reached.
      state = state.update({}).state;
      const found: string[] = [];
      for (let n = 1; n <= state.doc.lines; n++) {
        const line = state.doc.line(n);
        const range = foldable(state, line.from, line.to);
        if (range) found.push(`${n}: ${range.from}-${range.to}`);
      }
      return found;
    };
    const expected = folds(plain);
    expect(expected.length).toBeGreaterThan(40);
    expect(folds(sectioned(32))).toEqual(expected);
  });

  describe("a paragraph longer than the stretch", () => {
    const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join("\n");
    const paragraph = lines(400, (i) => `filler line ${i} of a paragraph`);
    const blocks = [
      paragraph,
      lines(100, (i) => (i === 0 ? "> quoted" : `lazy line ${i} of the quote`)),
      lines(100, (i) => (i === 0 ? "- item" : `lazy line ${i} of the item`)),
      "| a | b |\n| --- | --- |\n" + lines(100, (i) => `row ${i} | cell`),
      "```\n" + lines(100, (i) => `code line ${i}`) + "\n```",
    ];
    const doc = blocks.join("\n\n") + "\n";
    const language = () => new Language(plain.data, new SectionedParser(plain.parser, 64, 256), [], plain.name);
    const notParagraphs = (tree: Tree) => outline(tree).filter((line) => !line.startsWith("Paragraph "));

    it("is cut only at lines of plain text within it; quotes, lists, tables and code stay whole", () => {
      const tree = fullTree(language(), doc);
      expect(notParagraphs(tree)).toEqual(notParagraphs(fullTree(plain, doc)));
      // The one paragraph comes back as pieces that meet at line breaks and cover it all.
      const pieces = outline(tree)
        .filter((line) => line.startsWith("Paragraph "))
        .map((line) => line.slice("Paragraph ".length).split("-").map(Number))
        .filter(([from]) => from < paragraph.length);
      expect(pieces.length).toBeGreaterThan(1);
      expect(pieces[0][0]).toBe(0);
      expect(pieces.at(-1)![1]).toBe(paragraph.length);
      for (let i = 1; i < pieces.length; i++) expect(doc.slice(pieces[i - 1][1], pieces[i][0])).toBe("\n");
    });

    it("is parsed again only around an edit", () => {
      let state = EditorState.create({ doc, extensions: language() });
      const before = ensureSyntaxTree(state, doc.length, 1e9)!;
      state = state.update({ changes: { from: paragraph.length - 40, insert: "x" } }).state;
      const after = ensureSyntaxTree(state, state.doc.length, 1e9)!;
      const shared = after.children.filter((child) => before.children.includes(child));
      expect(before.children.length).toBeGreaterThan(4);
      expect(shared.length).toBeGreaterThanOrEqual(after.children.length - 2);
      expect(notParagraphs(after)).toEqual(notParagraphs(fullTree(plain, state.doc.toString())));
    });
  });

  it("stops where it is told and carries on from there", () => {
    const doc = Array.from({ length: 40 }, (_, i) => section(i)).join("\n");
    const parser = new SectionedParser(plain.parser, 128);
    const parse = parser.startParse(doc);
    parse.stopAt(doc.length / 2);
    let tree: Tree | null = null;
    while (!(tree = parse.advance()));
    expect(tree.length).toBeGreaterThanOrEqual(doc.length / 2);
    expect(tree.length).toBeLessThan(doc.length);
  });
});
