// Builds a Word file off the page thread: the page sends the note, gets back
// the pictures and diagrams to load, then sends those and gets the file.

import type { Root } from "mdast";
import type { MeasureLabel } from "./labelWidth";
import { assetsOf, packDocx, parse, type PackInputs } from "./docxBuild";
import { answerSteps } from "./stepWorker";

/** Label widths in the Word font where the worker has a canvas of its own. */
function offscreenMeasure(latinFont: string): MeasureLabel {
  try {
    const ctx = new OffscreenCanvas(1, 1).getContext("2d");
    if (!ctx) return () => null;
    ctx.font = `100px "${latinFont.replace(/"/g, "")}", sans-serif`;
    return (label) => ctx.measureText(label).width / 100;
  } catch {
    return () => null;
  }
}

let tree: Root | null = null;

answerSteps<{ step: "parse"; markdown: string } | { step: "pack"; inputs: PackInputs; latinFont: string }>(async (m) => {
  if (m.step === "parse") {
    tree = await parse(m.markdown);
    return assetsOf(tree);
  }
  if (!tree) throw new Error("Nothing to pack.");
  // The worker outlives the file: the note's tree is let go once packed.
  const packing = tree;
  tree = null;
  return packDocx(packing, m.inputs, offscreenMeasure(m.latinFont));
});
