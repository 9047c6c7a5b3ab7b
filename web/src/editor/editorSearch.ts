// The operations behind the find panel. They work on the editor's own search
// query (so match marks and the panel agree) but never open the library's
// search panel. Each is a function of the state, so it can run headless.

import { EditorSelection, type EditorState, type TransactionSpec } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { SearchQuery, getSearchQuery, setSearchQuery } from "@codemirror/search";

export interface SearchCount {
  total: number;
  current: number;
}

export interface SearchOptions {
  query: string;
  replace: string;
  caseSensitive: boolean;
  regexp: boolean;
  wholeWord: boolean;
}

/** Counting stops here, so a huge document keeps a bounded count. */
export const MATCH_COUNT_CAP = 100_000;

export const NO_COUNT: SearchCount = Object.freeze({ total: 0, current: 0 });

interface Match {
  from: number;
  to: number;
  match?: RegExpExecArray | null;
}

function activeQuery(state: EditorState): SearchQuery | null {
  const query = getSearchQuery(state);
  return query.valid ? query : null;
}

function* matchesIn(state: EditorState, query: SearchQuery, from = 0, to?: number): Generator<Match> {
  const cursor = query.getCursor(state, from, to) as Iterator<Match>;
  for (let step = cursor.next(); !step.done; step = cursor.next()) yield step.value;
}

function firstMatch(state: EditorState, query: SearchQuery, from: number, skip?: { from: number; to: number }): Match | null {
  for (const m of matchesIn(state, query, from)) {
    if (skip && m.from === skip.from && m.to === skip.to) continue;
    return m;
  }
  return null;
}

/** The next match at or after `from`, wrapping round; never the range `skip` itself. */
function nextMatch(state: EditorState, query: SearchQuery, from: number, skip?: { from: number; to: number }): Match | null {
  return firstMatch(state, query, from, skip) ?? firstMatch(state, query, 0, skip);
}

function lastMatch(state: EditorState, query: SearchQuery, from: number, to?: number): Match | null {
  let last: Match | null = null;
  for (const m of matchesIn(state, query, from, to)) last = m;
  return last;
}

// "\n", "\r", "\t" and "\\" in a replacement stand for the characters, as in the query.
function unquote(text: string): string {
  return text.replace(/\\([nrt\\])/g, (_, ch: string) => (ch === "n" ? "\n" : ch === "r" ? "\r" : ch === "t" ? "\t" : "\\"));
}

function replacementFor(query: SearchQuery, match: Match): string {
  const replace = query.literal ? query.replace : unquote(query.replace);
  if (!query.regexp || !match.match) return replace;
  const groups = match.match;
  return replace.replace(/\$([$&]|\d+)/g, (whole, ref: string) => {
    if (ref === "&") return groups[0];
    if (ref === "$") return "$";
    for (let len = ref.length; len > 0; len--) {
      const n = Number(ref.slice(0, len));
      if (n > 0 && n < groups.length) return (groups[n] ?? "") + ref.slice(len);
    }
    return whole;
  });
}

function centred(from: number, to: number) {
  return EditorView.scrollIntoView(EditorSelection.range(from, to), { y: "center" });
}

function selectMatch(m: Match, userEvent = "select.search"): TransactionSpec {
  return { selection: EditorSelection.single(m.from, m.to), effects: centred(m.from, m.to), userEvent };
}

export function countMatches(state: EditorState): SearchCount {
  const query = activeQuery(state);
  if (!query) return NO_COUNT;
  const { from, to } = state.selection.main;
  let total = 0;
  let current = 0;
  for (const m of matchesIn(state, query)) {
    total++;
    if (m.from === from && m.to === to) current = total;
    if (total >= MATCH_COUNT_CAP) break;
  }
  return { total, current };
}

export function setQuerySpec(state: EditorState, options: SearchOptions): TransactionSpec {
  const query = new SearchQuery({
    search: options.query,
    replace: options.replace,
    caseSensitive: options.caseSensitive,
    regexp: options.regexp,
    wholeWord: options.wholeWord,
  });
  const effects = setSearchQuery.of(query);
  if (!query.valid) return { effects };
  const next = firstMatch(state, query, state.selection.main.from) ?? firstMatch(state, query, 0);
  if (!next) return { effects };
  return { effects: [effects, centred(next.from, next.to)], selection: EditorSelection.single(next.from, next.to), userEvent: "select.search" };
}

export function clearQuerySpec(): TransactionSpec {
  return { effects: setSearchQuery.of(new SearchQuery({ search: "" })) };
}

export function findNextSpec(state: EditorState): TransactionSpec | null {
  const query = activeQuery(state);
  if (!query) return null;
  const { from, to } = state.selection.main;
  const next = nextMatch(state, query, to, { from, to });
  return next ? selectMatch(next) : null;
}

export function findPrevSpec(state: EditorState): TransactionSpec | null {
  const query = activeQuery(state);
  if (!query) return null;
  const { from, to } = state.selection.main;
  let prev = lastMatch(state, query, 0, from);
  if (!prev) {
    prev = lastMatch(state, query, to);
    if (prev && prev.from === from && prev.to === to) prev = null;
  }
  return prev ? selectMatch(prev) : null;
}

/**
 * Replaces the selected match and selects the following one. A match is
 * never taken from the text just inserted: replacing "a" with "aa" moves on
 * to the next "a" of the original text.
 */
export function replaceNextSpec(state: EditorState): TransactionSpec | null {
  const query = activeQuery(state);
  if (!query || state.readOnly) return null;
  const { from, to } = state.selection.main;
  const match = nextMatch(state, query, from, from === to ? { from, to } : undefined);
  if (!match) return null;
  if (match.from !== from || match.to !== to) return selectMatch(match);

  const insert = replacementFor(query, match);
  const changes = state.changes({ from: match.from, to: match.to, insert });
  const following = nextMatch(state, query, match.to, { from: match.from, to: match.to });
  const insertedEnd = to + (changes.newLength - changes.length);
  let selection = following ? EditorSelection.single(following.from, following.to).map(changes) : EditorSelection.single(insertedEnd);
  if (selection.main.from < insertedEnd) {
    const after = state.update({ changes }).state;
    const beyond = firstMatch(after, query, insertedEnd);
    const wrapped = beyond ?? firstMatch(after, query, 0);
    const insideInsertion = wrapped && wrapped.from >= match.from && wrapped.from < insertedEnd && wrapped.to <= insertedEnd;
    selection = wrapped && !insideInsertion ? EditorSelection.single(wrapped.from, wrapped.to) : EditorSelection.single(insertedEnd);
  }
  const { from: selFrom, to: selTo } = selection.main;
  return { changes, selection, effects: centred(selFrom, selTo), userEvent: "input.replace" };
}

// Beyond this many matches the replacements are joined into one change:
// applying tens of thousands of separate changes to one long line costs time
// quadratic in its length, while one rebuilt span is linear.
const SEPARATE_CHANGES_LIMIT = 2_000;

export function replaceAllSpec(state: EditorState): TransactionSpec | null {
  const query = activeQuery(state);
  if (!query || state.readOnly) return null;
  const changes = [...matchesIn(state, query)].map((m) => ({ from: m.from, to: m.to, insert: replacementFor(query, m) }));
  if (!changes.length) return null;
  if (changes.length <= SEPARATE_CHANGES_LIMIT) return { changes, userEvent: "input.replace.all" };
  const from = changes[0].from;
  const to = changes[changes.length - 1].to;
  const parts: string[] = [];
  let pos = from;
  for (const change of changes) {
    parts.push(state.sliceDoc(pos, change.from), change.insert);
    pos = change.to;
  }
  return { changes: { from, to, insert: parts.join("") }, userEvent: "input.replace.all" };
}

export interface SearchOperations {
  setQuery(options: SearchOptions): SearchCount;
  findNext(): SearchCount;
  findPrev(): SearchCount;
  replaceNext(): SearchCount;
  replaceAll(): SearchCount;
  clear(): SearchCount;
}

/** The `search` operations of an editor handle; with no editor every answer is {0, 0}. */
export function searchOperations(getView: () => EditorView | null): SearchOperations {
  const run = (make: (state: EditorState) => TransactionSpec | null): SearchCount => {
    const view = getView();
    if (!view) return NO_COUNT;
    const spec = make(view.state);
    if (spec) view.dispatch(spec);
    return countMatches(view.state);
  };
  return {
    setQuery: (options) => run((state) => setQuerySpec(state, options)),
    findNext: () => run(findNextSpec),
    findPrev: () => run(findPrevSpec),
    replaceNext: () => run(replaceNextSpec),
    replaceAll: () => run(replaceAllSpec),
    clear: () => run(clearQuerySpec),
  };
}
