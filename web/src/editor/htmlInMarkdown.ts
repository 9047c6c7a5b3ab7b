// HTML written inside a note (tags, blocks, and the style and script they
// hold) is parsed by the HTML language, whose parsers, with CSS and
// JavaScript, weigh more than the Markdown editor itself. They load apart,
// so the first screen waits for none of it: the tree marks such HTML as
// pending until the chunk is in, then parses it again, as for a fenced block
// of a language not loaded yet.

import { LanguageDescription, ParseContext, type LanguageSupport } from "@codemirror/language";
import { Compartment, type Extension } from "@codemirror/state";
import { ViewPlugin, type EditorView } from "@codemirror/view";
import { Parser, type Input, type PartialParse, type TreeFragment } from "@lezer/common";

// Closing tags are not matched: a note's HTML is fragments, rarely a whole element tree.
const htmlTags = LanguageDescription.of({
  name: "HTML in Markdown",
  load: () => import("@codemirror/lang-html").then((m) => m.html({ matchClosingTags: false })),
});

/** The HTML parser once loaded; until then a parser that leaves the HTML for later and starts the load. */
class HtmlTagParser extends Parser {
  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    const loaded = htmlTags.support;
    if (loaded) return loaded.language.parser.createParse(input, fragments, ranges);
    return ParseContext.getSkippingParser(htmlTags.load()).createParse(input, fragments, ranges);
  }
}

export const htmlTagParser: Parser = new HtmlTagParser();

const supportSlot = new Compartment();

/**
 * The HTML language's editing help (closing a typed tag, its completions and
 * those of CSS and JavaScript inside it). A view asks for the chunk after its
 * first frame, so a tag typed in a note without HTML is still closed, and
 * joins the help once it is in.
 */
const joinWhenLoaded = ViewPlugin.fromClass(
  class {
    private live = true;
    private readonly frame: number;

    constructor(view: EditorView) {
      this.frame = requestAnimationFrame(() => {
        htmlTags.load().then(
          (support: LanguageSupport) => {
            if (this.live && supportSlot.get(view.state) !== support.support) {
              view.dispatch({ effects: supportSlot.reconfigure(support.support) });
            }
          },
          () => undefined, // the HTML stays plain text, as in a note without the chunk
        );
      });
    }

    destroy() {
      this.live = false;
      cancelAnimationFrame(this.frame);
    }
  },
);

/** The editing help of HTML in a note: at once when the chunk is already in, else when it arrives. */
export function htmlInMarkdownSupport(): Extension {
  const loaded = htmlTags.support;
  return loaded ? supportSlot.of(loaded.support) : [supportSlot.of([]), joinWhenLoaded];
}
