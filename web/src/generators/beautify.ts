// Pretty-printing of JSON, JSON Lines and XML files, and compacting JSON
// Lines back to one record per line. JSON is never parsed into values and
// written again: that would round integers above 2^53, rewrite "1.0" and
// "1e400" and drop duplicate keys. The text is checked as strict JSON, then
// only the whitespace between its tokens is rewritten; XML likewise (see
// xmlFormat).

import { extensionOf } from "../base/paths";
import { formatXml } from "./xmlFormat";

export type BeautifyKind = "json" | "jsonl" | "xml";

export const BEAUTIFY_LABELS: Readonly<Record<BeautifyKind, string>> = { json: "JSON", jsonl: "JSON Lines", xml: "XML" };

const JSON_EXTENSIONS = new Set(["json", "json5", "jsonc"]);
const XML_EXTENSIONS = new Set(["xml", "svg", "xsd", "xsl", "xslt", "rss", "atom", "plist", "xaml", "csproj", "wsdl"]);

export function beautifyKind(path: string | null | undefined, language: string | null | undefined): BeautifyKind | null {
  const ext = extensionOf(path ?? "");
  const lang = (language ?? "").toLowerCase();
  if ((ext === "jsonl" || ext === "ndjson") && (lang === "" || lang === "json" || lang === "json5" || lang === "plain text")) return "jsonl";
  if (lang === "json" || lang === "json5") return "json";
  if (lang === "xml") return "xml";
  if (JSON_EXTENSIONS.has(ext)) return "json";
  if (XML_EXTENSIONS.has(ext)) return "xml";
  return null;
}

/** Throws the parser's own message when the text is not strict JSON. */
function checkJson(text: string): void {
  JSON.parse(text);
}

const NEWLINE_INDENTS: string[] = ["\n"];
function newlineIndent(depth: number, unit: string): string {
  let s = NEWLINE_INDENTS[depth];
  if (s === undefined) {
    s = "\n" + unit.repeat(depth);
    if (unit === "  ") NEWLINE_INDENTS[depth] = s;
  }
  return s;
}

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

/**
 * Rewrites the whitespace between the tokens of text that is already known
 * to be valid JSON: with `unit` "" everything goes on one line; otherwise
 * one member per line, indented by `unit` per level. Strings, numbers and
 * literals are copied exactly as written.
 */
export function reindentJson(text: string, unit: string): string {
  const out: string[] = [];
  const pretty = unit !== "";
  let depth = 0;
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      i++;
      continue;
    }
    if (c === 0x22 /* " */) {
      let j = i + 1;
      for (;;) {
        const q = text.indexOf('"', j);
        if (q < 0) {
          j = n;
          break;
        }
        let backslashes = 0;
        for (let k = q - 1; k > i && text.charCodeAt(k) === 0x5c; k--) backslashes++;
        j = q + 1;
        if (backslashes % 2 === 0) break;
      }
      out.push(text.slice(i, j));
      i = j;
      continue;
    }
    if (c === 0x7b /* { */ || c === 0x5b /* [ */) {
      let j = i + 1;
      while (j < n && isSpace(text.charCodeAt(j))) j++;
      const close = c === 0x7b ? 0x7d : 0x5d;
      if (text.charCodeAt(j) === close) {
        out.push(c === 0x7b ? "{}" : "[]");
        i = j + 1;
        continue;
      }
      depth++;
      out.push(pretty ? text[i] + newlineIndent(depth, unit) : text[i]);
      i++;
      continue;
    }
    if (c === 0x7d || c === 0x5d) {
      depth--;
      out.push(pretty ? newlineIndent(depth, unit) + text[i] : text[i]);
      i++;
      continue;
    }
    if (c === 0x2c /* , */) {
      out.push(pretty ? "," + newlineIndent(depth, unit) : ",");
      i++;
      continue;
    }
    if (c === 0x3a /* : */) {
      out.push(pretty ? ": " : ":");
      i++;
      continue;
    }
    // A number or a literal: up to the next structural character or space.
    let j = i + 1;
    while (j < n) {
      const d = text.charCodeAt(j);
      if (isSpace(d) || d === 0x2c || d === 0x7d || d === 0x5d || d === 0x3a) break;
      j++;
    }
    out.push(text.slice(i, j));
    i = j;
  }
  return out.join("");
}

/**
 * The records of a JSON Lines text, each as its own source text. Lines
 * without a blank line between them form a block; a block is first read as
 * one value (a record spread over lines), else line by line, and the first
 * line that is no JSON stops everything with its number.
 */
export function parseJsonLines(text: string): string[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const records: string[] = [];
  let start = -1;
  const endBlock = (end: number) => {
    if (start < 0) return;
    const block = lines.slice(start, end).join("\n");
    try {
      checkJson(block);
      records.push(block);
    } catch {
      for (let i = start; i < end; i++) {
        if (!lines[i].trim()) continue;
        try {
          checkJson(lines[i]);
        } catch (e) {
          throw new Error(`line ${i + 1}: ${e instanceof Error ? e.message : String(e)}`);
        }
        records.push(lines[i]);
      }
    }
    start = -1;
  };
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim()) {
      if (start < 0) start = i;
    } else endBlock(i);
  }
  endBlock(lines.length);
  return records;
}

export function compactJsonLines(text: string): string {
  return parseJsonLines(text)
    .map((record) => reindentJson(record, ""))
    .join("\n")
    .concat("\n");
}

export function beautifyJson(text: string): string {
  checkJson(text);
  return reindentJson(text, "  ") + "\n";
}

export async function beautifyText(text: string, kind: BeautifyKind): Promise<string> {
  switch (kind) {
    case "json":
      return beautifyJson(text);
    case "jsonl":
      return (
        parseJsonLines(text)
          .map((record) => reindentJson(record, "  "))
          .join("\n\n") + "\n"
      );
    case "xml":
      return formatXml(text);
  }
}

/** The status line after a beautify: what was done, or why nothing was. */
export function beautifyStatus(kind: BeautifyKind | null, result: { ok: true } | { ok: false; message: string }): string {
  if (!kind) return "Beautify works on JSON, JSON Lines and XML files.";
  if (!result.ok) return `${BEAUTIFY_LABELS[kind]} format failed: ${result.message}`;
  return kind === "jsonl" ? "Formatted for reading. Press Compact before saving to keep one record per line" : `Formatted as ${BEAUTIFY_LABELS[kind]}`;
}
