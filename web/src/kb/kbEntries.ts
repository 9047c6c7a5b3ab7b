// The knowledge-base note format on the front end's side: the one writer of
// front matter, and a reader. The core has a reader of its own; the two agree
// on everything this writer produces and differ, deliberately, at a few edges
// of hand-written files (see tests/fixtures/kb_front_matter.json).

/** The current note version: an id in the front matter, the file named after it. */
export const KB_SCHEMA = 2;

/** Crockford's base 32: digits and upper-case letters without I, L, O, U. */
export const ULID_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/** The entry types the editor offers. */
export const KB_TYPES = ["personal", "work", "work-share"] as const;

const TYPE_LABELS: Record<string, string> = {
  personal: "Personal",
  work: "Work",
  "work-share": "Work (shared)",
};

/** A type's label; a type of someone else's making is shown as it is. */
export function kbTypeLabel(type: string): string {
  return TYPE_LABELS[type] ?? type;
}

export interface KbEntryMeta {
  id: string;
  schema: number;
  title: string;
  tags: string[];
  type: string;
  created: string;
  updated: string;
  source: string;
  status: string;
  /** Raw front-matter lines this code does not interpret, in file order. */
  extra: string[];
}

export interface KbEntry {
  meta: KbEntryMeta;
  body: string;
}

// ---------------------------------------------------------------------------
// Identifiers

const ULID_PATTERN = /^[0-9A-HJKMNP-TV-Z]{26}$/;

export function isUlid(text: string): boolean {
  return ULID_PATTERN.test(text);
}

/**
 * Ten characters of time (ms since the epoch, base 32, only the low 50 bits
 * fit) followed by sixteen characters of the first 10 bytes, most significant
 * bit first. A negative time counts as 0, a missing byte as 0.
 */
export function encodeUlid(ms: number, bytes: ArrayLike<number>): string {
  let t = Math.max(0, Math.floor(ms));
  let time = "";
  for (let i = 0; i < 10; i++) {
    time = ULID_ALPHABET[t % 32] + time;
    t = Math.floor(t / 32);
  }
  let rest = "";
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < 10; i++) {
    acc = (acc << 8) | ((i < bytes.length ? bytes[i] : 0) & 0xff);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      rest += ULID_ALPHABET[(acc >> bits) & 31];
    }
    acc &= (1 << bits) - 1;
  }
  return time + rest;
}

/** A fresh identifier for a time (now by default) with 10 random bytes. */
export function newUlid(ms: number = Date.now()): string {
  return encodeUlid(ms, crypto.getRandomValues(new Uint8Array(10)));
}

export function kbFileName(id: string): string {
  return `${id}.md`;
}

/** The ULID a file is named by ("…/ID.md", any case of ".md"), or "". */
export function ulidFromPath(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  const stem = name.toLowerCase().endsWith(".md") ? name.slice(0, -3) : name;
  return isUlid(stem) ? stem : "";
}

// ---------------------------------------------------------------------------
// Times

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

/** Local time with its offset, as 2024-05-01T09:30:00+07:00. */
export function localTimestamp(date: Date): string {
  const east = -date.getTimezoneOffset();
  const sign = east >= 0 ? "+" : "-";
  const off = Math.abs(east);
  return (
    `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}` +
    `${sign}${pad(Math.floor(off / 60))}:${pad(off % 60)}`
  );
}

// ---------------------------------------------------------------------------
// Records

export interface KbMetaInit {
  id?: string;
  title?: string;
  tags?: string[];
  type?: string;
  source?: string;
  status?: string;
}

export function newKbMeta(now: Date, init: KbMetaInit = {}): KbEntryMeta {
  const id = init.id ?? "";
  const stamp = localTimestamp(now);
  return {
    id,
    schema: id ? KB_SCHEMA : 1,
    title: init.title ?? "",
    tags: init.tags ?? [],
    type: init.type ?? "personal",
    created: stamp,
    updated: stamp,
    source: init.source ?? "",
    status: init.status ?? "inbox",
    extra: [],
  };
}

// ---------------------------------------------------------------------------
// Writing

const NEEDS_QUOTES_INSIDE = /[:#"\\\n\r]/;
const NEEDS_QUOTES_FIRST = /^[[{>|&*!?%@`'-]/;

export function needsQuotes(value: string): boolean {
  return (
    value === "" ||
    /^\s|\s$/.test(value) ||
    NEEDS_QUOTES_INSIDE.test(value) ||
    NEEDS_QUOTES_FIRST.test(value)
  );
}

/** The value as a JSON string when a plain one would not read back the same. */
export function quoteScalar(value: string): string {
  return needsQuotes(value) ? JSON.stringify(value) : value;
}

export function serializeKbEntry(meta: KbEntryMeta, body: string): string {
  const lines = ["---"];
  if (meta.id) {
    lines.push(`id: ${meta.id}`, `schema: ${Math.max(meta.schema, KB_SCHEMA)}`);
  }
  // Tags go into the list unquoted: a line break in one would end the block
  // and let captured text set any key, so control characters become "-".
  const tags = meta.tags.map((t) => t.replace(/[\u0000-\u001f\u007f]/g, "-").trim()).filter((t) => t !== "");
  lines.push(
    `title: ${quoteScalar(meta.title)}`,
    `tags: [${tags.join(", ")}]`,
    `type: ${meta.type}`,
    `created: ${quoteScalar(meta.created)}`,
    `updated: ${quoteScalar(meta.updated)}`,
  );
  if (meta.source.trim() !== "") lines.push(`source: ${quoteScalar(meta.source)}`);
  lines.push(`status: ${meta.status}`, ...meta.extra, "---");
  return lines.join("\n") + "\n" + body.replace(/^\n+/, "");
}

// ---------------------------------------------------------------------------
// Reading

export function readScalar(raw: string): string {
  const t = raw.trim();
  if (!t.startsWith('"')) return t;
  try {
    const value: unknown = JSON.parse(t);
    if (typeof value === "string") return value;
  } catch {
    // not one JSON string: fall through
  }
  return t.replace(/^"/, "").replace(/"$/, "");
}

export function parseTagList(raw: string): string[] {
  let t = raw.trim();
  if (t.startsWith("[")) t = t.slice(1);
  if (t.endsWith("]")) t = t.slice(0, -1);
  return t
    .split(",")
    .map((piece) => piece.trim().replace(/^["']/, "").replace(/["']$/, ""))
    .filter((tag) => tag !== "");
}

const FRONT_MATTER = /^---[ \t]*\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/;

/**
 * Reads a note. Without a front-matter block the defaults stand and the whole
 * text is the body. A path, when given, lets the file name supply the id.
 */
export function parseKbEntry(text: string, defaultTitle: string, now: Date, path?: string): KbEntry {
  const meta = newKbMeta(now, { title: defaultTitle, status: "curated" });
  const fromName = path === undefined ? "" : ulidFromPath(path);
  if (fromName) {
    meta.id = fromName;
    meta.schema = KB_SCHEMA;
  }
  const source = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const match = FRONT_MATTER.exec(source);
  if (!match) return { meta, body: source };

  // Continuation lines (indented) follow the line before them into `extra`
  // only when that line was kept there.
  let keepContinuation = false;
  for (const line of match[1].split(/\r?\n/)) {
    if (/^\s/.test(line)) {
      if (keepContinuation) meta.extra.push(line);
      continue;
    }
    const colon = line.indexOf(":");
    if (colon < 0) {
      if (line.trim() !== "") meta.extra.push(line);
      keepContinuation = true;
      continue;
    }
    keepContinuation = false;
    const key = line.slice(0, colon).trim().toLowerCase();
    const raw = line.slice(colon + 1);
    switch (key) {
      case "id": {
        const id = readScalar(raw);
        if (isUlid(id)) meta.id = id;
        break;
      }
      case "schema": {
        const n = parseInt(readScalar(raw), 10);
        if (Number.isFinite(n) && n > 0) meta.schema = n;
        break;
      }
      case "title":
        meta.title = readScalar(raw) || defaultTitle;
        break;
      case "tags":
        meta.tags = parseTagList(raw);
        break;
      case "type":
      case "created":
      case "updated": {
        const value = readScalar(raw);
        if (value !== "") meta[key] = value;
        break;
      }
      case "source":
        meta.source = readScalar(raw);
        break;
      case "status": {
        const status = readScalar(raw).toLowerCase();
        if (status === "inbox" || status === "curated") meta.status = status;
        break;
      }
      default:
        meta.extra.push(line);
        keepContinuation = true;
    }
  }
  if (meta.id && meta.schema < KB_SCHEMA) meta.schema = KB_SCHEMA;
  return { meta, body: source.slice(match[0].length) };
}
