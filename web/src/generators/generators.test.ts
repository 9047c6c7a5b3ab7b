import { beforeEach, describe, expect, it } from "vitest";
import { beautifyKind, beautifyStatus, beautifyText, compactJsonLines, parseJsonLines } from "./beautify";
import {
  DEFAULT_TOKEN_PREFS,
  NO_SET_MESSAGE,
  generateToken,
  loadTokenPrefs,
  randomInt,
  saveTokenPrefs,
  strengthLabel,
  tokenEntropyBits,
  type RandomSource,
  type TokenPrefs,
} from "./tokens";

/** A source that hands out the given 32-bit values in turn and records how many were drawn. */
function scripted(values: number[]): RandomSource & { drawn: number } {
  const source = ((into: Uint32Array) => {
    for (let i = 0; i < into.length; i++) into[i] = values[source.drawn++ % values.length];
  }) as RandomSource & { drawn: number };
  source.drawn = 0;
  return source;
}

const prefs = (over: Partial<TokenPrefs>): TokenPrefs => ({ ...DEFAULT_TOKEN_PREFS, ...over });

describe("randomInt", () => {
  it("throws away draws at or above the largest multiple of the bound", () => {
    // For 3 the limit is floor(2^32 / 3) * 3 = 4294967295: that value itself is rejected.
    const source = scripted([4294967295, 4294967294, 7]);
    expect(randomInt(3, source)).toBe(4294967294 % 3);
    expect(source.drawn).toBe(2);
  });

  it("gives 0 for a bound of 1 without drawing", () => {
    const source = scripted([5]);
    expect(randomInt(1, source)).toBe(0);
    expect(source.drawn).toBe(0);
  });

  it.each([0, -1, 2.5, Number.NaN])("refuses the bound %s", (bound) => {
    expect(() => randomInt(bound)).toThrow("randomInt: maxExclusive must be a positive integer");
  });
});

describe("generateToken", () => {
  it("puts one character of each set into a 4-character password", () => {
    for (let round = 0; round < 50; round++) {
      const token = generateToken(prefs({ length: 4 }));
      expect(token).toHaveLength(4);
      expect(token).toMatch(/[a-z]/);
      expect(token).toMatch(/[A-Z]/);
      expect(token).toMatch(/[0-9]/);
      expect(token).toMatch(/[!@#$%^&*()\-_=+[\]{};:,.?/]/);
    }
  });

  it.each([
    [300, 256],
    [Number.NaN, 32],
    [2, 4],
    [9.9, 9],
  ])("uses length %s as %s", (length, used) => {
    expect(generateToken(prefs({ kind: "hex", length }))).toHaveLength(used);
  });

  it("keeps to each kind's alphabet", () => {
    expect(generateToken(prefs({ kind: "hex", length: 64 }))).toMatch(/^[0-9a-f]{64}$/);
    expect(generateToken(prefs({ kind: "base64url", length: 64 }))).toMatch(/^[A-Za-z0-9_-]{64}$/);
    expect(generateToken(prefs({ kind: "password", length: 64, upper: false, lower: false, symbols: false, excludeAmbiguous: true }))).toMatch(/^[2-9]{64}$/);
  });

  it("writes a version 4 UUID from its own random bytes", () => {
    const token = generateToken(prefs({ kind: "uuid" }), scripted([0xffffffff]));
    expect(token).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
  });

  it("fails a password with no set chosen", () => {
    expect(() => generateToken(prefs({ lower: false, upper: false, digits: false, symbols: false }))).toThrow(NO_SET_MESSAGE);
  });
});

describe("entropy and strength", () => {
  it.each([
    [prefs({ kind: "uuid" }), 122, "strong"],
    [prefs({ length: 32 }), 32 * Math.log2(86), "excellent"],
    [prefs({ kind: "hex", length: 16 }), 64, "fair"],
    [prefs({ kind: "base64url", length: 8 }), 48, "weak"],
    [prefs({ length: 10, lower: false, upper: false, symbols: false, excludeAmbiguous: true }), 30, "weak"],
    [prefs({ lower: false, upper: false, digits: false, symbols: false }), 0, "weak"],
  ] as const)("%o gives %s bits", (p, bits, label) => {
    expect(tokenEntropyBits(p)).toBeCloseTo(bits, 6);
    expect(strengthLabel(tokenEntropyBits(p))).toBe(label);
  });

  it("puts 32 characters of all sets at 206 bits", () => {
    expect(Math.round(tokenEntropyBits(DEFAULT_TOKEN_PREFS))).toBe(206);
  });
});

describe("token preferences", () => {
  beforeEach(() => localStorage.clear());

  it("merges what is stored over the defaults and ignores garbage", () => {
    localStorage.setItem("velmor.tokenGen", JSON.stringify({ kind: "hex", length: 300, symbols: "yes" }));
    expect(loadTokenPrefs()).toEqual({ ...DEFAULT_TOKEN_PREFS, kind: "hex", length: 300 });
    localStorage.setItem("velmor.tokenGen", "{not json");
    expect(loadTokenPrefs()).toEqual(DEFAULT_TOKEN_PREFS);
  });

  it("keeps a cleared length as no number, which generates 32", () => {
    saveTokenPrefs(prefs({ length: Number.NaN }));
    expect(generateToken(loadTokenPrefs())).toHaveLength(32);
  });
});

describe("beautifyKind", () => {
  it.each([
    ["a.jsonl", null, "jsonl"],
    ["a.ndjson", "Plain Text", "jsonl"],
    ["a.jsonl", "JSON", "jsonl"],
    ["a.jsonl", "YAML", null],
    ["a.txt", "JSON", "json"],
    ["a.txt", "xml", "xml"],
    ["a.txt", null, null],
    ["a.jsonc", null, "json"],
    ["a.json", "Python", "json"],
    ["pic.svg", null, "xml"],
    ["Feed.RSS", null, "xml"],
    [null, null, null],
  ] as const)("%s with language %s is %s", (path, language, kind) => {
    expect(beautifyKind(path, language)).toBe(kind);
  });
});

describe("beautify and compact keep every value as written", () => {
  const tricky = '{"big":12345678901234567890,"f":"1.0","n":1.0,"e":1e400,"k":1,"k":2,"s":"a\\"b\\\\","u":"\\u00e9","o":{},"a":[ ]}';

  it("indents JSON without touching numbers, duplicates or escapes", async () => {
    expect(await beautifyText(tricky, "json")).toBe(
      [
        "{",
        '  "big": 12345678901234567890,',
        '  "f": "1.0",',
        '  "n": 1.0,',
        '  "e": 1e400,',
        '  "k": 1,',
        '  "k": 2,',
        '  "s": "a\\"b\\\\",',
        '  "u": "\\u00e9",',
        '  "o": {},',
        '  "a": []',
        "}",
        "",
      ].join("\n"),
    );
  });

  it("lays out nesting as two-space levels", async () => {
    expect(await beautifyText('[1,{"a":[true,null]}]', "json")).toBe('[\n  1,\n  {\n    "a": [\n      true,\n      null\n    ]\n  }\n]\n');
  });

  it("gives a compact JSON Lines file its exact bytes back after beautify", async () => {
    const compact = `${tricky.replace("[ ]", "[]")}\n[1,2]\n"x"\n`;
    const pretty = await beautifyText(compact, "jsonl");
    expect(pretty.split("\n\n")).toHaveLength(3);
    expect(compactJsonLines(pretty)).toBe(compact);
  });

  it("reads a record spread over lines as one block", () => {
    expect(parseJsonLines('{\n "a": 1\n}\n\n{"b":2}\r\n{"c":3}')).toEqual(['{\n "a": 1\n}', '{"b":2}', '{"c":3}']);
  });

  it("names the broken line of a JSON Lines file", async () => {
    const text = '{"a":1}\n{"a":2}\n{"a":3}\n{"a":4}\n{"a":5,}\n{"a":6}\n';
    await expect(beautifyText(text, "jsonl")).rejects.toThrow(/^line 5: /);
    expect(() => compactJsonLines(text)).toThrow(/^line 5: /);
  });

  it.each(['{a: 1}', '{"a": 1, // note\n}', "[1,]", '{"a":1} x'])("refuses %j with the parser's message", async (text) => {
    await expect(beautifyText(text, "json")).rejects.toThrow(SyntaxError);
  });

  it("pretty-prints XML with short elements on one line", async () => {
    expect(await beautifyText('<a><b>text</b><c x="1"/></a>', "xml")).toBe('<a>\n  <b>text</b>\n  <c x="1"/>\n</a>');
  });

  it("reports failures with the kind's label", () => {
    expect(beautifyStatus("jsonl", { ok: false, message: "line 5: bad" })).toBe("JSON Lines format failed: line 5: bad");
    expect(beautifyStatus(null, { ok: true })).toBe("Beautify works on JSON, JSON Lines and XML files.");
    expect(beautifyStatus("xml", { ok: true })).toBe("Formatted as XML");
  });
});
