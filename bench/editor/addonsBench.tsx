// The editor add-ons in the benchmark page: a 5 MB note of 5,000 headings
// with the outline docked at depth 6, list repair on that note, and
// beautify of 20 MB JSON and XML files the runner serves beside the page.
// It offers the same key-timing hooks as the plain note, so the runner's
// typing is measured alike, plus the outline's own measurements.

import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { EditorView } from "@codemirror/view";
import { syntaxTreeAvailable } from "@codemirror/language";
import { NoteEditor, type OutlineFeed } from "../../web/src/editor/NoteEditor";
import { repairListNumbering } from "../../web/src/editor/addons/listRepair";
import { beautifyText } from "../../web/src/generators/beautify";
import { OutlinePanel } from "../../web/src/outline/OutlinePanel";
import { useOutlineState } from "../../web/src/outline/useOutline";
import type { OutlineHeading } from "../../web/src/outline/outlineHeadings";

export const HEADINGS = 5000;

/** About 5 MB in 5,000 sections, each a heading, prose and an ordered list numbered with gaps for list repair to mend. */
export function generateOutlineNote(bytes: number): string {
  const per = Math.floor(bytes / HEADINGS);
  const words = ["alpha", "beta", "gamma", "delta", "**bold**", "_em_", "`code`", "plan", "note"];
  const parts: string[] = [];
  for (let i = 1; i <= HEADINGS; i++) {
    const level = 1 + (i % 6);
    const head = `${"#".repeat(level)} Heading ${i}\n\n1. first\n2. second\n${i % 5 === 0 ? 9 : 3}. third\n\n`;
    let prose = "";
    for (let w = 0; prose.length < per - head.length - 2; w++) prose += words[(i + w) % words.length] + (w % 14 === 13 ? "\n" : " ");
    parts.push(head + prose + "\n\n");
  }
  return parts.join("");
}

export interface OutlineMeasures {
  /** From a headings report to the next painted frame, each time the editor reported. */
  updates: number[];
  /** Time of each headings report, to relate it to the keys. */
  reportedAt: number[];
}

const nextFrameDone = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    }),
  );

function OutlinedNote({ note, measures, onReady }: { note: string; measures: OutlineMeasures; onReady(jump: (i: number) => void, headings: () => OutlineHeading[]): void }) {
  const outline = useOutlineState();
  const [feed] = useState<OutlineFeed>(() => ({
    onHeadings(list) {
      const at = performance.now();
      measures.reportedAt.push(at);
      outline.editorFeed.onHeadings(list);
      void nextFrameDone().then((t) => measures.updates.push(t - at));
    },
    onReadingPos: (pos) => outline.editorFeed.onReadingPos(pos),
    onUserScroll: () => outline.editorFeed.onUserScroll(),
  }));
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [handle, setHandle] = useState<{ scrollToLine(line: number, o: { focus: boolean; flash: boolean }): void } | null>(null);
  if (handle) onReady((i) => {
    const h = outline.headingsRef.current[i];
    if (h?.line) handle.scrollToLine(h.line, { focus: true, flash: true });
    outline.holdAt(i);
  }, () => outline.headingsRef.current);
  return (
    <div style={{ display: "flex", height: "100vh" }}>
      <div style={{ flex: 1, minWidth: 0, overflow: "auto" }}>
        <NoteEditor ref={setHandle} content={note} onChange={() => {}} mode="source" outline={feed} />
      </div>
      <OutlinePanel
        headings={outline.headings}
        reading={outline.reading}
        depth={6}
        onDepth={() => {}}
        pinned
        onTogglePin={() => {}}
        onClose={() => {}}
        onJump={() => {}}
        folded={folded}
        onFolded={setFolded}
        width={290}
      />
    </div>
  );
}

/** Mounts the outlined note and returns its hooks for the runner. */
export async function runOutline(host: HTMLElement) {
  const note = generateOutlineNote(5 * 1024 * 1024);
  const measures: OutlineMeasures = { updates: [], reportedAt: [] };
  let jump: (i: number) => void = () => {};
  let headings: () => OutlineHeading[] = () => [];
  const root = createRoot(host);
  const openStart = performance.now();
  flushSync(() =>
    root.render(
      <OutlinedNote
        note={note}
        measures={measures}
        onReady={(j, h) => {
          jump = j;
          headings = h;
        }}
      />,
    ),
  );
  const openMs = (await nextFrameDone()) - openStart;
  const view = EditorView.findFromDOM(host.querySelector(".cm-editor") as HTMLElement)!;
  // The headings arrive as the parse reaches them; 30 s is far more than it takes.
  const until = performance.now() + 30_000;
  while (headings().length < HEADINGS && performance.now() < until) await nextFrameDone();
  // Keys go into the text of a heading near the end.
  const last = view.state.doc.toString().lastIndexOf("Heading " + (HEADINGS - 2));
  const at = view.state.doc.lineAt(last).to;
  view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
  view.focus();
  await nextFrameDone();
  return {
    note,
    openMs,
    view,
    /** From the last key to the outline showing the heading's new text. */
    outlineShows: async (suffix: string, keyAt: number) => {
      const row = () => [...host.querySelectorAll<HTMLElement>(".outline-row")].find((r) => r.title.startsWith(`Heading ${HEADINGS - 2}`));
      while (!row()?.title.endsWith(suffix)) await nextFrameDone();
      return performance.now() - keyAt;
    },
    updates: () => measures.updates.slice(),
    /** A jump to heading i, from the request to its painted frame. */
    jumpTo: async (i: number) => {
      const start = performance.now();
      jump(i);
      return (await nextFrameDone()) - start;
    },
    /** List repair of the whole note: its duration and the longest main-thread task meanwhile. */
    repair: async () => {
      // The outline's and the parser's work after the jump would count as the
      // repair's: it starts once the window has had no long task for 300 ms.
      let last = performance.now();
      let quietSince = last;
      const settleBy = last + 30_000;
      while (performance.now() - quietSince < 300 && performance.now() < settleBy) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        const now = performance.now();
        if (now - last > 50) quietSince = now;
        last = now;
      }
      const gaps: number[] = [];
      last = performance.now();
      let running = true;
      const tick = () => {
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        if (running) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      // The edit's own share: the editor's update and everything it sets off at once.
      let applyMs = 0;
      const dispatch = view.dispatch.bind(view);
      view.dispatch = ((...specs: Parameters<EditorView["dispatch"]>) => {
        const t = performance.now();
        dispatch(...(specs as [never]));
        applyMs += performance.now() - t;
      }) as EditorView["dispatch"];
      const treeReady = syntaxTreeAvailable(view.state, view.state.doc.length);
      const start = performance.now();
      const changed = await repairListNumbering(view);
      const ms = performance.now() - start;
      view.dispatch = dispatch;
      await nextFrameDone();
      running = false;
      return { changed, ms, applyMs, treeReady, longestTaskMs: Math.max(...gaps), gapsOver50: gaps.filter((g) => g > 50).map((g) => Math.round(g)) };
    },
  };
}

/** Beautify of a file the runner put beside the page: the time of the formatting alone, and the output length. */
export async function beautifyFile(name: string, kind: "json" | "xml"): Promise<{ ms: number; bytes: number }> {
  const text = await (await fetch(name)).text();
  const start = performance.now();
  const out = await beautifyText(text, kind);
  return { ms: performance.now() - start, bytes: out.length };
}
