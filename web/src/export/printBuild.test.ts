import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { listLabel } from "../editor/listLabel";
import { estimate } from "./labelWidth";

// Diagrams drawn by a stub: "broken" fails as the library would, anything else
// gives a small SVG written the way the library writes it (self-closed tags).
const drawn: string[] = [];
vi.mock("../viewer/mermaidExport", async (importActual) => ({
  ...(await importActual<typeof import("../viewer/mermaidExport")>()),
  mermaidSvgForExport: async (code: string) => {
    drawn.push(code);
    return code.includes("broken") ? null : `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><g><path d="M0 0L10 10"/><text x="1">${code.length} &amp; <tspan>x</tspan></text><foreignObject><br/></foreignObject></g></svg>`;
  },
}));

const { buildPrintHtml } = await import("./pdf");
const { mermaidFences, PrintBody, runStep } = await import("./printBuild");
const { mermaidSvgForExport, replaceMermaidBlocks } = await import("../viewer/mermaidExport");

/**
 * The page body as it was built on the page before the worker: HTML through
 * a second HTML pass, then one DOM parse each for diagrams, lists and pictures.
 */
async function referenceBody(markdown: string, documentPath: string): Promise<string> {
  const { unified } = await import("unified");
  const [remarkParse, remarkGfm, remarkRehype, rehypeRaw, rehypeStringify] = await Promise.all([
    import("remark-parse"),
    import("remark-gfm"),
    import("remark-rehype"),
    import("rehype-raw"),
    import("rehype-stringify"),
  ]);
  const html = String(
    await unified().use(remarkParse.default).use(remarkGfm.default).use(remarkRehype.default, { allowDangerousHtml: true }).use(rehypeRaw.default).use(rehypeStringify.default).process(markdown),
  );
  const withDiagrams = await replaceMermaidBlocks(html, mermaidSvgForExport);

  let doc = new DOMParser().parseFromString(withDiagrams, "text/html");
  let numbered = withDiagrams;
  if (doc.querySelector("ol, ul")) {
    for (const ul of doc.querySelectorAll("ul")) ul.classList.add("doc-bul");
    const paths = new Map<Element, number[]>();
    for (const ol of doc.querySelectorAll("ol")) {
      const item = ol.parentElement?.closest("li");
      const prefix = item && item.parentElement?.tagName === "OL" ? (paths.get(item) ?? []) : [];
      const start = ol.getAttribute("start");
      let n = start !== null && /^\s*-?\d+\s*$/.test(start) ? parseInt(start, 10) : 1;
      let widest = 0;
      for (const li of ol.children) {
        if (li.tagName !== "LI") continue;
        const path = [...prefix, n++];
        paths.set(li, path);
        const label = listLabel(path);
        li.setAttribute("data-num", label);
        widest = Math.max(widest, estimate(label));
      }
      ol.classList.add("doc-num");
      (ol as HTMLElement).style.setProperty("--hang", `${(widest + 0.4).toFixed(3)}em`);
    }
    numbered = doc.body.innerHTML;
  }

  doc = new DOMParser().parseFromString(numbered, "text/html");
  for (const img of doc.querySelectorAll("img")) {
    const src = img.getAttribute("src") ?? "";
    if (!src || src.startsWith("data:") || /^https?:\/\//i.test(src)) continue;
    if (src.includes("missing")) continue;
    img.setAttribute("src", `data:image/png;base64,${btoa(src)}`);
  }
  void documentPath;
  return doc.body.innerHTML;
}

const mainOf = (page: string) => /<main class="doc">([\s\S]*)<\/main><\/body><\/html>$/.exec(page)?.[1];

const NOTES: [string, string][] = [
  ["tables", "| Left | Centre | Right |\n|:---|:---:|---:|\n| a & b | `x < y` | **1** |\n| <em>raw</em> | | last \\| pipe |\n\nText after."],
  [
    "numbered and nested lists",
    [
      "1. one",
      "2. two",
      "   1. two.one",
      "   2. two.two",
      "      - bullet",
      "        1. deep",
      "3. three",
      "",
      "Between.",
      "",
      "7. seven",
      "8. eight",
      "",
      "- [x] done",
      "- [ ] open",
      "  * inner",
      "    * innermost",
      "",
      '<ol start="9"><li>raw nine</li><li>raw ten<ol><li>raw inner</li></ol></li></ol>',
    ].join("\n"),
  ],
  ["code", "```js\nif (a < b && c > d) console.log(\"<tag>\");\n```\n\n    indented <code>\n\nInline `a&b` and ``x ` y``.\n\n```\nno language\n```"],
  [
    "diagrams",
    [
      "```mermaid\ngraph TD\n  A-->B\n```",
      "```mermaid\nbroken\n```",
      "```mermaid\n\n```",
      "1. A list with a diagram\n\n   ```mermaid\n   graph LR\n     X-->Y\n   ```",
      '<pre><code class="language-mermaid">graph TD\n  Raw-->Block</code></pre>',
    ].join("\n\n"),
  ],
  [
    "pictures",
    [
      "![rel](pics/a.png) ![same again](pics/a.png)",
      "![data](data:image/png;base64,AAAA)",
      "![web](https://example.org/w.png)",
      "![gone](missing.png)",
      '<img src="pics/raw.png" alt="raw" width="20">',
      "![spaces](<pics/with space.png> \"A title\")",
    ].join("\n\n"),
  ],
  [
    "raw HTML",
    [
      "<style>p{color:red}</style>",
      "",
      "<div class=\"box\">",
      "",
      "**Markdown** inside a div",
      "",
      "</div>",
      "",
      "Inline <kbd>Ctrl</kbd>+<kbd>C</kbd>, a<br>break, <span style=\"color:red\">red</span> &nbsp; &copy; &#x41;.",
      "",
      "<details><summary>More</summary>",
      "",
      "Hidden *text*",
      "",
      "</details>",
      "",
      "<!-- a comment -->",
      "",
      "<script>alert('x < y')</script>",
      "",
      "<p>unclosed paragraph",
      "",
      "<table><tr><td>raw cell</td></tr></table>",
      "",
      '<svg width="10" height="10"><circle cx="5" cy="5" r="4"/></svg>',
      "",
      "<noscript><p>no script</p></noscript>",
      "",
      "Footnote[^1], ~~struck~~ and www.example.org.",
      "",
      "[^1]: The note.",
    ].join("\n"),
  ],
  [
    "Thai text",
    "# หัวข้อภาษาไทย\n\nภาษาไทยไม่เว้นวรรคระหว่างคำ **ตัวหนา** และ *ตัวเอียง*\n\n1. ข้อแรก\n2. ข้อสอง\n   1. ย่อย\n\n| ชื่อ | ค่า |\n|---|---|\n| ก | ๑ |\n\n> อ้างอิง",
  ],
  // Raw HTML runs to the blank line: the fence inside is text, not a diagram.
  ["a fence inside raw HTML", "<div>\n```mermaid\ngraph TD\n  InHtml-->Text\n```\n</div>\n\n```mermaid\ngraph LR\n  After-->It\n```"],
];

let ipc: FakeIpc | null = null;
beforeEach(() => {
  // jsdom has no canvas: labels are estimated on both sides.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  ipc = installFakeIpc();
  vi.stubGlobal("fetch", async (url: string) => {
    const src = decodeURIComponent(url).replace(/^.*\/notes\//, "").replace(/\?.*$/, "");
    if (src.includes("missing")) return { ok: false, status: 404, blob: async () => new Blob([]) };
    // Each picture reads as its own name, so a picture given another's data shows.
    return { ok: true, status: 200, blob: async () => new Blob([src], { type: "image/png" }) };
  });
});
afterEach(() => {
  ipc?.remove();
  ipc = null;
  drawn.length = 0;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the printable page's body", () => {
  it.each(NOTES)("is the same as the page built it before, for %s", async (_name, markdown) => {
    const expected = await referenceBody(markdown, "/notes/note.md");
    drawn.length = 0;
    const page = await buildPrintHtml(markdown, "/notes/note.md", "T");
    expect(mainOf(page)).toBe(expected);
  });

  it("draws each diagram with text once, in order, and keeps a failed or blank one as code", async () => {
    const body = mainOf(await buildPrintHtml(NOTES[3][1], "/notes/note.md", "T")) ?? "";
    expect(drawn).toEqual(["graph TD\n  A-->B\n", "broken\n", "graph LR\n  X-->Y\n", "graph TD\n  Raw-->Block"]);
    expect(body.match(/<figure class="doc-mermaid" role="img" aria-label="Diagram"><svg/g)).toHaveLength(3);
    expect(body).toContain('<code class="language-mermaid">broken\n</code>');
    expect(body).toContain('<li data-num="1.">');
  });

  it("keeps its own state while the worker warms up between two steps", async () => {
    const body = new PrintBody();
    const blocks = await body.parse({ markdown: "```mermaid\ngraph TD\n  A-->B\n```\n\n1. one\n2. two" });
    await expect(runStep(body, { step: "warm" })).resolves.toBeNull();
    const wanted = body.diagrams(blocks.map(() => "<svg></svg>"));
    expect(wanted.labels).toEqual(["1.", "2."]);
    expect(body.finish({}, [])).toContain('<figure class="doc-mermaid" role="img" aria-label="Diagram"><svg></svg></figure>');
  });

  it("reads a picture used twice once and gives both its data", async () => {
    const fetched: string[] = [];
    const inner = globalThis.fetch;
    vi.stubGlobal("fetch", async (url: string) => (fetched.push(url), inner(url)));
    const body = mainOf(await buildPrintHtml(NOTES[4][1], "/notes/note.md", "T")) ?? "";
    expect(fetched.filter((u) => decodeURIComponent(u).includes("pics/a.png"))).toHaveLength(1);
    expect(body.match(new RegExp(`src="data:image/png;base64,${btoa("pics/a.png")}"`, "g"))).toHaveLength(2);
  });
});

describe("the quick look for diagrams", () => {
  // Each note's diagrams as the parser hands them over: the look must find the same.
  const AGREE: [string, string][] = [
    ["fences of both kinds, any letter case, more words after the language", "```mermaid\ngraph TD\n  A-->B\n```\n\n~~~ Mermaid title\nsequenceDiagram\n  X->>Y: hi\n~~~"],
    ["a longer fence holding a shorter one", "````mermaid\ngraph TD\n```\n  A-->B\n````"],
    ["a diagram inside a list item", "1. Step\n\n   ```mermaid\n   graph LR\n     X-->Y\n   ```\n2. Next"],
    ["an example of a diagram inside another block", "````md\n```mermaid\ngraph TD\n  Not-->Drawn\n```\n````\n\n```js\n```mermaid\n```"],
    ["an indented code block and an info string with a backtick", "    ```mermaid\n    graph TD\n\n```mermaid`\ngraph TD\n```"],
    ["a closing line with text after it", "```mermaid\ngraph TD\n``` not a close\n  A-->B\n```"],
    ["Windows line breaks and blank lines inside", "```mermaid\r\ngraph TD\r\n\r\n  A-->B\r\n```\r\n"],
    ["a blank diagram and one left open at the end", "```mermaid\n\n```\n\n```mermaid\ngraph TD\n  Open-->End\n"],
  ];

  it.each(AGREE)("finds what the parser finds: %s", async (_name, markdown) => {
    expect(mermaidFences(markdown)).toEqual(await new PrintBody().parse({ markdown }));
  });

  it("draws a diagram it found wrongly without putting it on the page", async () => {
    const markdown = "<div>\n```mermaid\ngraph TD\n  InHtml-->Text\n```\n</div>";
    expect(mermaidFences(markdown)).toEqual(["graph TD\n  InHtml-->Text\n"]);
    const body = mainOf(await buildPrintHtml(markdown, "/notes/note.md", "T")) ?? "";
    expect(body).not.toContain("<svg");
    expect(body).toContain("```mermaid");
  });
});
