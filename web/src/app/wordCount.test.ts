import { afterEach, describe, expect, it } from "vitest";
import { countWords, setWordSegmenterForTests } from "./wordCount";

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

const CASES: Array<[string, string | null | undefined, number]> = [
  ["empty text", "", 0],
  ["absent text", undefined, 0],
  ["two words", "hello world", 2],
  ["one fenced block only", "```js\nconst a = 1;\nlet b = 2;\n```", 0],
  ["prose around a block", "before\n```\ncode here\n```\nafter", 2],
  ["shortest stretch each time", "a ```x``` b ```y``` c", 3],
  ["unclosed fence keeps its text", "intro\n```\nstill counted words", 4],
  ["picture as data URI", `Look ![shot](${PNG}) here`, 3],
  ["data URI with parameters, any case", "see DATA:image/svg+xml;charset=utf-8;BASE64,PHN2Zz48L3N2Zz4= end", 2],
  ["punctuation alone is no word", "— , . !", 0],
  ["Thai without spaces", "ภาษาไทยง่ายนิดเดียว", 5],
];

describe("countWords", () => {
  afterEach(() => setWordSegmenterForTests(undefined));

  it.each(CASES)("%s", (_name, text, expected) => {
    expect(countWords(text)).toBe(expected);
  });

  it("splits on Unicode whitespace when no segmenter exists", () => {
    setWordSegmenterForTests(null);
    expect(countWords("one\u00a0two\u2003three\n\tfour")).toBe(4);
    expect(countWords(`a ${PNG} b`)).toBe(2);
    expect(countWords("```\nx y z\n```")).toBe(0);
  });
});
