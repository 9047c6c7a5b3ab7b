import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { bytesToBase64 } from "../platform/base64";
import { embeddedImageBytes, ocrProvider, ocrRead, ocrSourceFor, resetOcrProviderForTests } from "./ocrClient";

let ipc: FakeIpc | null = null;
afterEach(() => {
  ipc?.remove();
  ipc = null;
  resetOcrProviderForTests();
});

const uri = (bytes: number[] | Uint8Array, type = "png") => `data:image/${type};base64,${bytesToBase64(new Uint8Array(bytes))}`;
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

describe("ocrSourceFor", () => {
  it.each([
    ["data:image/png;base64,iVBO", "/v/n.md", { kind: "embedded", dataUri: "data:image/png;base64,iVBO" }],
    ["DATA:IMAGE/JPEG;BASE64,/9j/", null, { kind: "embedded", dataUri: "DATA:IMAGE/JPEG;BASE64,/9j/" }],
    ["data:image/bmp;base64,Qk0=", null, { kind: "embedded", dataUri: "data:image/bmp;base64,Qk0=" }],
    ["data:image/svg+xml;base64,PHN2Zz4=", "/v/n.md", null],
    ["data:image/png,%89PNG", "/v/n.md", null],
    ["https://x.test/a.png", "/v/n.md", null],
    ["velmor-file://localhost/a.png", "/v/n.md", null],
    ["img/a.png", "/v/notes/n.md", { kind: "file", path: "/v/notes/img/a.png" }],
    ["../a.png", "/v/notes/n.md", { kind: "file", path: "/v/a.png" }],
    // One letter before ":" is no scheme: it is a name like any other.
    ["a:b.png", "/v/n.md", { kind: "file", path: "/v/a:b.png" }],
    ["img/a.png", null, null],
    ["/etc/a.png", "/v/n.md", null],
    ["../../a.png", "/v/notes/n.md", null],
  ])("%s in %s", (src, doc, want) => expect(ocrSourceFor(src, doc)).toEqual(want));
});

describe("embeddedImageBytes", () => {
  it("reads base64 broken over lines and written with percent escapes", () => {
    const b64 = bytesToBase64(new Uint8Array([...PNG, 1, 2, 3, 4, 5, 6]));
    const wrapped = `data:image/png;base64,${b64.slice(0, 8)}\r\n  ${b64.slice(8, 12)}%0A${b64.slice(12).replace(/=/g, "%3D")}`;
    expect(Array.from(embeddedImageBytes(wrapped))).toEqual([...PNG, 1, 2, 3, 4, 5, 6]);
  });

  it.each([
    ["data:image/png;base64,@@@@", "This embedded picture is damaged"],
    ["data:image/png;base64,%E0%A4%A", "This embedded picture is damaged"],
    ["data:image/png;base64", "This embedded picture is damaged"],
    [uri([0x47, 0x49, 0x46, 0x39, 0x61, 0, 0, 0], "gif"), "This picture's format can't be read"],
    [uri([0x3c, 0x73, 0x76, 0x67, 0x3e], "bmp"), "This picture's format can't be read"],
  ])("refuses %s", (dataUri, message) => expect(() => embeddedImageBytes(dataUri)).toThrow(message));

  it("lets BM alone through to the engine, and weighs the size at the byte", { timeout: 120_000 }, () => {
    expect(Array.from(embeddedImageBytes(uri([0x42, 0x4d], "bmp")))).toEqual([0x42, 0x4d]);
    // A PNG signature, then zeros: nine bytes, whole groups of "AAAA" (three
    // zero bytes each), then one or two zero bytes with their padding.
    const head = bytesToBase64(new Uint8Array([...PNG, 0]));
    const groups = "AAAA".repeat((25 * 1024 * 1024 - 9 - 1) / 3);
    expect(embeddedImageBytes(`data:image/png;base64,${head}${groups}AA==`).length).toBe(25 * 1024 * 1024);
    expect(() => embeddedImageBytes(`data:image/png;base64,${head}${groups}AAA=`)).toThrow("This picture is too large to read (over 25 MB)");
  });
});

describe("ocrRead", () => {
  it("sends a file by its path and an embedded picture as its bytes", async () => {
    ipc = installFakeIpc({ ocr_image: () => "from file", ocr_image_data: () => "from bytes" });
    expect(await ocrRead({ kind: "file", path: "/v/a.png" })).toBe("from file");
    expect(await ocrRead({ kind: "embedded", dataUri: uri([...PNG, 9]) })).toBe("from bytes");
    expect(ipc.calls[0]).toEqual(["ocr_image", { path: "/v/a.png" }]);
    expect(Array.from(ipc.calls[1][1] as unknown as Uint8Array)).toEqual([...PNG, 9]);
  });

  it("refuses a damaged picture before calling the core, and passes the core's message on", async () => {
    ipc = installFakeIpc({
      ocr_image: () => {
        throw "Image not found: /v/gone.png";
      },
    });
    await expect(ocrRead({ kind: "embedded", dataUri: "data:image/png;base64,@" })).rejects.toThrow("This embedded picture is damaged");
    await expect(ocrRead({ kind: "file", path: "/v/gone.png" })).rejects.toBe("Image not found: /v/gone.png");
    expect(ipc.callsTo("ocr_image_data")).toEqual([]);
  });
});

describe("ocrProvider", () => {
  it("asks once and keeps the answer, a failure as null, for the life of the page", async () => {
    let answer: () => string = () => {
      throw "Text recognition needs Tesseract's English language data, which is not installed";
    };
    ipc = installFakeIpc({ ocr_provider: () => answer() });
    expect(await ocrProvider()).toBeNull();
    answer = () => "tesseract";
    expect(await ocrProvider()).toBeNull();
    expect(ipc.callsTo("ocr_provider")).toHaveLength(1);

    resetOcrProviderForTests();
    expect(await ocrProvider()).toBe("tesseract");
  });

  it("answers null outside the desktop shell", async () => {
    expect(await ocrProvider()).toBeNull();
  });
});
