// Re-indents XML. Only the whitespace between markup changes: attribute
// values (with their quotes), text, CDATA sections, comments, entity
// references and the doctype are copied exactly as written.
//
// Layout: two spaces per level, "\n" between lines, no line break at the
// end. An element whose content is text (or text mixed with markup on a
// single line) stays on one line as written; otherwise each child goes on a
// line of its own and text loses the whitespace at its ends. An element with
// xml:space="preserve" keeps everything inside as written.
//
// Files of tens of megabytes are common, so the text is read once into
// typed arrays of token offsets (no string per token) and the result is
// copied into one character buffer: the garbage collector has almost
// nothing to do, which is where the time went with a string per piece.

// Token kinds.
const START = 0; // an element with content
const EMPTY = 1; // an element with no content at all ("<a></a>"), followed by its END
const SELF_CLOSING = 2;
const END = 3;
const TEXT = 4;
const VERBATIM = 5; // comment, CDATA, doctype: copied as written
const INSTRUCTION = 6;

// Flags of an element.
const ONE_LINE = 1; // its content stays as written
const XML_SPACE = 2; // xml:space="preserve"
// Flags of a text.
const EDGE = 4; // the first or last child of its element
const HAS_NEWLINE = 8;
const BLANK = 16; // whitespace only
const CDATA = 32; // (a VERBATIM token) counts as text for the layout

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x09 || c === 0x0d;
}

/** Stops a name: whitespace, "/", ">", "=", "<" and the quotes. */
function endsName(c: number): boolean {
  return isSpace(c) || c === 0x2f || c === 0x3e || c === 0x3d || c === 0x3c || c === 0x22 || c === 0x27;
}

function isTargetChar(c: number): boolean {
  return (c >= 0x30 && c <= 0x3a) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f || c === 0x2d || c === 0x2e;
}

export class XmlError extends Error {}

function grow<T extends Uint8Array | Int32Array>(a: T, size: number): T {
  if (size < a.length) return a;
  const b = new (a.constructor as { new (n: number): T })(a.length * 2);
  b.set(a);
  return b;
}

interface Tokens {
  count: number;
  kind: Uint8Array;
  flag: Uint8Array;
  from: Int32Array;
  to: Int32Array;
}

/** Reads the text into tokens, checking that it is well formed. */
function tokenize(s: string): Tokens {
  const n = s.length;
  const initial = Math.max(64, n >> 4);
  let kind = new Uint8Array(initial);
  let flag = new Uint8Array(initial);
  let from = new Int32Array(initial);
  let to = new Int32Array(initial);
  let count = 0;
  // The open elements: their token, name and what their content holds so far.
  let depth = 0;
  let openToken = new Int32Array(64);
  let openName = new Int32Array(64); // where the name starts; its end is found again
  let openNameEnd = new Int32Array(64);
  let openChildren = new Int32Array(64);
  let openLast = new Int32Array(64);
  let openHas = new Uint8Array(64); // 1 text, 2 markup, 4 a text with a line break
  let pos = 0;

  const fail = (message: string, at = pos): never => {
    let line = 1;
    for (let i = s.indexOf("\n"); i >= 0 && i < at; i = s.indexOf("\n", i + 1)) line++;
    throw new XmlError(`line ${line}: ${message}`);
  };
  const push = (k: number, a: number, b: number, f: number) => {
    if (count === kind.length) {
      kind = grow(kind, count);
      flag = grow(flag, count);
      from = grow(from, count);
      to = grow(to, count);
    }
    kind[count] = k;
    flag[count] = f;
    from[count] = a;
    to[count] = b;
    count++;
    if (depth > 0) {
      const d = depth - 1;
      const children = ++openChildren[d];
      openLast[d] = count - 1;
      if (k === TEXT) {
        if (children === 1) flag[count - 1] |= EDGE;
        if (!(f & BLANK)) openHas[d] |= 1;
        if (f & HAS_NEWLINE) openHas[d] |= 4;
      } else if (f & CDATA) openHas[d] |= 1;
      else openHas[d] |= 2;
    }
    return count - 1;
  };
  const nameEnd = (what: string) => {
    const start = pos;
    while (pos < n && !endsName(s.charCodeAt(pos))) pos++;
    if (pos === start) fail(`${what} has no name`);
    return pos;
  };
  const skipSpace = () => {
    while (pos < n && isSpace(s.charCodeAt(pos))) pos++;
  };
  /** Moves past `close`, which must come. */
  const through = (close: string, what: string, at: number) => {
    const end = s.indexOf(close, pos);
    if (end < 0) fail(`${what} is not closed`, at);
    pos = end + close.length;
  };
  let root = false;
  let rootClosed = false;

  const doctype = () => {
    const start = pos;
    pos += 9;
    let subset = false;
    while (pos < n) {
      const c = s.charCodeAt(pos);
      if (c === 0x22 || c === 0x27) {
        const q = s.indexOf(s[pos], pos + 1);
        if (q < 0) break;
        pos = q + 1;
      } else if (subset && s.startsWith("<!--", pos)) {
        pos += 4;
        through("-->", "A comment", pos - 4);
      }
      else if (subset && s.startsWith("<?", pos)) through("?>", "A processing instruction", pos);
      else if (c === 0x5b /* [ */ && !subset) {
        subset = true;
        pos++;
      } else if (c === 0x5d /* ] */ && subset) {
        subset = false;
        pos++;
      } else if (c === 0x3e /* > */ && !subset) {
        pos++;
        push(VERBATIM, start, pos, 0);
        return;
      } else pos++;
    }
    fail("The doctype is not closed", start);
  };

  const instruction = () => {
    const start = pos;
    pos += 2;
    while (pos < n && isTargetChar(s.charCodeAt(pos))) pos++;
    if (pos === start + 2) fail("A processing instruction has no target", start);
    through("?>", "A processing instruction", start);
    push(INSTRUCTION, start, pos, 0);
  };

  // Where each attribute name of the tag being read starts and ends, to find one given twice.
  const attrNames: number[] = [];
  const sameName = (a: number, aEnd: number, b: number, bEnd: number) => {
    if (aEnd - a !== bEnd - b) return false;
    for (let i = 0; i < aEnd - a; i++) if (s.charCodeAt(a + i) !== s.charCodeAt(b + i)) return false;
    return true;
  };

  const about = (at: number, attrEnd: number, start: number, tagEnd: number) => `the attribute "${s.slice(at, attrEnd)}" of <${s.slice(start + 1, tagEnd)}>`;

  const startTag = () => {
    const start = pos;
    pos++;
    const tagEnd = nameEnd("A tag");
    let f = 0;
    attrNames.length = 0;
    for (;;) {
      skipSpace();
      if (pos >= n) fail(`The tag <${s.slice(start + 1, tagEnd)}> is not closed`, start);
      const c = s.charCodeAt(pos);
      if (c === 0x3e /* > */) {
        pos++;
        const token = push(START, start, pos, f);
        if (depth === openToken.length) {
          openToken = grow(openToken, depth);
          openName = grow(openName, depth);
          openNameEnd = grow(openNameEnd, depth);
          openChildren = grow(openChildren, depth);
          openLast = grow(openLast, depth);
          openHas = grow(openHas, depth);
        }
        openToken[depth] = token;
        openName[depth] = start + 1;
        openNameEnd[depth] = tagEnd;
        openChildren[depth] = 0;
        openLast[depth] = -1;
        openHas[depth] = 0;
        depth++;
        return;
      }
      if (c === 0x2f /* / */ && s.charCodeAt(pos + 1) === 0x3e) {
        pos += 2;
        push(SELF_CLOSING, start, pos, 0);
        return;
      }
      const at = pos;
      const attrEnd = nameEnd(`An attribute of <${s.slice(start + 1, tagEnd)}>`);
      skipSpace();
      if (s.charCodeAt(pos) !== 0x3d /* = */) fail(`The value of ${about(at, attrEnd, start, tagEnd)} is missing`, at);
      pos++;
      skipSpace();
      const q = s.charCodeAt(pos);
      if (q !== 0x22 && q !== 0x27) fail(`The value of ${about(at, attrEnd, start, tagEnd)} is not in quotes`, at);
      const close = s.indexOf(s[pos], pos + 1);
      if (close < 0) fail(`The value of ${about(at, attrEnd, start, tagEnd)} is not closed`, at);
      for (let i = 0; i < attrNames.length; i += 2) {
        if (sameName(attrNames[i], attrNames[i + 1], at, attrEnd)) fail(`${about(at, attrEnd, start, tagEnd)} is given twice`.replace(/^t/, "T"), at);
      }
      attrNames.push(at, attrEnd);
      if (attrEnd - at === 9 && close - pos === 9 && s.startsWith("xml:space", at) && s.startsWith("preserve", pos + 1)) f |= XML_SPACE;
      pos = close + 1;
    }
  };

  const endTag = () => {
    const start = pos;
    pos += 2;
    const tagEnd = nameEnd("A closing tag");
    skipSpace();
    if (s.charCodeAt(pos) !== 0x3e) fail(`The closing tag </${s.slice(start + 2, tagEnd)}> is not closed`, start);
    pos++;
    if (depth === 0) fail(`The closing tag </${s.slice(start + 2, tagEnd)}> has no opening tag`, start);
    const d = depth - 1;
    if (!sameName(openName[d], openNameEnd[d], start + 2, tagEnd)) {
      fail(`The closing tag </${s.slice(start + 2, tagEnd)}> does not match <${s.slice(openName[d], openNameEnd[d])}>`, start);
    }
    const token = openToken[d];
    const children = openChildren[d];
    const last = openLast[d];
    let has = openHas[d];
    depth--;
    if (children === 0) kind[token] = EMPTY;
    else {
      if (kind[last] === TEXT) flag[last] |= EDGE;
      // One child that is text (even blank) keeps the element on one line.
      if (children === 1 && kind[last] === TEXT) has |= 1;
      if (has & 1 && (!(has & 2) || !(has & 4))) flag[token] |= ONE_LINE;
    }
    push(END, start, pos, 0);
    if (depth === 0) rootClosed = true;
  };

  let nextNewline = -1;
  if (s.charCodeAt(0) === 0xfeff) pos = 1;
  while (pos < n) {
    const c = s.charCodeAt(pos);
    if (c !== 0x3c /* < */) {
      const next = s.indexOf("<", pos);
      const end = next < 0 ? n : next;
      if (depth === 0) {
        const start = pos;
        skipSpace();
        if (pos < end) fail(root ? "Text after the root element" : "Text before the root element", start);
        continue;
      }
      let f = BLANK;
      for (let i = pos; i < end; i++) {
        if (!isSpace(s.charCodeAt(i))) {
          f = 0;
          break;
        }
      }
      // The next line break is looked up again only once passed, so a file without any stays linear.
      if (nextNewline < pos) {
        nextNewline = s.indexOf("\n", pos);
        if (nextNewline < 0) nextNewline = n;
      }
      if (nextNewline < end) f |= HAS_NEWLINE;
      push(TEXT, pos, end, f);
      pos = end;
      continue;
    }
    const d = s.charCodeAt(pos + 1);
    const start = pos;
    if (d === 0x2f /* / */) endTag();
    else if (d === 0x3f /* ? */) instruction();
    else if (s.startsWith("<!--", pos)) {
      pos += 4; // "<!-->" is no comment
      through("-->", "A comment", start);
      push(VERBATIM, start, pos, 0);
    } else if (s.startsWith("<![CDATA[", pos)) {
      if (depth === 0) fail("A CDATA section outside the root element");
      through("]]>", "A CDATA section", start);
      push(VERBATIM, start, pos, CDATA);
    } else if (s.startsWith("<!DOCTYPE", pos)) {
      if (depth > 0 || root) fail("The doctype must come before the root element");
      doctype();
    } else if (d === 0x21 /* ! */) fail("Unexpected markup after <!");
    else {
      if (rootClosed) fail("A second root element");
      root = true;
      startTag();
      if (depth === 0) rootClosed = true;
    }
  }
  if (depth > 0) fail(`The element <${s.slice(openName[depth - 1], openNameEnd[depth - 1])}> is not closed`, n);
  if (!root) fail("No root element", n);
  return { count, kind, flag, from, to };
}

/** The text re-indented; throws a message naming the line when the XML is not well formed. */
export function formatXml(input: string): string {
  const s = input.includes("\r") ? input.replace(/\r\n?/g, "\n") : input;
  const { count, kind, flag, from, to } = tokenize(s);

  let buf = new Uint16Array(Math.max(1024, Math.ceil(s.length * 1.5)));
  let o = 0;
  const room = (extra: number) => {
    if (o + extra <= buf.length) return;
    const next = new Uint16Array(Math.max(buf.length * 2, o + extra));
    next.set(buf.subarray(0, o));
    buf = next;
  };
  const copy = (a: number, b: number) => {
    room(b - a);
    for (let i = a; i < b; i++) buf[o++] = s.charCodeAt(i);
  };
  const char = (c: number) => {
    room(1);
    buf[o++] = c;
  };
  const newline = (level: number) => {
    room(1 + 2 * level);
    buf[o++] = 0x0a;
    for (let i = 0; i < 2 * level; i++) buf[o++] = 0x20;
  };
  /** A start tag as "<name", then " attr=" and the value as written per attribute. */
  const openTag = (a: number, b: number) => {
    let p = a + 1;
    while (p < b && !endsName(s.charCodeAt(p))) p++;
    copy(a, p);
    for (;;) {
      while (isSpace(s.charCodeAt(p))) p++;
      const c = s.charCodeAt(p);
      if (c === 0x3e || c === 0x2f) return;
      const nameStart = p;
      while (!endsName(s.charCodeAt(p))) p++;
      char(0x20);
      copy(nameStart, p);
      while (s.charCodeAt(p) !== 0x3d) p++;
      p++;
      while (isSpace(s.charCodeAt(p))) p++;
      const close = s.indexOf(s[p], p + 1) + 1;
      char(0x3d);
      copy(p, close);
      p = close;
    }
  };
  const closeTag = (a: number, b: number) => {
    let p = a + 2;
    while (p < b && !endsName(s.charCodeAt(p))) p++;
    copy(a, p);
    char(0x3e);
  };
  /** A copy of [a, b) without the whitespace at its ends; false when nothing is left. */
  const copyTrimmed = (a: number, b: number) => {
    while (a < b && isSpace(s.charCodeAt(a))) a++;
    while (b > a && isSpace(s.charCodeAt(b - 1))) b--;
    copy(a, b);
  };

  if (s.charCodeAt(0) === 0xfeff) char(0xfeff);
  const begin = o;
  let level = 0;
  // Per open element: whether its content is kept as written, and whether it
  // was itself laid out (so its direct text children lose blank edges).
  const keepStack: boolean[] = [];
  const scannedStack: boolean[] = [];
  let inside = false; // the content of the innermost open element is kept as written
  let scanned = false;
  for (let i = 0; i < count; i++) {
    const k = kind[i];
    const a = from[i];
    const b = to[i];
    if (k === START || k === EMPTY || k === SELF_CLOSING) {
      if (!inside && o > begin) newline(level);
      openTag(a, b);
      if (k === SELF_CLOSING) {
        char(0x2f);
        char(0x3e);
      } else if (k === EMPTY) {
        char(0x3e);
        i++;
        closeTag(from[i], to[i]);
      } else {
        char(0x3e);
        level++;
        const f = flag[i];
        keepStack.push(inside);
        scannedStack.push(scanned);
        scanned = !inside && !(f & XML_SPACE);
        inside = inside || (f & (ONE_LINE | XML_SPACE)) !== 0;
      }
    } else if (k === END) {
      level--;
      if (!inside) newline(level);
      inside = keepStack.pop()!;
      scanned = scannedStack.pop()!;
      closeTag(a, b);
    } else if (k === TEXT) {
      const f = flag[i];
      if (!inside || (scanned && (f & HAS_NEWLINE || (f & EDGE && f & BLANK)))) {
        if (f & BLANK) continue;
        if (!inside && o > begin) newline(level);
        copyTrimmed(a, b);
      } else copy(a, b);
    } else if (k === VERBATIM) {
      if (!inside && o > begin) newline(level);
      copy(a, b);
    } else {
      // An instruction always starts a line of its own, even in kept content:
      // "<?target", one space, its content without the whitespace at its ends, "?>".
      if (o > begin) newline(level);
      let p = a + 2;
      while (isTargetChar(s.charCodeAt(p))) p++;
      copy(a, p);
      char(0x20);
      copyTrimmed(p, b - 2);
      char(0x3f);
      char(0x3e);
    }
  }
  // Chunks keep each call's argument list short; lone surrogates pass unchanged.
  const parts: string[] = [];
  for (let i = 0; i < o; i += 8192) parts.push(String.fromCharCode.apply(null, buf.subarray(i, Math.min(o, i + 8192)) as unknown as number[]));
  return parts.join("");
}
