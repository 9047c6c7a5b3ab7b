import { describe, expect, it } from "vitest";
import { crc16, NOT_PROMPTPAY, NOTHING_TO_ENCODE, parseAmount, parsePromptPayTarget, promptPayPayload, qrAlt, qrPayload, qrSlug, tlv } from "./qrContent";

describe("PromptPay ids", () => {
  it.each([
    ["089-999-9999", { kind: "mobile", digits: "0899999999" }],
    ["+66 89 999 9999", { kind: "mobile", digits: "0899999999" }],
    ["899999999", { kind: "mobile", digits: "0899999999" }],
    ["1234567890123", { kind: "national-id", digits: "1234567890123" }],
    ["1-2345-67890-12-3", { kind: "national-id", digits: "1234567890123" }],
    ["123456789012345", { kind: "e-wallet", digits: "123456789012345" }],
    ["1234567890", null], // ten digits not beginning with 0
    ["77899999999", null], // eleven digits not beginning with 66
    ["08999999", null],
    ["", null],
    ["phone", null],
  ])("%j parses as %j", (typed, target) => expect(parsePromptPayTarget(typed)).toEqual(target));
});

describe("PromptPay payloads", () => {
  it("gives both worked payloads, CRC included", () => {
    expect(promptPayPayload("089-999-9999")).toBe("00020101021129370016A000000677010111011300668999999995802TH53037646304FE29");
    expect(promptPayPayload("089-999-9999", 1250)).toBe(
      "00020101021229370016A000000677010111011300668999999995802TH530376454071250.0063047FC1",
    );
  });

  it("carries a national ID and an e-wallet in their own fields", () => {
    const id = promptPayPayload("1234567890123");
    expect(id).toContain("29370016A000000677010111" + "0213" + "1234567890123");
    const wallet = promptPayPayload("123456789012345");
    expect(wallet).toContain("29390016A000000677010111" + "0315" + "123456789012345");
    // Every payload ends in the CRC of all before it.
    for (const p of [id, wallet]) expect(p.slice(-4)).toBe(crc16(p.slice(0, -4)));
  });

  it.each([
    [0, false],
    [-0, false],
    [undefined, false],
    [0.01, true],
  ])("an amount of %s makes a dynamic code: %s", (amount, dynamic) => {
    const p = promptPayPayload("0899999999", amount);
    expect(p.startsWith(dynamic ? "000201010212" : "000201010211")).toBe(true);
    expect(p.includes("5802TH5303764" + "54")).toBe(dynamic);
  });

  it.each([
    ["not an id", "12", undefined, NOT_PROMPTPAY],
    ["a negative amount", "0899999999", -5, "Amount must be a positive number"],
    ["an amount that is no number", "0899999999", Number.NaN, "Amount must be a positive number"],
    ["an infinite amount", "0899999999", Infinity, "Amount must be a positive number"],
    ["an amount over the maximum", "0899999999", 10_000_000_000, "Amount is above the PromptPay maximum (9999999999.99)"],
  ])("refuses %s", (_what, target, amount, message) => {
    expect(() => promptPayPayload(target, amount)).toThrow(message);
  });

  it("takes the largest amount", () => {
    expect(promptPayPayload("0899999999", 9_999_999_999.99)).toContain("54139999999999.99");
  });

  it("refuses a field longer than 99 characters, naming it", () => {
    expect(tlv("62", "x".repeat(99))).toBe("6299" + "x".repeat(99));
    expect(() => tlv("62", "x".repeat(100))).toThrow("Field 62 is too long for EMVCo TLV (100 > 99)");
  });

  it("computes CRC-16/CCITT-FALSE", () => {
    expect(crc16("123456789")).toBe("29B1"); // the algorithm's check value
    expect(crc16("")).toBe("FFFF");
  });
});

describe("amounts as typed", () => {
  it.each([
    ["1,250", 1250],
    [" 1250.004 ", 1250],
    ["12.345", 12.35],
    ["0", undefined],
    ["-5", undefined],
    ["", undefined],
    ["   ", undefined],
    ["abc", undefined],
    ["1e400", undefined],
  ])("%j reads as %s", (typed, amount) => expect(parseAmount(typed)).toBe(amount));

  it("1,250 gives the field 54071250.00", () => {
    expect(promptPayPayload("0899999999", parseAmount("1,250"))).toContain("54071250.00");
  });
});

describe("text payloads", () => {
  it("trims, and refuses nothing", () => {
    expect(qrPayload({ kind: "text", text: "  Hello, World!\n" })).toBe("Hello, World!");
    expect(() => qrPayload({ kind: "text", text: " \n\t" })).toThrow(NOTHING_TO_ENCODE);
  });
});

describe("alt texts", () => {
  const long = "a".repeat(200);
  it.each([
    [{ kind: "text", text: "  Hello,\n  World!  " }, "QR: Hello, World!"],
    [{ kind: "text", text: "x".repeat(80) }, `QR: ${"x".repeat(80)}`],
    [{ kind: "text", text: long }, `QR: ${"a".repeat(79)}…`],
    [{ kind: "promptpay", target: "089-999-9999" }, "PromptPay mobile number 0899999999"],
    [{ kind: "promptpay", target: "089-999-9999", amount: 1250 }, "PromptPay mobile number 0899999999, 1,250.00 baht"],
    [{ kind: "promptpay", target: "1234567890123", amount: 0.5 }, "PromptPay 13-digit ID 1234567890123, 0.50 baht"],
    [{ kind: "promptpay", target: "123456789012345", amount: 0 }, "PromptPay e-Wallet ID 123456789012345"],
    [{ kind: "promptpay", target: "12-34" }, "PromptPay 12-34"],
  ] as const)("%j gives %j", (content, alt) => expect(qrAlt(content)).toBe(alt));
});

describe("file stems", () => {
  it.each([
    ["Hello, World!", "qr-hello-world"],
    ["https://example.com/a?b=c", "qr-example-com-a-b-c"],
    ["HTTPS://Example.com", "qr-example-com"],
    ["mailto:someone@example.com", "qr-mailto-someone-example-com"],
    ["!!!", "qr"],
    ["", "qr"],
    ["ทดสอบ", "qr"],
    // Cut at 32, and a "-" the cut leaves at the end goes.
    ["abcdefghijklmnopqrstuvwxyz12345 6789", "qr-abcdefghijklmnopqrstuvwxyz12345"],
    ["a".repeat(40), `qr-${"a".repeat(32)}`],
  ])("%j gives %j", (text, slug) => expect(qrSlug({ kind: "text", text })).toBe(slug));

  it.each([
    ["+66 89 999 9999", "qr-promptpay-0899999999"],
    ["nonsense", "qr-promptpay"],
  ])("PromptPay %j gives %j", (target, slug) => expect(qrSlug({ kind: "promptpay", target })).toBe(slug));
});
