// The outline's view of an editor: its headings, a while after the text or
// its parse changed, and the line at the top of the screen as the user
// scrolls. The owner switches the feed on and off with the extension.

import { Facet, type EditorState, type Extension } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { Tree } from "@lezer/common";
import type { OutlineFeed, OutlineHeading } from "../outline/outlineHeadings";
import { hasHoles } from "./sectionedParser";

export type { OutlineFeed };

export interface OutlineFeedConfig {
  feed: OutlineFeed;
  /** The headings of the document's kind. */
  headings(state: EditorState): OutlineHeading[];
}

/** Typing in a long note would otherwise rebuild the outline on every key. */
export const HEADINGS_DELAY_MS = 150;
/**
 * A large note's background parse hands its tree over a portion at a time,
 * every slice or so; reading all the headings again after each would hold
 * up the keys typed meanwhile, so the outline waits for the parse to rest.
 */
export const PARSE_PROGRESS_DELAY_MS = 1000;

const USER_SCROLL_EVENTS = ["wheel", "touchstart", "keydown", "mousedown"] as const;

const feedConfig = Facet.define<OutlineFeedConfig, OutlineFeedConfig | null>({
  combine: (values) => values[0] ?? null,
});

/** The visible top of the editor in document height: the scroller's top or a scrolling ancestor's, whichever is lower. */
export function readingPosition(view: EditorView): number {
  const scroller = view.scrollDOM;
  let edge = Math.max(0, scroller.getBoundingClientRect().top);
  for (let el = scroller.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === "auto" || overflow === "scroll") edge = Math.max(edge, el.getBoundingClientRect().top);
  }
  return view.lineBlockAtHeight(Math.max(0, edge - view.documentTop + 40)).from;
}

function sameHeadings(a: readonly OutlineHeading[], b: readonly OutlineHeading[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.level !== y.level || x.text !== y.text || x.from !== y.from || x.line !== y.line) return false;
  }
  return true;
}

const feedPlugin = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | undefined;
    // Reading the headings parses the whole note; the parser then hands that same tree to the
    // editor, which must not set off a second read of a long note for headings already reported.
    private reportedTree: Tree | null = null;
    // The list last handed over: an equal one read after a key is handed over as that same
    // list, which the outline takes for no change, so its panel does not draw thousands of rows again.
    private reported: OutlineHeading[] | null = null;
    private frame: number | undefined;
    // The scroller may be an ancestor of the editor, so scrolling is heard on the whole window.
    private readonly onScroll = () => {
      if (this.frame !== undefined) return;
      this.frame = requestAnimationFrame(() => {
        this.frame = undefined;
        this.config()?.feed.onReadingPos(readingPosition(this.view));
      });
    };
    private readonly onUser = () => this.config()?.feed.onUserScroll();

    constructor(private readonly view: EditorView) {
      window.addEventListener("scroll", this.onScroll, { capture: true, passive: true });
      for (const type of USER_SCROLL_EVENTS) view.scrollDOM.addEventListener(type, this.onUser, { passive: true });
      this.schedule();
    }

    private config(): OutlineFeedConfig | null {
      return this.view.state.facet(feedConfig);
    }

    reportNow() {
      clearTimeout(this.timer);
      this.timer = undefined;
      const config = this.config();
      if (!config) return;
      const state = this.view.state;
      const headings = config.headings(state);
      if (!this.reported || !sameHeadings(this.reported, headings)) this.reported = headings;
      config.feed.onHeadings(this.reported);
      this.reportedTree = ensureSyntaxTree(state, state.doc.length, 0);
      config.feed.onReadingPos(readingPosition(this.view));
    }

    private schedule(delay = HEADINGS_DELAY_MS) {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.reportNow(), delay);
    }

    update(update: ViewUpdate) {
      const tree = syntaxTree(update.state);
      if (update.docChanged) this.schedule();
      else if (tree !== syntaxTree(update.startState) && tree !== this.reportedTree) this.schedule(hasHoles(tree) ? PARSE_PROGRESS_DELAY_MS : HEADINGS_DELAY_MS);
    }

    destroy() {
      clearTimeout(this.timer);
      if (this.frame !== undefined) cancelAnimationFrame(this.frame);
      window.removeEventListener("scroll", this.onScroll, { capture: true });
      for (const type of USER_SCROLL_EVENTS) this.view.scrollDOM.removeEventListener(type, this.onUser);
    }
  },
);

/** Feeds the outline from the editor this extension is part of. */
export function outlineFeed(config: OutlineFeedConfig): Extension {
  return [feedConfig.of(config), feedPlugin];
}

/** Reports headings and reading position at once, for a feed just switched on or an editor just reconfigured. */
export function reportOutline(view: EditorView): void {
  view.plugin(feedPlugin)?.reportNow();
}
