// The session document as the bytes of the session file. Writing it after
// each pause in typing used to turn the whole document into JSON and then
// into UTF-8: in a session holding a note of megabytes, its text and its
// saved text, that is a second or more of the page's thread for one changed
// character. Here each tab record keeps its bytes while the store keeps the
// record (the store replaces a record when anything in it changes), and a
// long text keeps its bytes while the text stays the same, so a write
// encodes only what changed since the one before. The bytes are those of
// `JSON.stringify` of the whole document, to the last one: the file's
// format does not depend on how it was written.

import type { SessionDocument } from "./session";

/** Texts from this length on keep their bytes of their own, apart from their record. */
export const LONG_TEXT = 16 * 1024;

const utf8 = new TextEncoder();

type Record_ = Record<string, unknown>;

const isRecord = (v: unknown): v is Record_ => typeof v === "object" && v !== null && !Array.isArray(v);

function joined(parts: readonly Uint8Array[]): Uint8Array {
  let size = 0;
  for (const p of parts) size += p.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/**
 * Collects JSON text: short pieces are gathered as a string and encoded
 * together, pieces already encoded are taken as they are.
 */
class Bytes {
  private readonly parts: Uint8Array[] = [];
  private text = "";

  add(text: string): void {
    this.text += text;
  }

  addBytes(...bytes: Uint8Array[]): void {
    if (this.text) this.parts.push(utf8.encode(this.text));
    this.text = "";
    this.parts.push(...bytes);
  }

  /** The pieces, not joined: a record's pieces are copied once, into the document. */
  pieces(): Uint8Array[] {
    if (this.text) this.parts.push(utf8.encode(this.text));
    this.text = "";
    return this.parts;
  }
}

interface KeptText {
  text: string;
  bytes: Uint8Array;
}

export class SessionEncoder {
  private records = new WeakMap<object, Uint8Array[]>();
  /** By tab id, then field: the long texts of the tabs of the last document encoded. */
  private texts = new Map<string, Map<string, KeptText>>();

  /** The document's bytes: the same as `new TextEncoder().encode(JSON.stringify(doc))`. */
  encode(doc: SessionDocument): Uint8Array {
    return joined(this.pieces(doc));
  }

  /**
   * The document's bytes in pieces, not joined: a piece that did not change
   * since the last document is the same array as in that one.
   */
  pieces(doc: SessionDocument): Uint8Array[] {
    const out = new Bytes();
    const kept = new Map<string, Map<string, KeptText>>();
    out.add("{");
    let first = true;
    for (const [key, value] of Object.entries(doc)) {
      if (key === "tabs" && Array.isArray(value)) {
        out.add(`${first ? "" : ","}"tabs":[`);
        value.forEach((tab: unknown, i) => {
          if (i > 0) out.add(",");
          if (isRecord(tab)) out.addBytes(...this.record(tab, kept));
          else out.add(JSON.stringify(tab) ?? "null");
        });
        out.add("]");
        first = false;
        continue;
      }
      const json = JSON.stringify(value);
      if (json === undefined) continue;
      out.add(`${first ? "" : ","}${JSON.stringify(key)}:${json}`);
      first = false;
    }
    out.add("}");
    // Texts of tabs that closed are let go.
    this.texts = kept;
    return out.pieces();
  }

  /**
   * One tab's record encoded ahead of the next document (in idle time), so
   * that document finds it done; its pieces.
   */
  warm(tab: unknown): Uint8Array[] {
    if (!isRecord(tab)) return [];
    const known = this.records.get(tab);
    if (known) return known;
    const kept = new Map<string, Map<string, KeptText>>();
    const pieces = this.record(tab, kept);
    for (const [id, texts] of kept) this.texts.set(id, texts);
    return pieces;
  }

  private record(tab: Record_, kept: Map<string, Map<string, KeptText>>): Uint8Array[] {
    const id = typeof tab.id === "string" ? tab.id : null;
    const before = id === null ? undefined : this.texts.get(id);
    let mine: Map<string, KeptText> | undefined;
    if (id !== null) {
      mine = kept.get(id) ?? new Map();
      kept.set(id, mine);
    }
    const known = this.records.get(tab);
    if (known) {
      // The record is unchanged: its long texts stay known for the next record of this tab.
      if (before && mine) for (const [field, entry] of before) if (tab[field] === entry.text) mine.set(field, entry);
      return known;
    }
    const out = new Bytes();
    out.add("{");
    let first = true;
    for (const [key, value] of Object.entries(tab)) {
      const name = `${first ? "" : ","}${JSON.stringify(key)}:`;
      if (typeof value === "string" && value.length >= LONG_TEXT) {
        const entry = this.longText(value, key, before, mine);
        out.add(name);
        out.addBytes(entry.bytes);
        mine?.set(key, entry);
        first = false;
        continue;
      }
      const json = JSON.stringify(value);
      if (json === undefined) continue;
      out.add(name + json);
      first = false;
    }
    out.add("}");
    const pieces = out.pieces();
    this.records.set(tab, pieces);
    return pieces;
  }

  /** The bytes of a long text: kept from the same field or another of the tab (a note just saved has its text twice), else encoded. */
  private longText(text: string, field: string, before: Map<string, KeptText> | undefined, mine: Map<string, KeptText> | undefined): KeptText {
    const same = before?.get(field);
    if (same && same.text === text) return same;
    for (const source of [mine, before]) {
      if (!source) continue;
      for (const entry of source.values()) if (entry.text.length === text.length && entry.text === text) return entry;
    }
    return { text, bytes: utf8.encode(JSON.stringify(text)) };
  }
}

/** Pieces from this length on are named by number once the core has them; shorter ones are sent each time. */
export const NAMED_PIECE = 1024;

/**
 * The session as the core's `save_session_pieces` takes it: a line of JSON
 * naming the pieces in order, then the bytes of those the core does not hold
 * yet. The core keeps the pieces of the last document it was sent, so a
 * save after a key typed into one note sends that note's record and names
 * the rest, instead of copying every note's text on the page's thread.
 */
export class SessionWire {
  private readonly series = randomSeries();
  private readonly numbers = new WeakMap<Uint8Array, number>();
  private next = 1;
  /** The pieces of the last document sent, as the core holds them once it has that message. */
  private held = new Set<number>();

  message(pieces: readonly Uint8Array[]): Uint8Array {
    const head: (number | [number, number])[] = [];
    const sent: Uint8Array[] = [];
    const now = new Set<number>();
    for (const piece of pieces) {
      if (piece.length < NAMED_PIECE) {
        head.push([0, piece.length]);
        sent.push(piece);
        continue;
      }
      const n = this.number(piece);
      if (this.held.has(n) || now.has(n)) head.push(n);
      else {
        head.push([n, piece.length]);
        sent.push(piece);
      }
      now.add(n);
    }
    this.held = now;
    return joined([utf8.encode(`${JSON.stringify({ series: this.series, pieces: head })}\n`), ...sent]);
  }

  /**
   * A message that only hands the core pieces to hold for the next
   * document, which then names them; null when it holds them all already.
   */
  stage(pieces: readonly Uint8Array[]): Uint8Array | null {
    const head: [number, number][] = [];
    const sent: Uint8Array[] = [];
    for (const piece of pieces) {
      if (piece.length < NAMED_PIECE) continue;
      const n = this.number(piece);
      if (this.held.has(n)) continue;
      head.push([n, piece.length]);
      sent.push(piece);
      this.held.add(n);
    }
    if (!head.length) return null;
    return joined([utf8.encode(`${JSON.stringify({ series: this.series, stage: true, pieces: head })}\n`), ...sent]);
  }

  private number(piece: Uint8Array): number {
    let n = this.numbers.get(piece);
    if (n === undefined) {
      n = this.next++;
      this.numbers.set(piece, n);
    }
    return n;
  }

  /** After a failed save: the core may hold none of them, so the next message sends every piece. */
  forget(): void {
    this.held = new Set();
  }
}

function randomSeries(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
