// Numbered and bulleted lists for exported pages: every item carries its
// label ("3.", "2.3") as data, and each numbered list hangs its text at the
// width of its widest label, so nested numbers line up the way the live
// preview shows them, whatever the paper's engine does with list markers.

import { listLabel } from "../editor/livePreview";

import { estimate, type MeasureLabel } from "./labelWidth";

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


function startOf(list: Element): number {
  const start = list.getAttribute("start");
  return start !== null && /^\s*-?\d+\s*$/.test(start) ? parseInt(start, 10) : 1;
}

/** The HTML with every list marked for export; HTML without lists comes back as it was. */
export function listNumbers(html: string, measure: MeasureLabel): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  if (!doc.querySelector("ol, ul")) return html;
  for (const ul of doc.querySelectorAll("ul")) ul.classList.add("doc-bul");
  const paths = new Map<Element, number[]>();
  // Document order: an outer item has its path before the lists inside it.
  for (const ol of doc.querySelectorAll("ol")) {
    const item = ol.parentElement?.closest("li");
    const prefix = item && item.parentElement?.tagName === "OL" ? (paths.get(item) ?? []) : [];
    let n = startOf(ol);
    let widest = 0;
    for (const li of ol.children) {
      if (li.tagName !== "LI") continue;
      const path = [...prefix, n++];
      paths.set(li, path);
      const label = listLabel(path);
      li.setAttribute("data-num", label);
      widest = Math.max(widest, measure(label) ?? estimate(label));
    }
    ol.classList.add("doc-num");
    (ol as HTMLElement).style.setProperty("--hang", `${(widest + 0.4).toFixed(3)}em`);
  }
  return doc.body.innerHTML;
}
