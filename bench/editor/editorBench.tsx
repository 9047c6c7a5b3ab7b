// Opens a generated 5 MB Markdown note in the program's editor and measures
// the time to the first paint, the longest task in the first 2 s after
// opening, and for key presses near the end of the text (real ones, sent by
// the runner through WebDriver) the time from the key event to the change
// applied and to the next painted frame, right after opening and again after
// a pause. The runner drives it through window.__velmorBench.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { StateEffect } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { NoteEditor } from "../../web/src/editor/NoteEditor";
import "../../web/src/styles/fonts.css";
import "../../web/src/styles/theme.css";
import "../../web/src/styles/base.css";

const TARGET_BYTES = 5 * 1024 * 1024;
const WATCH_MS = 2000;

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

/**
 * After the next frame: the rendering update (style, layout, paint) runs
 * after the frame's animation callbacks, and a message posted from one of
 * them is handled only once that update is over.
 */
const nextFrameDone = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    }),
  );

/**
 * The longest gaps between turns of the event loop over a while: a chain of
 * zero-delay timers runs whenever nothing else does, so a gap is a task (or
 * a frame's rendering) that held the thread.
 */
function watchTasks(ms: number): Promise<number[]> {
  return new Promise((resolve) => {
    const end = performance.now() + ms;
    const gaps: number[] = [];
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      gaps.push(now - last);
      last = now;
      if (now < end) setTimeout(tick, 0);
      else resolve(gaps);
    };
    setTimeout(tick, 0);
  });
}

interface Keystroke {
  key: number;
  applied?: number;
  painted?: number;
}

async function run() {
  const note = generateNote(TARGET_BYTES);
  const host = document.getElementById("root")!;
  const root = createRoot(host);

  const openStart = performance.now();
  flushSync(() => root.render(<NoteEditor content={note} onChange={() => {}} />));
  const openMs = (await nextFrameDone()) - openStart;
  const tasks = watchTasks(WATCH_MS);

  const keystrokes: Keystroke[] = [];
  const waiting: { count: number; resolve: () => void }[] = [];
  const settle = () => {
    const painted = keystrokes.filter((k) => k.painted !== undefined).length;
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (waiting[i].count <= painted) waiting.splice(i, 1)[0].resolve();
    }
  };
  // The time of the key event itself, as the event carries it.
  window.addEventListener(
    "keydown",
    (e) => {
      const now = performance.now();
      keystrokes.push({ key: e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now });
    },
    { capture: true },
  );

  const view = EditorView.findFromDOM(host.querySelector(".cm-editor") as HTMLElement)!;
  view.dispatch({
    effects: StateEffect.appendConfig.of(
      EditorView.updateListener.of((update) => {
        if (!update.docChanged || !update.transactions.some((t) => t.isUserEvent("input"))) return;
        const k = keystrokes.findLast((s) => s.applied === undefined);
        if (!k) return;
        k.applied = performance.now();
        void nextFrameDone().then((t) => {
          k.painted = t;
          settle();
        });
      }),
    ),
  });
  const nearEnd = view.state.doc.length - 200;
  view.dispatch({ selection: { anchor: nearEnd }, scrollIntoView: true });
  view.focus();
  await nextFrameDone();

  Object.assign(window, {
    __velmorBench: {
      noteBytes: note.length,
      openMs: Math.round(openMs),
      /** Resolves once `count` keystrokes in all have reached the screen. */
      typed: (count: number) =>
        new Promise<void>((resolve) => {
          waiting.push({ count, resolve });
          settle();
        }),
      /** The keystrokes from `from` on: times from the key event to applied and to painted. */
      keystrokes: (from: number) =>
        keystrokes.slice(from).map((k) => ({ applyMs: k.applied! - k.key, paintMs: k.painted! - k.key })),
      /** The gaps of the first 2 s after opening, once they are over. */
      tasks: () => tasks,
    },
  });
}

void run();
