import { describe, expect, it, vi } from "vitest";
import { MERMAID_CONFIG, createMermaidRenderer, type MermaidLibrary } from "./mermaidRender";
import { HeightCache } from "../editor/widgetHeights";

function stubLibrary(fail: (code: string) => string | null = () => null) {
  const calls: Array<{ id: string; code: string }> = [];
  const lib: MermaidLibrary = {
    initialize: vi.fn(),
    render: vi.fn(async (id: string, code: string) => {
      calls.push({ id, code });
      const message = fail(code);
      if (message) {
        // The library leaves scratch elements behind when it fails.
        for (const leftover of [id, "d" + id]) document.body.appendChild(document.createElement("div")).id = leftover;
        throw new Error(message);
      }
      return { svg: `<svg>${code}</svg>` };
    }),
  };
  return { lib, calls };
}

describe("renderMermaid", () => {
  it("loads and initialises the library once, strict, and caches by exact source", async () => {
    const { lib, calls } = stubLibrary();
    const load = vi.fn(async () => lib);
    const r = createMermaidRenderer(load);
    expect(r.cached("graph TD")).toBeUndefined();
    expect(await r.render("graph TD")).toEqual({ svg: "<svg>graph TD</svg>" });
    expect(await r.render("graph TD")).toEqual({ svg: "<svg>graph TD</svg>" });
    expect(await r.render("graph TD ")).toEqual({ svg: "<svg>graph TD </svg>" });
    expect(r.cached("graph TD")).toEqual({ svg: "<svg>graph TD</svg>" });
    expect(load).toHaveBeenCalledTimes(1);
    expect(lib.initialize).toHaveBeenCalledTimes(1);
    expect(lib.initialize).toHaveBeenCalledWith(expect.objectContaining({ securityLevel: "strict", startOnLoad: false }));
    expect(MERMAID_CONFIG.securityLevel).toBe("strict");
    expect(calls.map((c) => c.id)).toEqual(["velmor-mermaid-1", "velmor-mermaid-2"]);
  });

  it("does not cache failures, removes their leftovers, and renders again next time", async () => {
    let broken = true;
    const { lib, calls } = stubLibrary(() => (broken ? "Parse error on line 1" : null));
    const r = createMermaidRenderer(async () => lib);
    expect(await r.render("graph ??")).toEqual({ error: "Parse error on line 1" });
    expect(document.getElementById("velmor-mermaid-1")).toBeNull();
    expect(document.getElementById("dvelmor-mermaid-1")).toBeNull();
    expect(r.cached("graph ??")).toBeUndefined();
    broken = false;
    expect(await r.render("graph ??")).toEqual({ svg: "<svg>graph ??</svg>" });
    expect(calls.map((c) => c.id)).toEqual(["velmor-mermaid-1", "velmor-mermaid-2"]);
  });

  it("answers a failed load as an error and tries the load again later", async () => {
    const { lib } = stubLibrary();
    const load = vi.fn().mockRejectedValueOnce(new Error("chunk missing")).mockResolvedValue(lib);
    const r = createMermaidRenderer(load);
    expect(await r.render("a")).toEqual({ error: "chunk missing" });
    expect(await r.render("a")).toEqual({ svg: "<svg>a</svg>" });
  });
});

describe("widget height cache", () => {
  it("keeps 500 entries, dropping the oldest; a write makes a key the newest", () => {
    const c = new HeightCache();
    for (let i = 0; i < 500; i++) c.set("k" + i, i + 1);
    expect(c.size).toBe(500);
    c.set("k0", 7); // k0 becomes the newest
    c.set("k500", 9); // the 501st drops the oldest, now k1
    expect(c.size).toBe(500);
    expect(c.get("k1")).toBeUndefined();
    expect(c.get("k0")).toBe(7);
    expect(c.get("k500")).toBe(9);
  });

  it("stores no height of 0 or less and rounds to whole pixels", () => {
    const c = new HeightCache();
    c.set("a", 0);
    c.set("b", -3);
    c.set("c", 40.6);
    expect([c.get("a"), c.get("b"), c.get("c")]).toEqual([undefined, undefined, 41]);
  });

  it.each<[string, string, number]>([
    ["a two-line table", "|a|\n|-|", 50],
    ["a one-line text counts as one row", "|a|", 50],
    ["a four-line table", "|a|\n|-|\n|1|\n|2|", 12 + 38 * 3],
  ])("estimates %s", (_name, text, expected) => {
    expect(new HeightCache().tableEstimate(text)).toBe(expected);
  });

  it("answers measured heights first; a diagram is 320 until measured", () => {
    const c = new HeightCache();
    c.set("table:|a|\n|-|", 77);
    expect(c.tableEstimate("|a|\n|-|")).toBe(77);
    expect(c.diagramEstimate("graph")).toBe(320);
    c.set("mermaid:graph", 200);
    expect(c.diagramEstimate("graph")).toBe(200);
  });
});
