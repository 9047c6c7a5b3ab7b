// Opens a generated 5 MB Markdown note in the program's editor and measures
// the time to the first paint and the time a keystroke near the end of the
// text takes to apply and to reach the screen, right after opening and again
// after a pause. Results go to window.__velmorBench.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { EditorView } from "@codemirror/view";
import { NoteEditor } from "../../web/src/editor/NoteEditor";
import "../../web/src/styles/fonts.css";
import "../../web/src/styles/theme.css";
import "../../web/src/styles/base.css";

const TARGET_BYTES = 5 * 1024 * 1024;
const KEYSTROKES = 30;
const PAUSE_MS = 5000;

/** A deterministic note mixing every common block: headings, prose, lists, code, tables, quotes. */
function generateNote(bytes: number): string {
  const words = ["alpha", "beta", "gamma", "delta", "**bold**", "_em_", "`code`", "[link](https://example.org)", "==mark==", "plan", "note", "วันนี้"];
  const parts: string[] = [];
  let size = 0;
  for (let section = 1; size < bytes; section++) {
    const prose = Array.from({ length: 60 }, (_, i) => words[(section * 7 + i * 3) % words.length]).join(" ");
    const block = [
      `## Section ${section}`,
      "",
      prose,
      "",
      `1. first ${section}`,
      "2. second",
      "    - nested bullet",
      "",
      "```ts",
      `const value${section} = ${section} * 2; // comment`,
      "```",
      "",
      "| Column | Value |",
      "| --- | --- |",
      `| row ${section} | ${section * 3} |`,
      "",
      `> quoted line ${section}`,
      "",
    ].join("\n");
    parts.push(block);
    size += block.length;
  }
  return parts.join("\n");
}

const afterPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));

/**
 * The end of the first frame after a change: the editor's own measuring runs
 * first in that frame, then the forced layout stands for the rendering work.
 */
const afterLayout = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      void document.body.offsetHeight;
      resolve(performance.now());
    }),
  );

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function run() {
  const note = generateNote(TARGET_BYTES);
  let text = note;
  const host = document.getElementById("root")!;
  const root = createRoot(host);

  const openStart = performance.now();
  flushSync(() => root.render(<NoteEditor content={text} onChange={(next) => (text = next)} />));
  const openMs = (await afterPaint()) - openStart;

  const view = EditorView.findFromDOM(host.querySelector(".cm-editor") as HTMLElement)!;
  const nearEnd = view.state.doc.length - 200;
  view.dispatch({ selection: { anchor: nearEnd }, scrollIntoView: true });
  view.focus();
  await afterPaint();

  const typeBurst = async () => {
    const toScreen: number[] = [];
    const applied: number[] = [];
    for (let i = 0; i < KEYSTROKES; i++) {
      const start = performance.now();
      const { head } = view.state.selection.main;
      view.dispatch({ changes: { from: head, insert: "x" }, selection: { anchor: head + 1 }, userEvent: "input.type" });
      applied.push(performance.now() - start);
      toScreen.push((await afterLayout()) - start);
      // Typing pace: the next key comes after the frame has been shown.
      await afterPaint();
    }
    return {
      medianMs: Number(median(toScreen).toFixed(1)),
      maxMs: Number(Math.max(...toScreen).toFixed(1)),
      // The part spent applying the keystroke, before layout and paint.
      applyMedianMs: Number(median(applied).toFixed(1)),
    };
  };

  // Right after opening the parser is still catching up with the end of the
  // note; after a pause it has had idle time to work.
  const firstKeystrokes = await typeBurst();
  await new Promise((resolve) => setTimeout(resolve, PAUSE_MS));
  const pausedKeystrokes = await typeBurst();

  const result = {
    noteBytes: note.length,
    openMs: Math.round(openMs),
    firstKeystrokes,
    pausedKeystrokes,
    goals: { openMs: 300, keystrokeMs: 16 },
  };
  (window as unknown as { __velmorBench?: unknown }).__velmorBench = result;
  const out = document.createElement("pre");
  out.dataset.testid = "bench-result";
  out.textContent = JSON.stringify(result);
  document.body.append(out);
}

void run();
