// Builds a Word file off the page thread: the page sends the note, gets back
// the pictures and diagrams to load, then sends those and gets the file.

import type { Root } from "mdast";
import type { MeasureLabel } from "./labelWidth";
import { assetsOf, packDocx, parse, type PackInputs } from "./docxBuild";

const post = (message: unknown) => (self as unknown as Worker).postMessage(message);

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

self.onmessage = async (e: MessageEvent<{ step: "parse"; markdown: string } | { step: "pack"; inputs: PackInputs; latinFont: string }>) => {
  try {
    if (e.data.step === "parse") {
      tree = await parse(e.data.markdown);
      post({ ok: true, value: assetsOf(tree) });
    } else {
      if (!tree) throw new Error("Nothing to pack.");
      post({ ok: true, value: await packDocx(tree, e.data.inputs, offscreenMeasure(e.data.latinFont)) });
    }
  } catch (err) {
    post({ ok: false, message: err instanceof Error ? err.message : String(err) });
  }
};
