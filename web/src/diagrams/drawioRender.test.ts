import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RENDER_LIMIT_MS, WARM_UP_XML, createDrawioRenderer, drawioSvgText, needsStencils, resizeSvg, svgDataUrl } from "./drawioRender";

/** A renderer over a stand-in frame: what it is sent, and a way to answer as it (or as anyone). */
function rig(options: { bootOk?: boolean[] } = {}) {
  const boots = [...(options.bootOk ?? [true])];
  let handler: (e: { source: unknown; data: unknown }) => void = () => undefined;
  const frames: { target: { postMessage: ReturnType<typeof vi.fn> }; remove: ReturnType<typeof vi.fn>; sent: unknown[] }[] = [];
  const render = createDrawioRenderer({
    base: async () => "velmor-diagram://localhost",
    openFrame: async () => {
      const sent: unknown[] = [];
      const frame = {
        sent,
        remove: vi.fn(),
        target: {
          postMessage: vi.fn((message: unknown) => {
            sent.push(message);
            const m = message as { type: string };
            if (m.type === "boot") {
              const ok = boots.shift() ?? true;
              queueMicrotask(() => handler({ source: frame.target, data: ok ? { type: "ready", ok: true } : { type: "ready", ok: false } }));
            }
          }),
        },
      };
      frames.push(frame);
      return frame;
    },
    loadScript: async (name) => `/* ${name} */`,
    listen: (h) => {
      handler = h;
    },
  });
  const jobs = () => frames.flatMap((f) => f.sent).filter((m) => (m as { type: string }).type === "render") as { id: number; xml: string; page: number }[];
  const answer = (data: unknown, source: unknown = frames.at(-1)!.target) => handler({ source, data });
  return { render, frames, jobs, answer };
}

const SVG = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="120" height="40"><image xlink:href="velmor-diagram://localhost/img/a.png"/><image href="data:image/png;base64,AA=="/><image href="https://x.test/b.png"/></svg>`;

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe("the renderer frame", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("boots once with both viewer scripts and the base, and answers two jobs apart", async () => {
    const r = rig();
    const a = r.render("<a/>", 0);
    const b = r.render("<b/>", 2);
    await settle();
    expect(r.frames).toHaveLength(1);
    expect(r.frames[0].sent[0]).toEqual({
      type: "boot",
      code: "/* vendor/drawio/viewer-static.min.js */",
      base: "velmor-diagram://localhost",
    });
    const [first, second] = r.jobs();
    expect(second.id).toBe(first.id + 1);
    expect([first.xml, first.page, second.xml, second.page]).toEqual(["<a/>", 0, "<b/>", 2]);
    // Answered out of order, each gets its own.
    r.answer({ type: "rendered", id: second.id, ok: false, error: "bad page" });
    r.answer({ type: "rendered", id: first.id, ok: true, svg: SVG, width: 120, height: 0 });
    await expect(a).resolves.toEqual({ svg: SVG, width: 120, height: 1, linkedImages: 2 });
    await expect(b).rejects.toThrow("bad page");
  });

  it("ignores messages from elsewhere, of other kinds, and for unknown jobs", async () => {
    const r = rig();
    const job = r.render("<a/>");
    await settle();
    const { id } = r.jobs()[0];
    let done = false;
    void job.then(() => (done = true), () => (done = true));
    r.answer({ type: "rendered", id, ok: true, svg: SVG }, { postMessage() {} }); // another window
    r.answer(JSON.stringify({ type: "rendered", id, ok: true, svg: SVG }));
    r.answer({ type: "rendered", id: String(id), ok: true, svg: SVG });
    r.answer({ type: "other", id, ok: true, svg: SVG });
    await settle();
    expect(done).toBe(false);
    r.answer({ type: "rendered", id, ok: true });
    await expect(job).rejects.toThrow("The diagram could not be drawn.");
  });

  it("gives a job 20 s, and drops its late answer", async () => {
    const r = rig();
    const job = r.render("<a/>");
    const failed = expect(job).rejects.toThrow("The diagram took too long to draw.");
    await settle();
    const { id } = r.jobs()[0];
    vi.advanceTimersByTime(RENDER_LIMIT_MS);
    await failed;
    r.answer({ type: "rendered", id, ok: true, svg: SVG, width: 1, height: 1 });
    // The frame still serves the next job.
    const next = r.render("<b/>");
    await settle();
    r.answer({ type: "rendered", id: r.jobs()[1].id, ok: true, svg: SVG, width: 5, height: 5 });
    await expect(next).resolves.toMatchObject({ width: 5 });
  });

  it("removes a frame that did not start and starts afresh for the next drawing", async () => {
    const r = rig({ bootOk: [false, true] });
    await expect(r.render("<a/>")).rejects.toThrow("The diagram viewer did not start.");
    expect(r.frames[0].remove).toHaveBeenCalled();
    const again = r.render("<a/>");
    await settle();
    expect(r.frames).toHaveLength(2);
    r.answer({ type: "rendered", id: r.jobs()[0].id, ok: true, svg: SVG, width: 3, height: 4 });
    await expect(again).resolves.toMatchObject({ width: 3, height: 4 });
  });
});

describe("warming the viewer up ahead of any diagram", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("draws a small page through the one frame, and the next drawing takes the next id", async () => {
    const r = rig();
    const warm = r.render.warmUp();
    await settle();
    const [first] = r.jobs();
    expect(first.xml).toBe(WARM_UP_XML);
    expect(needsStencils(WARM_UP_XML)).toBe(false);
    r.answer({ type: "rendered", id: first.id, ok: true, svg: SVG, width: 1, height: 1 });
    await warm;
    const real = r.render("<a/>");
    await settle();
    expect(r.frames).toHaveLength(1);
    expect(r.jobs()[1].id).toBe(first.id + 1);
    r.answer({ type: "rendered", id: r.jobs()[1].id, ok: true, svg: SVG, width: 2, height: 2 });
    await expect(real).resolves.toMatchObject({ width: 2 });
  });

  it("keeps a failed start to itself: the next drawing starts the viewer again", async () => {
    const r = rig({ bootOk: [false, true] });
    await expect(r.render.warmUp()).resolves.toBeUndefined();
    const real = r.render("<a/>");
    await settle();
    expect(r.frames).toHaveLength(2);
    r.answer({ type: "rendered", id: r.jobs()[0].id, ok: true, svg: SVG, width: 3, height: 3 });
    await expect(real).resolves.toMatchObject({ width: 3 });
  });
});

describe("the stencil libraries", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const STENCIL_SHAPE = `<mxGraphModel><root><mxCell id="2" style="shape=mxgraph.aws4.lambda;" vertex="1"/></root></mxGraphModel>`;
  const types = (r: ReturnType<typeof rig>) => r.frames[0].sent.map((m) => (m as { type: string; code?: string }).code ?? (m as { type: string }).type);

  it("are needed by stencil shapes and by pages that cannot be looked into", () => {
    const cases: [string, boolean][] = [
      [`<mxfile><diagram id="a"><mxGraphModel><root><mxCell style="rounded=1;html=1;"/></root></mxGraphModel></diagram></mxfile>`, false],
      [`<mxGraphModel><root><mxCell style="ellipse;whiteSpace=wrap;"/></root></mxGraphModel>`, false],
      [`<mxfile><diagram id="a" name="Empty"></diagram></mxfile>`, false],
      [STENCIL_SHAPE, true],
      [`<mxGraphModel><root><mxCell style="shape=MXGRAPH.flowchart.decision"/></root></mxGraphModel>`, true],
      // A page stored deflated and in base64.
      [`<mxfile><diagram id="a" name="P">\n  7VZNb5tAEP01</diagram></mxfile>`, true],
    ];
    for (const [xml, needed] of cases) expect(needsStencils(xml), xml).toBe(needed);
  });

  it("load once, into the running frame, before the first drawing that needs them", async () => {
    const r = rig();
    const plain = r.render("<mxGraphModel/>");
    await settle();
    expect(types(r)).toEqual(["/* vendor/drawio/viewer-static.min.js */", "render"]);
    r.answer({ type: "rendered", id: r.jobs()[0].id, ok: true, svg: SVG, width: 1, height: 1 });
    await plain;

    const shaped = [r.render(STENCIL_SHAPE), r.render(STENCIL_SHAPE)];
    await settle();
    expect(types(r).slice(2)).toEqual(["/* vendor/drawio/stencils.min.js */", "render", "render"]);
    for (const job of r.jobs().slice(1)) r.answer({ type: "rendered", id: job.id, ok: true, svg: SVG, width: 2, height: 2 });
    await Promise.all(shaped);
    expect(r.frames).toHaveLength(1);
  });

  it("that fail to load fail that drawing only, and are tried again by the next", async () => {
    const r = rig({ bootOk: [true, false, true] });
    await expect(r.render(STENCIL_SHAPE)).rejects.toThrow("The diagram viewer's shapes did not load.");
    const again = r.render(STENCIL_SHAPE);
    await settle();
    expect(r.frames).toHaveLength(1);
    expect(types(r).filter((t) => t.includes("stencils"))).toHaveLength(2);
    r.answer({ type: "rendered", id: r.jobs()[0].id, ok: true, svg: SVG, width: 3, height: 3 });
    await expect(again).resolves.toMatchObject({ width: 3 });
  });

  it("are not needed to start the viewer ahead of a drawing", async () => {
    const r = rig();
    r.render.prepare();
    await settle();
    expect(types(r)).toEqual(["/* vendor/drawio/viewer-static.min.js */"]);
  });
});

describe("SVG files", () => {
  it("resizes the outer svg only, in whole pixels", () => {
    const svg = `<svg width="10px" stroke-width="3" height='5'><svg width="1" height="1"/></svg>`;
    expect(resizeSvg(svg, 20.4, 9.6)).toBe(`<svg width="20px" stroke-width="3" height="10px"><svg width="1" height="1"/></svg>`);
  });

  it("writes the XML first in the svg tag, escaped, replacing an old copy", () => {
    const text = drawioSvgText(`<svg xmlns="http://www.w3.org/2000/svg" content="old" width="4"><g/></svg>`, `<mxfile a="1&2">\n<x/></mxfile>`);
    expect(text.split("\n").slice(0, 3)).toEqual([
      `<?xml version="1.0" encoding="UTF-8"?>`,
      "<!-- Do not edit this file with editors other than draw.io -->",
      `<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">`,
    ]);
    expect(text).toContain(`<svg content="&lt;mxfile a=&quot;1&amp;2&quot;&gt;&#10;&lt;x/&gt;&lt;/mxfile&gt;" xmlns="http://www.w3.org/2000/svg" width="4"><g/></svg>\n`);
    expect(text.match(/content=/g)).toHaveLength(1);
    expect(svgDataUrl("<svg a='#'/>")).toBe("data:image/svg+xml;charset=utf-8,%3Csvg%20a%3D'%23'%2F%3E");
  });
});
