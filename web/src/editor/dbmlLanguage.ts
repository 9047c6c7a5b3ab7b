// The DBML language (database schemas) for code blocks and ".dbml" files.
// A line-based stream tokenizer: DBML is simple enough that tracking the
// open blocks and the names seen on a line gives table columns, their types
// and defined names their own colours.

import { LanguageSupport, StreamLanguage, type StreamParser, type StringStream } from "@codemirror/language";

type BlockKind = "table" | "enum" | "indexes" | "other";

export interface DbmlState {
  inBlockComment: boolean;
  inTripleString: boolean;
  blocks: BlockKind[];
  pending: BlockKind | null;
  settingsDepth: number;
  expectName: boolean;
  namesOnLine: number;
}

const SETTING_WORDS = new Set([
  "pk", "primary", "key", "increment", "not", "unique", "default", "ref", "note", "name", "type",
  "delete", "update", "cascade", "restrict", "set", "no", "action", "headercolor", "color",
]);

const TOP_LEVEL_WORDS: Record<string, BlockKind> = {
  project: "other",
  table: "table",
  enum: "enum",
  ref: "other",
  tablegroup: "other",
  tablepartial: "table",
  records: "other",
};

const LITERALS = new Set(["null", "true", "false"]);

function innermost(state: DbmlState): BlockKind | null {
  return state.blocks.length ? state.blocks[state.blocks.length - 1] : null;
}

/** The token of a name: defined, column, column type or plain, by where it stands. */
function nameToken(state: DbmlState): string {
  const position = state.namesOnLine;
  state.namesOnLine++;
  if (state.expectName) {
    state.expectName = false;
    return "variableName.definition";
  }
  const block = innermost(state);
  if (block === "table") return position === 0 ? "propertyName" : position === 1 ? "typeName" : "variableName";
  if (block === "enum" && position === 0) return "propertyName";
  return "variableName";
}

function readQuoted(stream: StringStream, quote: string): void {
  let escaped = false;
  let ch: string | void;
  while ((ch = stream.next()) != null) {
    if (escaped) escaped = false;
    else if (ch === "\\") escaped = true;
    else if (ch === quote) return;
  }
}

/** Consumes up to and including `end`, or to the line end; tells whether `end` was found. */
function skipPast(stream: StringStream, end: string): boolean {
  if (stream.skipTo(end)) {
    stream.pos += end.length;
    return true;
  }
  stream.skipToEnd();
  return false;
}

function word(stream: StringStream, state: DbmlState): string | null {
  const lower = stream.current().toLowerCase();
  if (state.settingsDepth > 0) {
    if (LITERALS.has(lower)) return "atom";
    return SETTING_WORDS.has(lower) ? "keyword" : "variableName";
  }
  if (lower === "as") {
    state.expectName = true;
    return "keyword";
  }
  if (state.expectName) return nameToken(state);
  if (state.blocks.length === 0 && Object.prototype.hasOwnProperty.call(TOP_LEVEL_WORDS, lower)) {
    state.pending = TOP_LEVEL_WORDS[lower];
    state.expectName = true;
    return "keyword";
  }
  if (lower === "note" && state.namesOnLine === 0 && stream.match(/^\s*[:{]/, false)) {
    state.pending = "other";
    state.namesOnLine++;
    return "keyword";
  }
  if (lower === "indexes" && state.namesOnLine === 0 && innermost(state) === "table" && stream.match(/^\s*\{/, false)) {
    state.pending = "indexes";
    state.namesOnLine++;
    return "keyword";
  }
  if (LITERALS.has(lower)) return "atom";
  return nameToken(state);
}

export const dbmlParser: StreamParser<DbmlState> = {
  name: "dbml",
  startState: () => ({
    inBlockComment: false,
    inTripleString: false,
    blocks: [],
    pending: null,
    settingsDepth: 0,
    expectName: false,
    namesOnLine: 0,
  }),
  copyState: (state) => ({ ...state, blocks: [...state.blocks] }),
  token(stream, state) {
    if (stream.sol()) {
      state.namesOnLine = 0;
      state.settingsDepth = 0;
    }
    if (state.inBlockComment) {
      state.inBlockComment = !skipPast(stream, "*/");
      return "comment";
    }
    if (state.inTripleString) {
      state.inTripleString = !skipPast(stream, "'''");
      return "string";
    }
    if (stream.eatSpace()) return null;

    if (stream.match("//")) {
      stream.skipToEnd();
      return "comment";
    }
    if (stream.match("/*")) {
      state.inBlockComment = true;
      return "comment";
    }
    if (stream.match("'''")) {
      state.inTripleString = true;
      return "string";
    }
    const ch = stream.peek()!;
    if (ch === "'" || ch === "`" || ch === '"') {
      stream.next();
      readQuoted(stream, ch);
      if (ch === "'") return "string";
      if (ch === "`") return "string.special";
      return nameToken(state);
    }
    if (stream.match(/^#[0-9a-fA-F]{3,8}\b/)) return "atom";
    if (stream.match(/^-?\d+(\.\d+)?/)) return "number";

    if (ch === "{") {
      stream.next();
      state.blocks.push(state.pending ?? "other");
      state.pending = null;
      state.expectName = false;
      return "brace";
    }
    if (ch === "}") {
      stream.next();
      state.blocks.pop();
      return "brace";
    }
    if (ch === "[") {
      stream.next();
      state.settingsDepth++;
      state.expectName = false;
      return "squareBracket";
    }
    if (ch === "]") {
      stream.next();
      state.settingsDepth = Math.max(0, state.settingsDepth - 1);
      return "squareBracket";
    }
    if (ch === "(" || ch === ")") {
      stream.next();
      return "paren";
    }
    if (stream.match("<>") || stream.match(/^[<>-]/)) return "operator";
    if (ch === ":" || ch === "," || ch === ".") {
      stream.next();
      if (ch === ":") state.expectName = false;
      return "punctuation";
    }
    if (stream.match(/^[A-Za-z_]\w*/)) return word(stream, state);
    stream.next();
    return null;
  },
  languageData: {
    commentTokens: { line: "//", block: { open: "/*", close: "*/" } },
    closeBrackets: { brackets: ["(", "[", "{", "'", '"', "`"] },
  },
};

export const dbmlLanguage = StreamLanguage.define(dbmlParser);

export function dbml(): LanguageSupport {
  return new LanguageSupport(dbmlLanguage);
}
