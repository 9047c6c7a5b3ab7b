// Marks every match of the editor's search query on screen, whether or not
// a find panel is showing, so the matches stay visible while the user edits.

import { RangeSetBuilder, StateField, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { search, setSearchQuery, type SearchQuery } from "@codemirror/search";

/** Past this many matches in one visible range the rest stay unmarked, so a one-letter query in a huge line stays cheap. */
export const MATCHES_PER_RANGE = 5000;
/** How far a regular expression may reach beyond a visible range and still be found when it ends inside. */
const REGEXP_MARGIN = 250;

const matchMark = Decoration.mark({ class: "cm-searchMatch" });

/**
 * The query last set on the editor. The library's own search state starts
 * from the text selected when the editor was made, a query nobody asked for;
 * only a query that was set counts here.
 */
const setQuery = StateField.define<SearchQuery | null>({
  create: () => null,
  update(query, tr) {
    for (const effect of tr.effects) if (effect.is(setSearchQuery)) query = effect.value;
    return query;
  },
});

function activeQuery(state: EditorState): SearchQuery | null {
  const query = state.field(setQuery, false);
  return query && query.valid && query.search ? query : null;
}

/**
 * The matches to mark inside the given ranges: non-empty, in order, each
 * once even where a match reaches over the edge of a range into the next.
 */
export function searchMatchRanges(state: EditorState, ranges: readonly { from: number; to: number }[]): Array<[number, number]> {
  const query = activeQuery(state);
  if (!query) return [];
  // A match that starts before a range (or ends after it) and shows partly in
  // it is still found: the cursor reads a little around the range.
  const margin = query.regexp ? REGEXP_MARGIN : query.search.length;
  const found: Array<[number, number]> = [];
  let lastTo = -1;
  for (const range of ranges) {
    const from = Math.max(0, range.from - margin);
    const to = Math.min(state.doc.length, range.to + margin);
    const cursor = query.getCursor(state, from, to) as Iterator<{ from: number; to: number }>;
    let examined = 0;
    for (let step = cursor.next(); !step.done && examined < MATCHES_PER_RANGE; step = cursor.next()) {
      examined++;
      const m = step.value;
      if (m.from === m.to || m.to <= range.from || m.from >= range.to || m.from < lastTo) continue;
      found.push([m.from, m.to]);
      lastTo = m.to;
    }
  }
  return found;
}

function build(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  for (const [from, to] of searchMatchRanges(view.state, view.visibleRanges)) builder.add(from, to, matchMark);
  return builder.finish();
}

export function searchMatchHighlight(): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(update: ViewUpdate) {
        if (update.state.field(setQuery) !== update.startState.field(setQuery) || update.docChanged || update.viewportChanged) this.decorations = build(update.view);
      }
    },
    { decorations: (p) => p.decorations },
  );
  // The library's search extension brings the marks' colours.
  return [search(), setQuery, plugin];
}
