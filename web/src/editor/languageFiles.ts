// Which syntax language colours a file, and which file types the program
// offers to open.

import { HighlightStyle, LanguageDescription, type LanguageSupport } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { tags as t } from "@lezer/highlight";
import { MARKDOWN_EXTENSIONS } from "../base/fileKinds";
import { baseName } from "../base/paths";

export const PLAIN_TEXT = "Plain Text";

/** The language descriptions of code blocks and text files; each support loads on first use. */
export const CODE_LANGUAGES: readonly LanguageDescription[] = [
  // Markdown in a fenced block, or as a text file's syntax, without the HTML parsers in the first module.
  ...languages.map((d) =>
    d.name === "Markdown"
      ? LanguageDescription.of({ name: d.name, alias: d.alias, extensions: d.extensions, load: () => import("./markdownEntry").then((m) => m.markdown()) })
      : d,
  ),
  LanguageDescription.of({
    name: "Astro",
    extensions: ["astro"],
    load: () => import("@codemirror/lang-html").then((m) => m.html({ selfClosingTags: true })),
  }),
  LanguageDescription.of({
    name: "DBML",
    extensions: ["dbml"],
    load: () => import("./dbmlLanguage").then((m) => m.dbml()),
  }),
];

export function languageForFile(path: string | null | undefined): string {
  if (!path) return PLAIN_TEXT;
  const match = LanguageDescription.matchFilename(CODE_LANGUAGES, baseName(path));
  return match ? match.name : PLAIN_TEXT;
}

/** The language support of a name, loaded on demand; none for plain text, unknown names and failed loads. */
export async function loadLanguage(name: string | null | undefined): Promise<LanguageSupport | null> {
  if (!name || name === PLAIN_TEXT) return null;
  const description = CODE_LANGUAGES.find((d) => d.name === name);
  if (!description) return null;
  try {
    return await description.load();
  } catch {
    return null;
  }
}

const byLocale = (a: string, b: string) => a.localeCompare(b);

/** Choices of the Syntax selector of text files. */
export const SYNTAX_LANGUAGES: readonly string[] = [PLAIN_TEXT, ...[...new Set(CODE_LANGUAGES.map((d) => d.name))].sort(byLocale)];

export interface FileType {
  name: string;
  extensions: string[];
}

/** Filters of the open dialog, in their fixed order; also what the vault listing can open. */
export const SUPPORTED_FILE_TYPES: readonly FileType[] = [
  { name: "All files", extensions: ["*"] },
  { name: "Markdown", extensions: [...MARKDOWN_EXTENSIONS] },
  { name: "Plain text", extensions: ["txt", "text", "log"] },
  { name: "Email (.eml, .msg)", extensions: ["eml", "msg"] },
  { name: "Diagram (.drawio, .drawio.svg)", extensions: ["drawio", "svg"] },
  ...CODE_LANGUAGES.filter((d) => d.extensions.length > 0)
    .map((d) => ({ name: d.name, extensions: d.extensions.map((ext) => ext.replace(/^\./, "")) }))
    .sort((a, b) => byLocale(a.name, b.name)),
];

/** Syntax colours wherever the active language brings none of its own. */
export const EDITOR_HIGHLIGHT_STYLE = HighlightStyle.define([
  {
    tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword, t.definitionKeyword, t.modifier, t.self],
    color: "#a626a4",
    fontWeight: "600",
  },
  { tag: [t.string, t.special(t.string), t.character], color: "#50a14f" },
  { tag: [t.regexp, t.escape], color: "#0184bc" },
  { tag: [t.number, t.integer, t.float, t.literal], color: "#986801" },
  { tag: [t.atom, t.bool, t.null], color: "#986801", fontWeight: "600" },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: "#a0a1a7", fontStyle: "italic" },
  {
    tag: [t.function(t.variableName), t.function(t.propertyName), t.function(t.definition(t.variableName))],
    color: "#4078f2",
    fontWeight: "600",
  },
  { tag: [t.typeName, t.className, t.namespace, t.definition(t.typeName)], color: "#c18401" },
  { tag: [t.definition(t.variableName), t.definition(t.propertyName), t.local(t.variableName)], color: "#e45649" },
  { tag: [t.propertyName, t.attributeName], color: "#e45649" },
  { tag: [t.tagName, t.angleBracket], color: "#e45649" },
  { tag: [t.variableName, t.name], color: "#383a42" },
  {
    tag: [t.operator, t.derefOperator, t.compareOperator, t.arithmeticOperator, t.logicOperator, t.bitwiseOperator],
    color: "#0184bc",
  },
  { tag: [t.punctuation, t.separator, t.bracket, t.paren, t.brace, t.squareBracket], color: "#383a42" },
  { tag: [t.meta, t.processingInstruction, t.annotation], color: "#a0a1a7" },
  { tag: [t.url, t.link], color: "#4078f2", textDecoration: "underline" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strong, fontWeight: "700" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: t.heading1, color: "var(--h1)", fontWeight: "700" },
  { tag: t.heading2, color: "var(--h2)", fontWeight: "700" },
  { tag: t.heading3, color: "var(--h3)", fontWeight: "700" },
  { tag: [t.heading4, t.heading5, t.heading6], color: "var(--text)", fontWeight: "700" },
  { tag: t.heading, color: "#a626a4", fontWeight: "700" },
  { tag: [t.constant(t.variableName), t.standard(t.variableName)], color: "#986801" },
  { tag: t.invalid, color: "#e45649", textDecoration: "underline" },
]);
