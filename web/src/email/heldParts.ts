// A large message is mostly its attachments, and most of them are never
// opened. This pass finds where each attachment's encoded bytes lie, so the
// parser can be given the message without them and a part decoded only when
// the user opens or saves it (or the body shows it as a picture).
//
// It reads lines and delimiters the way the parser does: a line ends at LF
// with its trailing CRs dropped; a delimiter is "--" and the boundary of an
// open multipart (innermost first), then optionally "--", then only spaces
// or tabs; a part's head ends at its first empty line. Anything it cannot
// read with certainty (a boundary written with comments, continuations or
// stray characters) makes it decline, and the message is parsed whole.
// The parser's own view is checked against it afterwards as well.

export type HeldEncoding = "base64" | "plain";

/** Where one attachment's encoded body lies in the message. */
export interface HeldSource {
  start: number;
  end: number;
  encoding: HeldEncoding;
}

export interface HeldPart extends HeldSource {
  /** Its type as the parser reports it (lower case). */
  mimeType: string;
}

export interface HeldMessage {
  /** The message with each held body replaced by a line that decodes to its marker. */
  reduced: Uint8Array;
  held: HeldPart[];
  /** held[i]'s body in `reduced` decodes to markers[i]. */
  markers: string[];
}

const LF = 0x0a;
const CR = 0x0d;
const DASH = 0x2d;

interface Frame {
  boundary: Uint8Array;
}

interface PartHead {
  /** The boundary its children are delimited by, when it is a multipart with one. */
  boundary: Uint8Array | null;
  /** How its body may be held back, or null when the parser must read it. */
  hold: { encoding: HeldEncoding; mimeType: string } | null;
}

const DECLINE = Symbol("decline");

const TOKEN = "[A-Za-z0-9!#$%&'*+.^_`|~-]+";
const TYPE = new RegExp(`^(${TOKEN})/(${TOKEN})$`);
// A parameter list with nothing a comment, an escape or a continuation could change.
const PARAM = new RegExp(`^;[ \\t]*([A-Za-z0-9!#$%&'+.^_\`|~-]+)=(?:"([^"\\\\\\r\\n]*)"|([A-Za-z0-9!#$%&'+.^_\`|~-]+))[ \\t]*`);

const latin1 = new TextDecoder("latin1");

/** The first value of each of a part's content headers, unfolded as the parser does. */
function contentHeaders(block: Uint8Array): Map<string, string> {
  const lines = latin1.decode(block).split("\n").map((l) => l.replace(/\r+$/, ""));
  const folded: string[][] = [];
  for (const line of lines) {
    if (folded.length && /^[ \t]/.test(line)) folded[folded.length - 1].push(line);
    else folded.push([line]);
  }
  const out = new Map<string, string>();
  for (const parts of folded) {
    const line = parts.join("");
    const sep = line.indexOf(":");
    if (sep < 0) continue;
    const key = line.slice(0, sep).replace(/^[ \t]+|[ \t]+$/g, "").toLowerCase();
    if (!key.startsWith("content-") || out.has(key)) continue;
    out.set(key, line.slice(sep + 1).replace(/[\r\n]+/g, " ").replace(/^[ \t]+|[ \t]+$/g, ""));
  }
  return out;
}

/** Type and parameters of a plainly written Content-Type, or null when it is written in any other way. */
function plainContentType(value: string): { type: string; params: Map<string, string> } | null {
  const semi = value.indexOf(";");
  const type = (semi < 0 ? value : value.slice(0, semi)).replace(/^[ \t]+|[ \t]+$/g, "");
  if (!TYPE.test(type)) return null;
  const params = new Map<string, string>();
  let rest = semi < 0 ? "" : value.slice(semi);
  while (rest) {
    if (/^;[ \t]*$/.test(rest)) break;
    const m = PARAM.exec(rest);
    if (!m) return null;
    const name = m[1].toLowerCase();
    if (params.has(name)) return null;
    params.set(name, m[2] ?? m[3]);
    rest = rest.slice(m[0].length);
  }
  return { type: type.toLowerCase(), params };
}

function readPartHead(block: Uint8Array): PartHead | typeof DECLINE {
  const headers = contentHeaders(block);
  const value = headers.get("content-type");
  if (value === undefined) return { boundary: null, hold: null };
  const parsed = plainContentType(value);
  if (!parsed) {
    // A multipart read any other way than the parser reads it would put
    // its delimiters inside a held body.
    return /multipart/i.test(value) ? DECLINE : { boundary: null, hold: null };
  }
  if (parsed.type.startsWith("multipart/")) {
    const boundary = parsed.params.get("boundary");
    return { boundary: boundary ? new TextEncoder().encode(boundary) : null, hold: null };
  }
  // Text parts become the body; calendar parts are rewritten as text.
  if (parsed.type.startsWith("text/") || parsed.type === "application/ics") return { boundary: null, hold: null };
  const cte = (headers.get("content-transfer-encoding") ?? "").toLowerCase();
  const encoding: HeldEncoding | null = cte === "base64" ? "base64" : ["", "7bit", "8bit", "binary"].includes(cte) ? "plain" : null;
  return { boundary: null, hold: encoding ? { encoding, mimeType: parsed.type } : null };
}

/** Which open boundary the line delimits: its index and whether it closes it, or null. */
function delimiter(bytes: Uint8Array, start: number, end: number, stack: Frame[]): { index: number; close: boolean } | null {
  const length = end - start;
  for (let i = stack.length - 1; i >= 0; i--) {
    const b = stack[i].boundary;
    if (length < b.length + 2) continue;
    let same = true;
    for (let j = 0; j < b.length; j++) {
      if (bytes[start + 2 + j] !== b[j]) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    let after = b.length + 2;
    const close = length >= b.length + 4 && bytes[start + after] === DASH && bytes[start + after + 1] === DASH;
    if (close) after += 2;
    let clean = true;
    for (let j = start + after; j < end; j++) {
      if (bytes[j] !== 0x20 && bytes[j] !== 0x09) {
        clean = false;
        break;
      }
    }
    if (clean) return { index: i, close };
  }
  return null;
}

/**
 * Finds the attachment bodies worth holding back (at least `minBytes`
 * encoded) as a message's bytes come: each feed reads the whole lines not
 * read yet, so a file read in pieces is scanned while it arrives.
 */
export class HeldScanner {
  private readonly stack: Frame[] = [];
  private readonly held: HeldPart[] = [];
  private headStart = 0;
  private inHead = true;
  private bodyStart = -1;
  private hold: PartHead["hold"] = null;
  private pos = 0;
  private declined = false;

  constructor(private readonly minBytes: number) {}

  private close(end: number): void {
    if (!this.inHead && this.hold && end - this.bodyStart >= this.minBytes) this.held.push({ start: this.bodyStart, end, ...this.hold });
  }

  /**
   * Reads the lines of `bytes` not read yet: every byte so far, the same
   * bytes at the same places at each call. A last line without its LF waits
   * for the next call, unless `final`.
   */
  feed(bytes: Uint8Array, final = false): void {
    const n = bytes.length;
    while (!this.declined && this.pos < n) {
      const lineStart = this.pos;
      const lf = bytes.indexOf(LF, lineStart);
      if (lf < 0 && !final) return;
      const lineEnd = lf < 0 ? n : lf;
      this.pos = lf < 0 ? n : lf + 1;
      let end = lineEnd;
      while (end > lineStart && bytes[end - 1] === CR) end--;
      if (this.stack.length && end - lineStart > 2 && bytes[lineStart] === DASH && bytes[lineStart + 1] === DASH) {
        const hit = delimiter(bytes, lineStart, end, this.stack);
        if (hit) {
          this.close(lineStart);
          this.hold = null;
          if (hit.close) {
            // What follows belongs to the enclosing multipart, whose body is never held.
            this.stack.length = hit.index;
            this.inHead = false;
          } else {
            this.stack.length = hit.index + 1;
            this.inHead = true;
            this.headStart = this.pos;
          }
          continue;
        }
      }
      if (this.inHead && end === lineStart) {
        const head = readPartHead(bytes.subarray(this.headStart, lineStart));
        if (head === DECLINE) {
          this.declined = true;
          return;
        }
        this.inHead = false;
        this.bodyStart = this.pos;
        this.hold = head.hold;
        if (head.boundary) this.stack.push({ boundary: head.boundary });
      }
    }
  }

  /** The parts found in `bytes`, the whole message: null when there are none or the structure is not certain. */
  finish(bytes: Uint8Array): HeldPart[] | null {
    this.feed(bytes, true);
    if (this.declined) return null;
    this.close(bytes.length);
    return this.held.length ? this.held : null;
  }
}

/** The attachment bodies of `bytes` worth holding back (at least `minBytes` encoded), or null when there are none or the structure is not certain. */
export function findHeldParts(bytes: Uint8Array, minBytes: number): HeldPart[] | null {
  return new HeldScanner(minBytes).finish(bytes);
}

/** The message with the held bodies replaced by marker lines; markers[i] stands for held[i]. */
export function holdBack(bytes: Uint8Array, held: HeldPart[], nonce: string): HeldMessage {
  const markers = held.map((_, i) => `velmor-held-${nonce}-${i}`);
  const lines = held.map((h, i) => new TextEncoder().encode(`${h.encoding === "base64" ? btoa(markers[i]) : markers[i]}\r\n`));
  let size = bytes.length;
  held.forEach((h, i) => (size += lines[i].length - (h.end - h.start)));
  const reduced = new Uint8Array(size);
  let from = 0;
  let at = 0;
  held.forEach((h, i) => {
    reduced.set(bytes.subarray(from, h.start), at);
    at += h.start - from;
    reduced.set(lines[i], at);
    at += lines[i].length;
    from = h.end;
  });
  reduced.set(bytes.subarray(from), at);
  return { reduced, held, markers };
}

// ---------------------------------------------------------------------------
// Decoding, byte for byte as the parser decodes: base64 ignores every byte
// outside its alphabet, and "=" ends a unit (some mailers pad every line);
// a plain body is its lines, each ending in LF with trailing CRs dropped.

// 0-63 a digit, PAD for "=", SKIP for anything else.
const PAD = 64;
const SKIP = 65;
const B64 = new Uint8Array(256).fill(SKIP);
"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".split("").forEach((c, i) => (B64[c.charCodeAt(0)] = i));
B64[0x3d] = PAD;

/** Bytes a unit of `k` digits decodes to: a lone last digit carries no whole byte. */
const unitBytes = (k: number) => Math.floor(k / 4) * 3 + (k % 4 === 3 ? 2 : k % 4 === 2 ? 1 : 0);

function countBase64(src: Uint8Array): number {
  let n = 0;
  let k = 0;
  for (let i = 0; i < src.length; i++) {
    const v = B64[src[i]];
    if (v < PAD) k++;
    else if (v === PAD && k) {
      n += unitBytes(k);
      k = 0;
    }
  }
  return n + unitBytes(k);
}

/** Writes the decoded bytes into `out` until it is full; answers how many were written. */
function decodeBase64(src: Uint8Array, out: Uint8Array): number {
  const limit = out.length;
  let acc = 0;
  let k = 0;
  let n = 0;
  for (let i = 0; i < src.length && n < limit; i++) {
    const v = B64[src[i]];
    if (v < PAD) {
      acc = (acc << 6) | v;
      if (++k === 4) {
        out[n++] = acc >> 16;
        if (n < limit) out[n++] = (acc >> 8) & 255;
        if (n < limit) out[n++] = acc & 255;
        acc = 0;
        k = 0;
      }
    } else if (v === PAD && k) {
      n = flushUnit(out, n, acc, k);
      acc = 0;
      k = 0;
    }
  }
  return n < limit ? flushUnit(out, n, acc, k) : n;
}

function flushUnit(out: Uint8Array, n: number, acc: number, k: number): number {
  if (k === 2 && n < out.length) out[n++] = acc >> 4;
  if (k === 3) {
    if (n < out.length) out[n++] = acc >> 10;
    if (n < out.length) out[n++] = (acc >> 2) & 255;
  }
  return n;
}

/** Counts the plain body's decoded bytes, and writes them into `out` when given. */
function walkPlain(src: Uint8Array, out: Uint8Array | null): number {
  let n = 0;
  let pos = 0;
  while (pos < src.length) {
    const lf = src.indexOf(LF, pos);
    const lineEnd = lf < 0 ? src.length : lf;
    let end = lineEnd;
    while (end > pos && src[end - 1] === CR) end--;
    if (out) {
      out.set(src.subarray(pos, end), n);
      out[n + end - pos] = LF;
    }
    n += end - pos + 1;
    pos = lf < 0 ? src.length : lf + 1;
  }
  return n;
}

/** How many bytes the encoded body decodes to. */
export function heldSize(encoded: Uint8Array, encoding: HeldEncoding): number {
  return encoding === "base64" ? countBase64(encoded) : walkPlain(encoded, null);
}

/** The decoded body. */
export function decodeHeld(encoded: Uint8Array, encoding: HeldEncoding): Uint8Array {
  const out = new Uint8Array(heldSize(encoded, encoding));
  if (encoding === "base64") decodeBase64(encoded, out);
  else walkPlain(encoded, out);
  return out;
}

/** The first `count` decoded bytes (fewer when the body is shorter), without decoding the rest. */
export function heldLead(encoded: Uint8Array, encoding: HeldEncoding, count: number): Uint8Array {
  if (encoding === "base64") {
    const out = new Uint8Array(count);
    return out.slice(0, decodeBase64(encoded, out));
  }
  const out = new Uint8Array(count);
  let n = 0;
  let pos = 0;
  while (pos < encoded.length && n < count) {
    const lf = encoded.indexOf(LF, pos);
    let end = lf < 0 ? encoded.length : lf;
    while (end > pos && encoded[end - 1] === CR) end--;
    const take = Math.min(end - pos, count - n);
    out.set(encoded.subarray(pos, pos + take), n);
    n += take;
    if (n < count) out[n++] = LF;
    pos = lf < 0 ? encoded.length : lf + 1;
  }
  return out.slice(0, n);
}
