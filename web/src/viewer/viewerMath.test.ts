import { describe, expect, it } from "vitest";
import { centred, diagramTitle, fitted, imageTitle, percent, svgNaturalSize, wheelFactor, zoomAt, ZOOM_STEP } from "./viewerMath";

const stage = { width: 1000, height: 800 };

describe("fit and zoom", () => {
  it.each([
    // A small picture is never enlarged past its own size, and sits centred.
    [{ width: 400, height: 300 }, 1, { scale: 1, x: 300, y: 250 }, "100%"],
    [{ width: 4000, height: 3000 }, 1, { scale: 0.238, x: 24, y: 43 }, "24%"],
    // A diagram may grow up to four times.
    [{ width: 200, height: 100 }, 4, { scale: 4, x: 100, y: 200 }, "400%"],
    // A huge item never goes below the smallest scale.
    [{ width: 100000, height: 10 }, 1, { scale: 0.05, x: -2000, y: 399.75 }, "5%"],
  ])("%j with cap %d", (natural, cap, want, pct) => {
    const p = fitted(stage, natural, cap);
    expect(p.scale).toBeCloseTo(want.scale, 6);
    expect(p.x).toBeCloseTo(want.x, 6);
    expect(p.y).toBeCloseTo(want.y, 6);
    expect(percent(p.scale)).toBe(pct);
  });

  it("keeps the point under the pointer and stops at both ends", () => {
    const start = centred(stage, { width: 400, height: 300 }, 1);
    const p = { x: 320, y: 260 };
    const z = zoomAt(start, 2, p);
    // The picture point under p before (20, 10) is under p after.
    expect((p.x - z.x) / z.scale).toBeCloseTo(20, 9);
    expect((p.y - z.y) / z.scale).toBeCloseTo(10, 9);

    let s = { scale: 6.4, x: 0, y: 0 };
    s = zoomAt(s, ZOOM_STEP, { x: 500, y: 400 });
    expect(percent(s.scale)).toBe("800%");
    expect(zoomAt(s, ZOOM_STEP, { x: 0, y: 0 }).scale).toBe(8);
    let t = { scale: 0.06, x: 0, y: 0 };
    for (let i = 0; i < 5; i++) t = zoomAt(t, 1 / ZOOM_STEP, { x: 0, y: 0 });
    expect(t.scale).toBe(0.05);
  });

  it.each([
    [100, 0, false, Math.exp(-0.12)],
    [1000, 0, false, Math.exp(-0.12)],
    [-3, 1, false, Math.exp(0.0012 * 99)],
    [1, 2, false, Math.exp(-0.12)],
    [10, 0, true, Math.exp(-0.1)],
    [50, 0, true, Math.exp(-0.06)],
    [0, 0, false, 1],
  ])("wheel %d (mode %d, ctrl %s) zooms by %f", (dy, mode, ctrl, want) => {
    expect(wheelFactor(dy, mode, ctrl)).toBeCloseTo(want, 9);
  });

  it.each([
    ["0 0 200 100", { width: 200, height: 100 }],
    ["0,0,320,240", { width: 320, height: 240 }],
    ["0 0 0 100", { width: 50, height: 60 }],
    ["0 0 200", { width: 50, height: 60 }],
    [null, { width: 50, height: 60 }],
  ])("viewBox %j gives %j", (vb, want) => expect(svgNaturalSize(vb, { width: 50, height: 60 })).toEqual(want));
  it("falls back to 600 by 400 with nothing drawn", () => {
    expect(svgNaturalSize("bad", { width: 0, height: 0 })).toEqual({ width: 600, height: 400 });
  });
});

describe("titles", () => {
  it.each([
    ["  Sunset ", "x.png", "Sunset"],
    ["", "assets/My%20Pic.png?x=1", "My Pic.png"],
    [" ", "data:image/png;base64,AAAA", "Image"],
    ["", "blob:velmor://x/1", "Image"],
    ["", "C:\\pics\\a%zz.png#f", "a%zz.png"],
    ["", "https://x.test/dir/", "Image"],
  ])("imageTitle(%j, %j) is %j", (alt, src, want) => expect(imageTitle(alt, src)).toBe(want));

  const lines = (text: string) => {
    const all = text.split("\n");
    return (n: number) => all[n - 1];
  };
  it.each([
    ["## **Flow** of data\n\n```mermaid", 3, "graph TD", "Flow of data"],
    ["# `Code` and *em* ##\n```mermaid", 2, "pie", "Code and em"],
    ["#nospace\ntext\n```mermaid", 3, "%% note\ngraph TD", "Flowchart"],
    ["", 1, "  stateDiagram-v2\n", "State diagram"],
    ["", 1, "erDiagram", "ER diagram"],
    ["", 1, "quadrantChart", "Diagram"],
    ["", 1, "constructor", "Diagram"],
  ])("diagramTitle %#", (text, line, code, want) => expect(diagramTitle(lines(text), line, code)).toBe(want));

  it("looks no further than 300 lines up", () => {
    const text = ["# Far", ...Array(300).fill("x"), "```mermaid"].join("\n");
    expect(diagramTitle(lines(text), 302, "gantt")).toBe("Gantt chart");
    expect(diagramTitle(lines(text), 301, "gantt")).toBe("Far");
  });
});
