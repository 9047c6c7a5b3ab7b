import { describe, expect, it } from "vitest";
import { effectiveQrWidth, QR_SIZES } from "./qrRender";

describe("effective width", () => {
  it("keeps the preset while 6 px a module fit in it", async () => {
    // "Hello, World!" at M is 21 modules: (21 + 8) x 6 = 174.
    expect(await effectiveQrWidth("Hello, World!", { size: "medium", ecc: "M" })).toBe(QR_SIZES.medium);
    expect(await effectiveQrWidth("Hello, World!", { size: "small", ecc: "M" })).toBe(174);
    expect(await effectiveQrWidth("Hello, World!", { size: "large", ecc: "H" })).toBe(QR_SIZES.large);
  });

  it("grows for a long text at a small size", async () => {
    const long = "x".repeat(500);
    const small = await effectiveQrWidth(long, { size: "small", ecc: "M" });
    expect(small).toBeGreaterThan(160);
    expect(small % 6).toBe(0);
    // A higher level needs more modules for the same text.
    expect(await effectiveQrWidth(long, { size: "small", ecc: "H" })).toBeGreaterThan(small);
  });

  it("falls back to the preset when the library cannot encode the text", async () => {
    expect(await effectiveQrWidth("x".repeat(8000), { size: "large", ecc: "H" })).toBe(360);
    expect(await effectiveQrWidth("", { size: "small", ecc: "L" })).toBe(160);
  });
});
