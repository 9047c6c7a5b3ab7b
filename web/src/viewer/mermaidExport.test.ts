import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { exportSource, rasterise, replaceMermaidBlocks } from "./mermaidExport";

const STACK = `"Segoe UI",Arial,'Odd' Font,sans-serif`;

/** The directive's settings and where it stands. */
function directive(source: string) {
  const m = /^%%\{init: (.*)\}%%$/m.exec(source);
  if (!m) throw new Error("no directive in " + source);
  return { init: JSON.parse(m[1]), line: source.split("\n").indexOf(m[0]) };
}

describe("exportSource", () => {
  it("turns HTML labels off in the export fonts, single quotes removed", () => {
    const { init, line } = directive(exportSource("graph TD\nA-->B", STACK));
    expect(line).toBe(0);
    const family = `"Segoe UI",Arial,Odd Font,sans-serif`;
    expect(init).toEqual({ htmlLabels: false, flowchart: { htmlLabels: false }, fontFamily: family, themeVariables: { fontFamily: family } });
    expect(Object.keys(init)).toEqual(["htmlLabels", "flowchart", "fontFamily", "themeVariables"]);
  });

  it.each([
    ["no front matter", "graph TD\nA-->B", 0, "graph TD\nA-->B"],
    ["front matter", "---\ntitle: Flow\n---\ngraph TD\nA-->B", 3, "graph TD\nA-->B"],
    ["front matter with Windows line ends", "---\r\ntitle: Flow\r\n---\r\ngraph TD", 3, "graph TD"],
    ["front matter that ends the text", "---\ntitle: Flow\n---", 3, ""],
    ["a dash line never closed", "---\ngraph TD", 0, "---\ngraph TD"],
    ["a note's own directive", '%%{init: {"theme": "dark"}}%%\ngraph TD', 0, '%%{init: {"theme": "dark"}}%%\ngraph TD'],
  ])("with %s, the directive goes where Mermaid reads it", (_what, code, line, after) => {
    const out = exportSource(code, STACK);
    expect(directive(out).line).toBe(line);
    const lines = out.split("\n");
    expect(lines.slice(0, line).join("\n")).toBe(code.split("\n").slice(0, line).join("\n"));
    expect(lines.slice(line + 1).join("\n")).toBe(after);
  });
});

describe("replaceMermaidBlocks", () => {
  it("replaces the blocks that render, keeps the rest as code, skips blank ones", async () => {
    const render = vi.fn(async (code: string) => (code.startsWith("bad") ? null : `<svg data-code="${code.trim()}"></svg>`));
    const html =
      '<p>x</p><pre><code class="language-mermaid">graph TD\n</code></pre>' +
      '<pre><code class="language-mermaid">bad one</code></pre>' +
      '<pre><code class="language-mermaid">  \n</code></pre>' +
      '<pre><code class="language-js">graph TD</code></pre>';
    const out = await replaceMermaidBlocks(html, render);
    expect(render.mock.calls.map((c) => c[0])).toEqual(["graph TD\n", "bad one"]);
    expect(out).toBe(
      '<p>x</p><figure class="doc-mermaid" role="img" aria-label="Diagram"><svg data-code="graph TD"></svg></figure>' +
        '<pre><code class="language-mermaid">bad one</code></pre>' +
        '<pre><code class="language-mermaid">  \n</code></pre>' +
        '<pre><code class="language-js">graph TD</code></pre>',
    );
  });

  it("returns HTML without diagrams unchanged", async () => {
    const html = "<P>a<br/>b</P>";
    expect(await replaceMermaidBlocks(html, async () => "<svg/>")).toBe(html);
  });
});

describe("rasterise", () => {
  // jsdom loads no pictures: every one decodes at once.
  beforeEach(() => Object.defineProperty(HTMLImageElement.prototype, "decode", { configurable: true, value: async () => undefined }));
  afterEach(() => {
    vi.restoreAllMocks();
    delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  });

  it("draws at the scale on white and reports the diagram's own size", async () => {
    const drawn: string[] = [];
    const ctx = {
      set fillStyle(v: string) {
        drawn.push(`fill ${v}`);
      },
      fillRect: (x: number, y: number, w: number, h: number) => drawn.push(`rect ${x} ${y} ${w} ${h}`),
      drawImage: (_img: unknown, x: number, y: number, w: number, h: number) => drawn.push(`image ${x} ${y} ${w} ${h}`),
    };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    let canvasSize = "";
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (this: HTMLCanvasElement, done: BlobCallback) {
      canvasSize = `${this.width}x${this.height}`;
      done(new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }));
    });
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:x");
    vi.spyOn(URL, "revokeObjectURL").mockReturnValue(undefined);

    const png = await rasterise('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 150" width="100%" style="max-width: 300px"></svg>', 2);
    expect(png).toEqual({ data: new Uint8Array([1, 2, 3]), width: 300, height: 150 });
    expect(canvasSize).toBe("600x300");
    expect(drawn).toEqual(["fill #ffffff", "rect 0 0 600 300", "image 0 0 600 300"]);
  });

  it("fails with its own text when there is nothing to draw on", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    await expect(rasterise('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="5"></svg>', 2)).rejects.toThrow("no 2d context");
  });
});
