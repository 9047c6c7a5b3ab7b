import { describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64 } from "./base64";

// Every byte value in every position of a base64 group, lengths around the
// group size and the encoder's chunk, and a picture-sized buffer.
function pattern(length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (i * 7 + (i >> 8)) & 255;
  return out;
}

describe("base64", () => {
  it.each([0, 1, 2, 3, 4, 5, 767, 768, 0x8000 - 1, 0x8000, 0x8000 + 1, 3 * 1024 * 1024 + 2])(
    "encodes and decodes %i bytes exactly as the standard codec does",
    (length) => {
      const bytes = pattern(length);
      const text = bytesToBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(Buffer.from(base64ToBytes(text)).equals(Buffer.from(bytes))).toBe(true);
    },
  );

  it("decodes text without its padding, and refuses characters outside the alphabet", () => {
    expect(Array.from(base64ToBytes("/w"))).toEqual([255]);
    expect(() => base64ToBytes("ab$d")).toThrow();
  });
});
