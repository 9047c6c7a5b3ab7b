import { describe, expect, it } from "vitest";
import { listNumbers, type MeasureLabel } from "./listNumbers";

const unmeasurable: MeasureLabel = () => null;
const labels = (html: string) => [...html.matchAll(/data-num="([^"]*)"/g)].map((m) => m[1]);

describe("listNumbers", () => {
  it.each([
    ["a list from its start", '<ol start="5"><li>a</li><li>b</li><li>c</li></ol>', ["5.", "6.", "7."]],
    ["a list nested under its item", '<ol start="5"><li>a</li><li>b<ol><li>x</li><li>y</li></ol></li></ol>', ["5.", "6.", "6.1", "6.2"]],
    ["three levels", "<ol><li>a</li><li>b<ol><li>x</li><li>y<ol><li>z</li></ol></li><li>w</li></ol></li></ol>", ["1.", "2.", "2.1", "2.2", "2.2.1", "2.3"]],
    ["a list under a bullet starts afresh", "<ol><li>a<ul><li>p<ol><li>q</li></ol></li></ul></li></ol>", ["1.", "1."]],
    ["a start that is no number", '<ol start="x"><li>a</li></ol>', ["1."]],
  ])("labels %s", (_what, html, expected) => {
    expect(labels(listNumbers(html, unmeasurable))).toEqual(expected);
  });

  it("hangs each numbered list at its widest label, measured or estimated", () => {
    const measured = listNumbers("<ol><li>a</li><li>b<ol><li>c</li></ol></li></ol>", (label) => label.length * 0.5);
    expect(measured).toContain('<ol class="doc-num" style="--hang: 1.400em;">');
    expect(measured).toContain('<ol class="doc-num" style="--hang: 1.900em;">');
    // Without a canvas: 0.28 for a point, 0.55 for anything else.
    const estimated = listNumbers('<ol start="9"><li>a</li><li>b</li></ol>', unmeasurable);
    expect(estimated).toContain('style="--hang: 1.780em;"');
  });

  it("marks bullet lists and leaves HTML without lists byte for byte", () => {
    expect(listNumbers("<ul><li>a</li></ul>", unmeasurable)).toBe('<ul class="doc-bul"><li>a</li></ul>');
    const plain = "<p>a<br/>b</p>\n<IMG SRC=x>  <table><td>1</table>";
    expect(listNumbers(plain, unmeasurable)).toBe(plain);
  });
});
