import { describe, expect, it } from "vitest";
import type { SessionDocument } from "./session";
import { parseSession } from "./session";
import { sessionPiecesCore } from "../platform/testing/fakeIpc";
import { LONG_TEXT, SessionEncoder, SessionWire } from "./sessionBytes";
import type { Tab } from "./tab";

/** The bytes as written, beside those of the whole document turned into JSON at once, as hex (a failure shows where they part). */
const compare = (bytes: Uint8Array, doc: SessionDocument) => [Buffer.from(bytes).toString("hex"), Buffer.from(new TextEncoder().encode(JSON.stringify(doc))).toString("hex")];

/** A text long enough to keep bytes of its own, ending in `tail`. */
const long = (tail: string) => "a line of the note, ünïcödé and วันนี้\n".repeat(Math.ceil(LONG_TEXT / 30)) + tail;

const tab = (id: string, content: string, extra: Partial<Tab> = {}): Tab => ({
  id,
  name: `${id}.md`,
  path: `/notes/${id}.md`,
  content,
  savedContent: content,
  diskMtime: 1,
  diskSize: content.length,
  ...extra,
});

const start: SessionDocument = {
  version: 2,
  tabs: [tab("a", long("A")), tab("b", "short note"), tab("c", long("C"), { pinned: true })],
  activeTabId: "a",
  vaults: [{ id: "v", name: "notes", path: "/notes", colorHue: 10, addedAt: 0 }],
  activeVaultId: "v",
  recentFiles: ["/notes/a.md"],
  untitledCounter: 3,
};

type Edit = [name: string, change: (doc: SessionDocument) => SessionDocument];

const withTabs = (doc: SessionDocument, tabs: Tab[]): SessionDocument => ({ ...doc, tabs });
const typed = (doc: SessionDocument, id: string, text: string) => withTabs(doc, doc.tabs.map((t) => (t.id === id ? { ...t, content: t.content + text } : t)));

// Applied in turn to one encoder, so every write after the first reuses what the ones before kept.
const EDITS: Edit[] = [
  ["nothing changed", (d) => d],
  ["a key typed in the long note", (d) => typed(d, "a", "x")],
  ["another key in it", (d) => typed(d, "a", "y")],
  ["a key in the short note", (d) => typed(d, "b", "!")],
  ["the long note saved: its text twice", (d) => withTabs(d, d.tabs.map((t) => (t.id === "a" ? { ...t, savedContent: t.content } : t)))],
  ["a tab added", (d) => withTabs(d, [...d.tabs, tab("d", long("D"))])],
  ["a tab closed", (d) => withTabs(d, d.tabs.filter((t) => t.id !== "c"))],
  ["tabs moved", (d) => withTabs(d, [...d.tabs].reverse())],
  ["a closed tab's id back with other text", (d) => withTabs(d, [...d.tabs, tab("c", long("other"))])],
  ["non-ASCII, emoji, a lone surrogate, quotes and controls typed", (d) => typed(d, "a", 'é 🙂 \ud800 "q" \\ \u0001\n\t')],
  ["a field added and one left undefined", (d) => withTabs(d, d.tabs.map((t) => (t.id === "b" ? { ...t, pinned: true, language: undefined } : t)))],
  ["the active tab, vaults and counter changed", (d) => ({ ...d, activeTabId: "d", vaults: [], activeVaultId: null, untitledCounter: 9 })],
  ["a text shrunk below the long length", (d) => withTabs(d, d.tabs.map((t) => (t.id === "a" ? { ...t, content: "now short" } : t)))],
  ["every tab closed", (d) => withTabs(d, [])],
];

describe("the session's bytes, written tab by tab", () => {
  it("are those of the whole document turned into JSON, after each edit of a session", () => {
    const encoder = new SessionEncoder();
    let doc = start;
    for (const [name, change] of [["the first write", (d) => d] as Edit, ...EDITS]) {
      doc = change(doc);
      const [written, expected] = compare(encoder.encode(doc), doc);
      expect(written === expected, name).toBe(true);
    }
  });

  it("give back the same tabs when read at the next start", () => {
    const encoder = new SessionEncoder();
    const doc = typed(start, "a", "🙂 é");
    encoder.encode(start);
    expect(parseSession(new TextDecoder().decode(encoder.encode(doc)))).toEqual(parseSession(JSON.stringify(doc)));
  });
});

describe("the session sent as pieces", () => {
  const utf8 = (text: string) => new TextEncoder().encode(text).length;

  it("makes, on the core's side, the whole document's JSON after each edit, and sends what changed", () => {
    const encoder = new SessionEncoder();
    const wire = new SessionWire();
    const core = sessionPiecesCore();
    let doc = start;
    for (const [name, change] of [["the first write", (d) => d] as Edit, ...EDITS]) {
      const before = doc;
      doc = change(doc);
      const message = wire.message(encoder.pieces(doc));
      core.answer(message);
      expect(core.documents.at(-1) === JSON.stringify(doc), name).toBe(true);
      if (name === "a key typed in the long note") {
        // That note's new text goes; its saved text and the other note's long texts are named.
        const changed = utf8(JSON.stringify(doc.tabs[0].content));
        expect(message.length, name).toBeGreaterThan(changed);
        expect(message.length, name).toBeLessThan(changed + 2048);
        expect(utf8(JSON.stringify(before)), name).toBeGreaterThan(3 * changed);
      }
    }
  });

  it("sends every piece again once told the core may hold none", () => {
    const encoder = new SessionEncoder();
    const wire = new SessionWire();
    const doc = typed(start, "b", "!");
    const whole = utf8(JSON.stringify(doc));
    wire.message(encoder.pieces(start));
    expect(wire.message(encoder.pieces(doc)).length).toBeLessThan(whole / 2);
    wire.forget();
    // A core holding nothing (started anew) makes the document from it alone.
    const core = sessionPiecesCore();
    core.answer(wire.message(encoder.pieces(doc)));
    expect(core.documents).toEqual([JSON.stringify(doc)]);
  });

  it("pieces handed over ahead, tab by tab, are named by the next document", () => {
    const encoder = new SessionEncoder();
    const wire = new SessionWire();
    const core = sessionPiecesCore();
    for (const t of start.tabs) {
      const stage = wire.stage(encoder.warm(t));
      if (stage) core.answer(stage);
    }
    // Everything is held already.
    expect(wire.stage(encoder.warm(start.tabs[0]))).toBeNull();
    const doc = typed(start, "b", "!");
    const message = wire.message(encoder.pieces(doc));
    expect(message.length).toBeLessThan(2048);
    core.answer(message);
    expect(core.documents).toEqual([JSON.stringify(doc)]);
  });

  it("a core that lost its pieces refuses a message naming them", () => {
    const encoder = new SessionEncoder();
    const wire = new SessionWire();
    const core = sessionPiecesCore();
    core.answer(wire.message(encoder.pieces(start)));
    const fresh = sessionPiecesCore();
    expect(() => fresh.answer(wire.message(encoder.pieces(typed(start, "b", "!"))))).toThrow(/not known/);
    expect(fresh.documents).toEqual([]);
  });
});
