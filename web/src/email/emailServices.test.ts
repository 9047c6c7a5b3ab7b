import { describe, expect, it } from "vitest";
import { downloadBody } from "./emailServices";

describe("the request that saves an attachment's bytes", () => {
  it.each([
    ["a plain path", "/home/a/data.bin", Uint8Array.of(0, 1, 255, 0)],
    ["a path in other scripts", "/home/ä/ไฟล์ 1.pdf", Uint8Array.of(37, 80, 68, 70)],
    ["an empty file", "/tmp/empty", new Uint8Array(0)],
  ])("%s: the path, one NUL, then every byte as it is", (_what, path, bytes) => {
    const body = downloadBody(path, bytes);
    const nul = body.indexOf(0);
    expect(new TextDecoder().decode(body.subarray(0, nul))).toBe(path);
    expect([...body.subarray(nul + 1)]).toEqual([...bytes]);
  });

  it.each([
    ["with a NUL, which would end it early", "/home/a/safe.txt\0/etc/evil"],
    ["that is empty", ""],
  ])("refuses a path %s", (_what, path) => {
    expect(() => downloadBody(path, Uint8Array.of(1))).toThrow("Cannot save to");
  });
});
