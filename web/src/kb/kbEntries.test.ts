import { describe, expect, it } from "vitest";
import {
  encodeUlid,
  isUlid,
  kbFileName,
  kbTypeLabel,
  KB_TYPES,
  localTimestamp,
  needsQuotes,
  newKbMeta,
  newUlid,
  parseKbEntry,
  parseTagList,
  quoteScalar,
  readScalar,
  serializeKbEntry,
  ulidFromPath,
  type KbEntryMeta,
} from "./kbEntries";

interface FrontMatterCase {
  name: string;
  text: string;
  path?: string;
  both?: Record<string, unknown>;
  core?: Record<string, unknown>;
  web?: Record<string, unknown>;
  difference?: string;
}
interface FrontMatterTable {
  defaultTitle: string;
  cases: FrontMatterCase[];
}

// The table the core's reader runs too.
const table = Object.values(
  import.meta.glob<FrontMatterTable>("../../../tests/fixtures/kb_front_matter.json", {
    eager: true,
    import: "default",
  }),
)[0];

const NOW = new Date(2024, 4, 1, 9, 30, 0);
const ID = "01HX5Z8K3M9Q2W4E6R8T0Y1V3B";

function meta(overrides: Partial<KbEntryMeta> = {}): KbEntryMeta {
  return {
    id: ID,
    schema: 2,
    title: "Plan",
    tags: ["work"],
    type: "personal",
    created: "2024-05-01T09:30:00+07:00",
    updated: "2024-05-02T10:00:00+07:00",
    source: "",
    status: "inbox",
    extra: [],
    ...overrides,
  };
}

describe("parseKbEntry on the shared front-matter table", () => {
  it("has cases", () => expect(table?.cases.length).toBeGreaterThan(0));
  for (const c of table?.cases ?? []) {
    it(c.name, () => {
      const { meta: m, body } = parseKbEntry(c.text, table.defaultTitle, NOW, c.path);
      const got: Record<string, unknown> = { ...m, body };
      const expected = { ...c.both, ...c.web };
      for (const [key, value] of Object.entries(expected)) expect(got[key], key).toEqual(value);
    });
  }
});

describe("serializeKbEntry", () => {
  it("writes the keys in their order, quoting what needs it", () => {
    const text = serializeKbEntry(
      meta({ title: "Plan: Q3", tags: [" a ", "", "b c"], source: "https://x.test/?q=1", extra: ["custom: 1", "  nested"] }),
      "\n\nBody\n",
    );
    expect(text).toBe(
      [
        "---",
        `id: ${ID}`,
        "schema: 2",
        'title: "Plan: Q3"',
        "tags: [a, b c]",
        "type: personal",
        'created: "2024-05-01T09:30:00+07:00"',
        'updated: "2024-05-02T10:00:00+07:00"',
        'source: "https://x.test/?q=1"',
        "status: inbox",
        "custom: 1",
        "  nested",
        "---",
        "Body\n",
      ].join("\n"),
    );
  });

  it("leaves out id and schema without an id, and a blank source", () => {
    const text = serializeKbEntry(meta({ id: "", schema: 1, source: "  \t" }), "");
    expect(text).not.toMatch(/^(id|schema|source):/m);
    expect(text.endsWith("status: inbox\n---\n")).toBe(true);
  });

  it("writes at least schema 2 with an id and keeps a higher one", () => {
    expect(serializeKbEntry(meta({ schema: 1 }), "")).toContain("\nschema: 2\n");
    expect(serializeKbEntry(meta({ schema: 5 }), "")).toContain("\nschema: 5\n");
  });

  it.each([
    "Plain title",
    "",
    " padded ",
    "a: b",
    "issue #4",
    'say "hi"',
    "back\\slash",
    "two\nlines",
    "- dash",
    "[not a list]",
    "'single'",
    "@mention",
    "100%",
    "ünïcödé ✓",
  ])("reads back the title %j", (title) => {
    const text = serializeKbEntry(meta({ title }), "body");
    const back = parseKbEntry(text, "Default", NOW);
    expect(back.meta).toEqual(meta({ title: title === "" ? "Default" : title }));
    expect(back.body).toBe("body");
  });

  it("keeps unknown keys and their indented lines, moved after status", () => {
    const text = [
      "---",
      "custom: 1",
      "  nested: 2",
      `id: ${ID}`,
      "title: T",
      "status: curated",
      "---",
      "body",
    ].join("\n");
    const { meta: m, body } = parseKbEntry(text, "Default", NOW);
    const written = serializeKbEntry(m, body);
    expect(written).toContain("status: curated\ncustom: 1\n  nested: 2\n---\nbody");
    expect(parseKbEntry(written, "Default", NOW).meta.extra).toEqual(["custom: 1", "  nested: 2"]);
  });
});

describe("value rules", () => {
  it.each<[string, boolean]>([
    ["plain", false],
    ["", true],
    [" lead", true],
    ["trail\t", true],
    ["a:b", true],
    ["a#b", true],
    ['a"b', true],
    ["a\\b", true],
    ["a\rb", true],
    ["it's", false],
    ["a-b", false],
    ...[..."[{>|&*!?%@`'-"].map((c): [string, boolean] => [`${c}x`, true]),
  ])("needsQuotes(%j) is %s", (value, quoted) => {
    expect(needsQuotes(value)).toBe(quoted);
    expect(quoteScalar(value)).toBe(quoted ? JSON.stringify(value) : value);
  });

  it.each<[string, string]>([
    ['  "a\\"b"  ', 'a"b'],
    ['"open', "open"],
    ['""word""', '"word"'],
    ['"a" tail', 'a" tail'],
    ["bare 'x'", "bare 'x'"],
  ])("readScalar(%j) is %j", (raw, want) => expect(readScalar(raw)).toBe(want));

  it.each<[string, string[]]>([
    ["[a, 'b', \"c\"]", ["a", "b", "c"]],
    ["[[x]]", ["[x]"]],
    ["[]", []],
    ["  ", []],
    ["['', x,]", ["x"]],
    ["one,two", ["one", "two"]],
  ])("parseTagList(%j)", (raw, want) => expect(parseTagList(raw)).toEqual(want));
});

describe("ULIDs", () => {
  it.each<[number, number[], string]>([
    [0, [], "00000000000000000000000000"],
    [1469918176385, [0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc], "01ARYZ6S4104HMASW9NF6YZZPW"],
    [2 ** 48 - 1, Array(10).fill(0xff), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"],
    [1714557600000, [0x80], "01HWSSHG80G000000000000000"],
    [2 ** 50 + 5, [], "00000000050000000000000000"], // only the low 50 bits fit
    [-5, [], "00000000000000000000000000"],
    [1.9, [], "00000000010000000000000000"],
  ])("encodeUlid(%d, %j)", (ms, bytes, want) => {
    expect(encodeUlid(ms, bytes)).toBe(want);
    expect(isUlid(want)).toBe(true);
  });

  it("makes fresh identifiers of the given time", () => {
    const a = newUlid(1714557600000);
    const b = newUlid(1714557600000);
    expect(isUlid(a)).toBe(true);
    expect(a.slice(0, 10)).toBe("01HWSSHG80");
    expect(a).not.toBe(b);
  });

  it("recognises identifiers and names", () => {
    expect(isUlid(ID)).toBe(true);
    expect(isUlid(ID.toLowerCase())).toBe(false);
    expect(isUlid(ID.slice(1))).toBe(false);
    expect(isUlid(ID.replace("H", "I"))).toBe(false);
    expect(kbFileName(ID)).toBe(`${ID}.md`);
    expect(ulidFromPath(`/kb/sub/${ID}.md`)).toBe(ID);
    expect(ulidFromPath(`C:\\kb\\${ID}.MD`)).toBe(ID);
    expect(ulidFromPath(ID)).toBe(ID);
    expect(ulidFromPath(`/kb/${ID}-2.md`)).toBe("");
    expect(ulidFromPath(`/kb/${ID}.txt`)).toBe("");
  });
});

describe("records", () => {
  it("writes local time with its offset, naming the same instant", () => {
    for (const d of [NOW, new Date(Date.UTC(2024, 0, 1, 0, 0, 0)), new Date(Date.UTC(2024, 6, 1, 23, 59, 59))]) {
      const text = localTimestamp(d);
      expect(text).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
      expect(new Date(text).getTime()).toBe(d.getTime());
    }
  });

  it("starts a new record with its defaults", () => {
    expect(newKbMeta(NOW)).toEqual({
      id: "",
      schema: 1,
      title: "",
      tags: [],
      type: "personal",
      created: localTimestamp(NOW),
      updated: localTimestamp(NOW),
      source: "",
      status: "inbox",
      extra: [],
    });
    const m = newKbMeta(NOW, { id: ID, title: "T", tags: ["x"], type: "work", source: "s", status: "curated" });
    expect(m).toMatchObject({ id: ID, schema: 2, title: "T", tags: ["x"], type: "work", source: "s", status: "curated" });
  });

  it("labels the types", () => {
    expect(KB_TYPES.map(kbTypeLabel)).toEqual(["Personal", "Work", "Work (shared)"]);
    expect(kbTypeLabel("case")).toBe("case");
  });
});
