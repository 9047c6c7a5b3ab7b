// Numbered and bulleted lists for exported pages: every item carries its
// label ("3.", "2.3") as data, and each numbered list hangs its text at the
// width of its widest label, so nested numbers line up the way the live
// preview shows them, whatever the paper's engine does with list markers.

import { estimate, type MeasureLabel } from "./labelWidth";
import { PrintBody } from "./printBuild";

export { estimate, type MeasureLabel };

/** Measures on a canvas in the body stack; null where there is no canvas to measure on. */
export function canvasMeasure(bodyStack: string): MeasureLabel {
  let ctx: CanvasRenderingContext2D | null | undefined;
  return (label) => {
    if (ctx === undefined) {
      try {
        ctx = document.createElement("canvas").getContext("2d");
        if (ctx) ctx.font = `100px ${bodyStack}`;
      } catch {
        ctx = null;
      }
    }
    return ctx ? ctx.measureText(label).width / 100 : null;
  };
}


/** The HTML with every list marked for export; HTML without lists comes back as it was. */
export function listNumbers(html: string, measure: MeasureLabel): string {
  const body = new PrintBody();
  body.load(html, true);
  const wanted = body.diagrams([]);
  if (!wanted.lists) return html;
  return body.finish(Object.fromEntries(wanted.labels.map((label) => [label, measure(label)])), []);
}
