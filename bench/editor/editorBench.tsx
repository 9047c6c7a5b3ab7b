// Opens a generated note in the program's editor and measures the time to
// the first paint, the longest task in the first 2 s after opening, and for
// key presses (real ones, sent by the runner through WebDriver) the time
// from the key event to the change applied and to the next painted frame.
// The page's query picks the editor's mode ("source" or "live") and the
// note: "big" (5 MB of mixed blocks, or "bytes" of them, keys near the end) or "table" (one
// 200 x 10 table, keys in a middle cell). In "live" it also measures caret
// moves onto and off an emphasised word, page-by-page scrolling and adding
// a table row. The runner drives it through window.__velmorBench.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { StateEffect } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { EditorSelection } from "@codemirror/state";
import { NoteEditor, type EditorMode } from "../../web/src/editor/NoteEditor";
import { beautifyFile, runOutline } from "./addonsBench";
import { generateNote, typingOffset } from "./note.mjs";
import "../../web/src/styles/fonts.css";
import "../../web/src/styles/theme.css";
import "../../web/src/styles/base.css";

const TARGET_BYTES = 5 * 1024 * 1024;
const WATCH_MS = 2000;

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

/** One table of 200 body rows and 10 columns between two paragraphs. */
function generateTableNote(): string {
  const cols = Array.from({ length: 10 }, (_, c) => `Col ${c + 1}`);
  const rows = Array.from({ length: 200 }, (_, r) => "| " + cols.map((_, c) => `r${r + 1}c${c + 1}`).join(" | ") + " |");
  return ["# Table", "", "Before the table.", "", "| " + cols.join(" | ") + " |", "|" + " --- |".repeat(10), ...rows, "", "After the table.", ""].join("\n");
}

async function run() {
  const params = new URLSearchParams(location.search);
  const mode = (params.get("mode") ?? "source") as EditorMode;
  const kind = params.get("note") ?? "big";
  const host = document.getElementById("root")!;
  const outlined = kind === "outline" ? await runOutline(host) : null;
  const note = outlined ? outlined.note : kind === "table" ? generateTableNote() : generateNote(Number(params.get("bytes")) || TARGET_BYTES);

  const openStart = performance.now();
  if (!outlined) {
    const root = createRoot(host);
    flushSync(() => root.render(<NoteEditor content={note} onChange={() => {}} mode={mode} />));
  }
  const openMs = outlined ? outlined.openMs : (await nextFrameDone()) - openStart;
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
  // Keys go near the end of the big note, or into a middle cell of the table.
  if (kind === "table") {
    await nextFrameDone();
    const cell = host.querySelectorAll<HTMLElement>(".cm-md-tablecell")[10 * 100 + 5];
    if (cell) {
      cell.scrollIntoView({ block: "center" });
      cell.focus();
    } else view.focus();
  } else if (!outlined) {
    const nearEnd = typingOffset(view.state.doc.length);
    view.dispatch({ selection: { anchor: nearEnd }, scrollIntoView: true });
    view.focus();
  }
  await nextFrameDone();

  const firstTable = host.querySelector(".cm-md-tableblock");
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
      mode,
      kind,
      /** Caret onto and off an emphasised word near the end: time from the move to its painted frame. */
      caretMoves: async (count: number) => {
        const text = view.state.doc.toString();
        const at = text.lastIndexOf("**bold**") + 4;
        const off = text.indexOf("\n", at) - 1;
        const times: number[] = [];
        for (let i = 0; i < count; i++) {
          const start = performance.now();
          view.dispatch({ selection: EditorSelection.cursor(i % 2 ? off : at), scrollIntoView: i === 0 });
          times.push((await nextFrameDone()) - start);
        }
        return times;
      },
      /** Page-by-page scrolling, one page a frame: the length of each frame. */
      scrollPages: async (count: number) => {
        const scroller = view.scrollDOM;
        scroller.scrollTop = Math.max(0, scroller.scrollHeight / 2);
        await nextFrameDone();
        const frames: number[] = [];
        let last = performance.now();
        for (let i = 0; i < count; i++) {
          scroller.scrollTop += scroller.clientHeight;
          const t = await nextFrameDone();
          frames.push(t - last);
          last = t;
        }
        return frames;
      },
      /** Adding a row to the table: from the press to the painted frame. */
      addRow: async () => {
        const button = host.querySelector<HTMLElement>(".cm-md-tbl-addrow");
        if (!button) return null;
        const start = performance.now();
        button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
        return (await nextFrameDone()) - start;
      },
      /** The outlined note's own measurements (note "outline"). */
      outline: outlined && {
        shows: (suffix: string) => outlined.outlineShows(suffix, keystrokes[keystrokes.length - 1]?.key ?? performance.now()),
        updates: outlined.updates,
        jumpTo: outlined.jumpTo,
        repair: outlined.repair,
      },
      beautify: beautifyFile,
      /** Whether the table's drawing is still the one first drawn (no redraw while typing). */
      sameTable: () => host.querySelector(".cm-md-tableblock") === firstTable,
    },
  });
}

void run();
