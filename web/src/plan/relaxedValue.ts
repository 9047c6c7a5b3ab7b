// The forgiving value syntax of the plan block: YAML-like lists and objects
// without required quotes ("[mon, tue]", "{ 3: [{ on: 2, type: FS }] }").
// Objects come back without a prototype, so a key such as "__proto__" in a
// file is just a key. Nesting is capped, so a hostile "[[[[..." cannot exhaust the stack.

export type RelaxedValue = null | boolean | number | string | RelaxedValue[] | RelaxedObject;
export interface RelaxedObject {
  [key: string]: RelaxedValue;
}

const MAX_DEPTH = 64;
const BARE_STOPS = [44, 125, 93]; // , } ]
const KEY_STOPS = [58, 44, 125]; // : , }

class Reader {
  pos = 0;
  constructor(readonly text: string) {}

  skipSpace(): void {
    const text = this.text;
    while (this.pos < text.length) {
      const c = text.charCodeAt(this.pos);
      // Plain spaces and tabs are all a written block holds; other white space is rare.
      if (c === 32 || c === 9 || (c > 126 || c < 32 ? /\s/.test(text[this.pos]) : false)) this.pos++;
      else break;
    }
  }

  value(depth: number): RelaxedValue {
    this.skipSpace();
    const c = this.text[this.pos];
    if (c === "{") return depth >= MAX_DEPTH ? this.stop() : this.object(depth + 1);
    if (c === "[") return depth >= MAX_DEPTH ? this.stop() : this.list(depth + 1);
    if (c === '"' || c === "'") return this.quoted();
    return this.bare();
  }

  /** Too deep: the rest of the text is not read. */
  private stop(): null {
    this.pos = this.text.length;
    return null;
  }

  quoted(): string {
    const quote = this.text[this.pos++];
    const end = this.text.indexOf(quote, this.pos);
    const stop = end < 0 ? this.text.length : end;
    const s = this.text.slice(this.pos, stop);
    this.pos = end < 0 ? stop : stop + 1;
    return s;
  }

  /** Up to the next of the stop characters (all ASCII), trimmed. */
  private upTo(stops: readonly number[]): string {
    const text = this.text;
    const from = this.pos;
    while (this.pos < text.length && !stops.includes(text.charCodeAt(this.pos))) this.pos++;
    return text.slice(from, this.pos).trim();
  }

  bare(): RelaxedValue {
    const s = this.upTo(BARE_STOPS);
    if (s === "") return null;
    if (s === "true") return true;
    if (s === "false") return false;
    if (/^-?\d+$/.test(s) || /^-?\d*\.\d+$/.test(s)) return Number(s);
    return s;
  }

  object(depth: number): RelaxedObject {
    const out: RelaxedObject = Object.create(null);
    this.pos++;
    this.skipSpace();
    if (this.text[this.pos] === "}") {
      this.pos++;
      return out;
    }
    while (this.pos < this.text.length) {
      this.skipSpace();
      const c = this.text[this.pos];
      const key = c === '"' || c === "'" ? this.quoted() : this.upTo(KEY_STOPS);
      this.skipSpace();
      if (this.text[this.pos] === ":") this.pos++;
      const v = this.value(depth);
      out[key] = v;
      this.skipSpace();
      const sep = this.text[this.pos];
      if (sep === ",") this.pos++;
      else {
        if (sep === "}") this.pos++;
        break;
      }
    }
    return out;
  }

  list(depth: number): RelaxedValue[] {
    const out: RelaxedValue[] = [];
    this.pos++;
    this.skipSpace();
    if (this.text[this.pos] === "]") {
      this.pos++;
      return out;
    }
    while (this.pos < this.text.length) {
      out.push(this.value(depth));
      this.skipSpace();
      const sep = this.text[this.pos];
      if (sep === ",") this.pos++;
      else {
        if (sep === "]") this.pos++;
        break;
      }
    }
    return out;
  }
}

/** Reads one value from the start of the text; whatever follows it is ignored. */
export function readRelaxedValue(text: string): RelaxedValue {
  return new Reader(text).value(0);
}

export function isRelaxedObject(v: RelaxedValue | undefined): v is RelaxedObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** An integer: a whole number, or a text of an optional minus sign and digits. */
export function relaxedInteger(v: RelaxedValue | undefined): number | null {
  if (typeof v === "number") return Number.isInteger(v) ? v : null;
  if (typeof v === "string") {
    const t = v.trim();
    return /^-?\d+$/.test(t) ? Number(t) : null;
  }
  return null;
}

/** A scalar as text; lists and objects have none. */
export function relaxedText(v: RelaxedValue): string {
  if (v === null || Array.isArray(v) || isRelaxedObject(v)) return "";
  return String(v);
}
