import { strFromU8, unzipSync } from "fflate";
import { describe, expect, it, vi } from "vitest";
import { base64ToBytes, bytesToBase64 } from "../platform/base64";
import { installFakeIpc } from "../platform/testing/fakeIpc";
import { clearSetting, writeSetting } from "../prefs/settingKeys";
import { buildDocxBase64, fitWidth, headerSize, loadPictureBytes, orderedTemplate, scriptRuns, xmlSafe, type DocxDeps } from "./docx";

/** A PNG's first bytes with the size it claims; enough for the writer, which only reads the header. */
function pngHeader(width: number, height: number): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(33);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, width);
  new DataView(b.buffer).setUint32(20, height);
  return b;
}

const NO_PICTURES: DocxDeps = {
  loadBytes: async () => null,
  rasterise: async () => {
    throw new Error("no canvas");
  },
  mermaidPng: async () => null,
  measure: () => null,
};

async function build(markdown: string, deps: Partial<DocxDeps> = {}, style = "sarabun-th") {
  const zip = unzipSync(base64ToBytes(await buildDocxBase64(markdown, "/notes/n.md", style, { ...NO_PICTURES, ...deps })));
  const part = (name: string) => (zip[name] ? strFromU8(zip[name]) : "");
  return { zip, part, document: part("word/document.xml"), numbering: part("word/numbering.xml"), styles: part("word/styles.xml") };
}

function xml(text: string): Document {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
  return doc;
}

/** The texts and breaks of each paragraph, in order. */
function paragraphs(documentXml: string): string[] {
  return [...xml(documentXml).getElementsByTagName("w:p")].map((p) =>
    [...p.getElementsByTagName("*")]
      .map((e) => (e.tagName === "w:t" ? e.textContent : e.tagName === "w:br" ? "⏎" : ""))
      .join(""),
  );
}

describe("script runs", () => {
  it.each([
    ["ภาษาไทย Hello 123", [["ภาษาไทย ", "thai"], ["Hello 123", "other"]]],
    ["123 abc", [["123 abc", "other"]]],
    ["(ก)", [["(ก)", "thai"]]],
    ["مرحبا world", [["مرحبا ", "arabic"], ["world", "other"]]],
    ["שלום नमस्ते", [["שלום ", "hebrew"], ["नमस्ते", "devanagari"]]],
    // A combining mark goes with the letter before it, never a run of its own.
    ["cafe\u0301 ok", [["cafe\u0301 ok", "other"]]],
    ["12 + 3 = 15!", [["12 + 3 = 15!", "other"]]],
    ["", []],
  ])("%j", (text, runs) => {
    expect(scriptRuns(text).map((r) => [r.text, r.script])).toEqual(runs);
  });

  it("marks Thai runs, and only they, as complex script", async () => {
    const { document } = await build("ภาษาไทย Hello");
    const runs = [...xml(document).getElementsByTagName("w:r")];
    const marked = runs.map((r) => [r.textContent, r.getElementsByTagName("w:cs").length > 0]);
    expect(marked).toEqual([
      ["ภาษาไทย ", true],
      ["Hello", false],
    ]);
  });
});

describe("inline content", () => {
  it.each([
    ["a<br>b", "a⏎b"],
    ["a<br/>b", "a⏎b"],
    ["a<BR />b", "a⏎b"],
    ["a<span>b</span>", "ab"],
    ["one\ntwo", "one two"],
    ["hard  \nbreak", "hard⏎break"],
    ["use `x = 1` here", "use x = 1 here"],
    ["**bold** and ~~gone~~", "bold and gone"],
  ])("%j", async (markdown, text) => {
    expect(paragraphs((await build(markdown)).document)).toEqual([text]);
  });

  it("turns a link into a hyperlink to its address", async () => {
    const { document, part } = await build("see [the site](https://example.org/a?b=1&c=2)");
    expect(paragraphs(document)).toEqual(["see the site"]);
    const rels = xml(part("word/_rels/document.xml.rels"));
    const targets = [...rels.getElementsByTagName("Relationship")].map((r) => r.getAttribute("Target"));
    expect(targets).toContain("https://example.org/a?b=1&c=2");
  });
});

describe("characters a Word file cannot hold", () => {
  it("drops C0 controls, U+FFFE, U+FFFF and lone surrogates, keeping tabs, line ends and pairs", () => {
    expect(xmlSafe("a\u000Cb\u001B[0mc\uFFFEd\uFFFFe\uD800f\uDC00g😀\th\r\ni")).toBe("ab[0mcdefg😀\th\r\ni");
  });

  it("leaves a file whose every part is well-formed XML", async () => {
    const note = [
      "Page\u000C two \u001B[1mbold\u001B[0m \uD800",
      "",
      "```",
      "line\u000Cfeed\u0007",
      "```",
      "",
      "[link](https://example.org/\u0001x) ![alt\u0002](pic.png \"title\u0003\")",
      "",
      "<div>\u0008html</div>",
    ].join("\n");
    const png = pngHeader(10, 10);
    const { zip } = await build(note, { loadBytes: async () => ({ bytes: png, ext: "png" }) });
    for (const [name, bytes] of Object.entries(zip)) {
      if (!/\.(xml|rels)$/.test(name)) continue;
      const text = strFromU8(bytes);
      xml(text);
      expect(text, name).not.toMatch(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/);
    }
  });
});

describe("lists", () => {
  it.each([
    [1, 12, null, "88."],
    [1, 9, null, "8."],
    [0, 3, null, "8."],
    [95, 10, null, "888."],
    [1, 2, "88.", "88.8"],
    [1, 12, "8.8", "8.8.88"],
  ])("start %d, %d items under %j: template %j", (start, count, parent, template) => {
    expect(orderedTemplate(start, count, parent)).toBe(template);
  });

  function numbered(documentXml: string): { text: string; numId: string | null; level: string | null }[] {
    return [...xml(documentXml).getElementsByTagName("w:p")].map((p) => ({
      text: [...p.getElementsByTagName("w:t")].map((t) => t.textContent).join(""),
      numId: p.getElementsByTagName("w:numId")[0]?.getAttribute("w:val") ?? null,
      level: p.getElementsByTagName("w:ilvl")[0]?.getAttribute("w:val") ?? null,
    }));
  }

  it("numbers a nested list under its parent item and a second list as a list of its own", async () => {
    const { document, numbering } = await build("1. one\n   1. one.one\n   2. one.two\n2. two\n\ntext\n\n1. again\n");
    const items = numbered(document);
    expect(items.map((i) => [i.text, i.level])).toEqual([
      ["one", "0"],
      ["one.one", "1"],
      ["one.two", "1"],
      ["two", "0"],
      ["text", null],
      ["again", "0"],
    ]);
    // The nested list continues its parent's numbering; the later list restarts.
    expect(items[1].numId).toBe(items[0].numId);
    expect(items[5].numId).not.toBe(items[0].numId);
    const levels = xml(numbering).getElementsByTagName("w:lvlText");
    expect([...levels].map((l) => l.getAttribute("w:val"))).toEqual(expect.arrayContaining(["%1.", "%1.%2", "%1.%2.%3"]));
  });

  it("starts a list at 0 when the note does, and declares the numbering of lists starting at 1 when it has none", async () => {
    const zero = await build("0. a\n1. b\n2. c\n");
    // Each numbering definition's first level: its text and its start.
    const firstLevels = [...xml(zero.numbering).getElementsByTagName("w:abstractNum")].map((a) => {
      const lvl = a.getElementsByTagName("w:lvl")[0];
      return [lvl.getElementsByTagName("w:lvlText")[0]?.getAttribute("w:val"), lvl.getElementsByTagName("w:start")[0]?.getAttribute("w:val")];
    });
    expect(firstLevels).toContainEqual(["%1.", "0"]);
    expect(firstLevels).not.toContainEqual(["%1.", "1"]);
    const none = await build("just text\n\n- a bullet\n");
    const texts = [...xml(none.numbering).getElementsByTagName("w:lvlText")].map((l) => l.getAttribute("w:val"));
    expect(texts).toContain("%1.");
    expect(texts).toContain("%1.%2");
  });

  it("caps nesting at level 8 and prefixes task items with their box", async () => {
    const deep = Array.from({ length: 11 }, (_, i) => `${"   ".repeat(i)}1. level ${i}`).join("\n");
    const levels = numbered((await build(deep)).document).map((i) => Number(i.level));
    expect(Math.max(...levels)).toBe(8);
    expect(levels.slice(0, 9)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    expect(paragraphs((await build("- [x] done\n- [ ] open\n")).document)).toEqual(["☑ done", "☐ open"]);
  });
});

describe("tables", () => {
  it("gives the cells of a short row a wider share", async () => {
    const { document } = await build("| a | b | c |\n|---|---|---|\n| 1 | 2 |\n");
    const rows = [...xml(document).getElementsByTagName("w:tr")].map((tr) =>
      [...tr.getElementsByTagName("w:tcW")].map((w) => [w.getAttribute("w:type"), w.getAttribute("w:w")]),
    );
    // Fiftieths of a percent, as Word stores them.
    expect(rows).toEqual([
      [["pct", "1650"], ["pct", "1650"], ["pct", "1650"]],
      [["pct", "2500"], ["pct", "2500"]],
    ]);
  });
});

describe("pictures", () => {
  it.each([
    [1200, 800, 600, 400],
    [300, 200, 300, 200],
    [601, 3, 600, 3],
  ])("%d × %d is placed at %d × %d", (w, h, pw, ph) => {
    expect(fitWidth(w, h)).toEqual({ width: pw, height: ph });
  });

  it("reads sizes from picture headers, and none from other bytes", () => {
    expect(headerSize(pngHeader(1200, 800))).toEqual({ width: 1200, height: 800 });
    expect(headerSize(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x2c, 0x01, 0xc8, 0x00]))).toEqual({ width: 300, height: 200 });
    expect(headerSize(new Uint8Array([1, 2, 3]))).toBeNull();
  });

  /** The extents of every picture in the document, in pixels. */
  function extents(documentXml: string): [number, number][] {
    return [...xml(documentXml).getElementsByTagName("wp:extent")].map((e) => [Number(e.getAttribute("cx")) / 9525, Number(e.getAttribute("cy")) / 9525]);
  }

  it("sizes each picture, loads each address once, and leaves out the ones that fail", async () => {
    const loadBytes = vi.fn(async (url: string) => {
      if (url === "big.png") return { bytes: pngHeader(1200, 800), ext: "png" };
      if (url === "small.png") return { bytes: pngHeader(300, 200), ext: "png" };
      if (url === "odd.webp") return { bytes: new Uint8Array([0x52, 0x49, 0x46, 0x46]), ext: "webp" };
      if (url === "d.svg") return { bytes: new TextEncoder().encode("<svg/>"), ext: "svg" };
      return null;
    });
    const rasterise = vi.fn(async () => ({ data: pngHeader(1800, 900), width: 900, height: 450 }));
    const note = "![](big.png) ![](small.png) ![](big.png)\n\n![](odd.webp) ![](missing.png) ![](d.svg)";
    const { document, zip } = await build(note, { loadBytes, rasterise });
    expect(extents(document)).toEqual([
      [600, 400],
      [300, 200],
      [600, 400],
      [600, 600],
      [600, 300],
    ]);
    expect(loadBytes.mock.calls.map((c) => c[0]).sort()).toEqual(["big.png", "d.svg", "missing.png", "odd.webp", "small.png"]);
    expect(rasterise).toHaveBeenCalledWith("<svg/>", 2);
    expect(Object.keys(zip).filter((n) => n.startsWith("word/media/"))).toHaveLength(4);
  });

  it("places a diagram as a picture with its code as description, and keeps a failed one as code", async () => {
    const mermaidPng = vi.fn(async (code: string) => (code.includes("A-->B") ? { data: pngHeader(1600, 400), width: 800, height: 200 } : null));
    const note = "```mermaid\ngraph TD; A-->B\n```\n\n```mermaid\nbroken\n```\n\n```mermaid\ngraph TD; A-->B\n```\n";
    const { document } = await build(note, { mermaidPng });
    expect(mermaidPng).toHaveBeenCalledTimes(2);
    expect(extents(document)).toEqual([
      [600, 150],
      [600, 150],
    ]);
    expect(document).toContain('descr="graph TD; A--&gt;B"');
    expect(paragraphs(document)).toContain("broken");
  });
});

describe("Word styles", () => {
  function sizes(stylesXml: string): Record<string, string | undefined> {
    const doc = xml(stylesXml);
    const defaults = doc.getElementsByTagName("w:rPrDefault")[0];
    const heading1 = [...doc.getElementsByTagName("w:style")].find((s) => s.getAttribute("w:styleId") === "Heading1");
    const size = (e: Element | undefined) => e?.getElementsByTagName("w:sz")[0]?.getAttribute("w:val") ?? undefined;
    const font = defaults.getElementsByTagName("w:rFonts")[0];
    return { body: size(defaults), h1: size(heading1), latin: font.getAttribute("w:ascii") ?? undefined, cs: font.getAttribute("w:cs") ?? undefined };
  }

  it.each([
    ["sarabun-th", { body: "32", h1: "52", latin: "TH Sarabun New", cs: "TH Sarabun New" }],
    ["cordia", { body: "28", h1: "40", latin: "Cordia New", cs: "Cordia New" }],
    ["unknown", { body: "32", h1: "52", latin: "TH Sarabun New", cs: "TH Sarabun New" }],
  ])("%s", async (style, expected) => {
    expect(sizes((await build("# Title", {}, style)).styles)).toEqual(expected);
  });

  it("puts the user's fonts over the set's", async () => {
    writeSetting("exportDocxFontLatin", "  Liberation Serif ");
    try {
      expect(sizes((await build("x", {}, "cordia")).styles)).toMatchObject({ latin: "Liberation Serif", cs: "Cordia New" });
    } finally {
      clearSetting("exportDocxFontLatin");
    }
  });
});

describe("web pictures", () => {
  it("come only through the core, marked public-only, and must be pictures", async () => {
    const served: Record<string, { type: string; body: Uint8Array } | string> = {
      "https://pics.example/a.png": { type: "image/png", body: pngHeader(50, 40) },
      "https://pics.example/login": { type: "image/png", body: new TextEncoder().encode("<html>sign in</html>") },
      "http://127.0.0.1:9/secret.png": "The address http://127.0.0.1:9/secret.png leads to this computer or a private network, which is not allowed here.",
    };
    const asked: Record<string, unknown>[] = [];
    const urls = new Map<number, string>();
    const pageFetch = vi.spyOn(window, "fetch");
    const ipc = installFakeIpc({
      "plugin:http|fetch": (a) => (asked.push(a), urls.set(asked.length, a.url as string), asked.length),
      "plugin:http|fetch_send": (a) => {
        const answer = served[urls.get(a.rid as number)!];
        if (typeof answer === "string") throw answer;
        return { status: 200, statusText: "OK", url: urls.get(a.rid as number), headers: [["content-type", answer.type]], rid: a.rid };
      },
      "plugin:http|fetch_read_body": (a) => bytesToBase64((served[urls.get(a.rid as number)!] as { body: Uint8Array }).body),
    });
    try {
      expect(await loadPictureBytes("https://pics.example/a.png", null)).toMatchObject({ ext: "png" });
      expect(await loadPictureBytes("https://pics.example/login", null)).toBeNull();
      expect(await loadPictureBytes("http://127.0.0.1:9/secret.png", null)).toBeNull();
      expect(asked.map((a) => [a.url, a.publicOnly, a.maxBytes])).toEqual([
        ["https://pics.example/a.png", true, 25 * 1024 * 1024],
        ["https://pics.example/login", true, 25 * 1024 * 1024],
        ["http://127.0.0.1:9/secret.png", true, 25 * 1024 * 1024],
      ]);
      // A refusal is final: the page's own fetch never tries the address.
      expect(pageFetch).not.toHaveBeenCalled();
    } finally {
      ipc.remove();
      pageFetch.mockRestore();
    }
  });
});
