import { describe, expect, it, vi } from "vitest";
import { CAPTURE_PICTURE_MAX_BYTES, isPicturePath, pictureExt, readPictureFile } from "../pictures/pictureFiles";

describe("picture paths", () => {
  it.each([
    ["/a/b.PNG", true, "png"],
    ["/a/b.jpeg", true, "jpg"],
    ["/a/b.HeIf", true, "heif"],
    ["/a/b.svg", false, "svg"],
    ["/a/.png", false, "png"],
    ["/a.png/readme", false, "png"],
  ])("%s", (path, picture, ext) => {
    expect(isPicturePath(path)).toBe(picture);
    expect(pictureExt(path)).toBe(ext);
  });
});

describe("reading a picture file", () => {
  it("looks at the size first and never reads a file above the limit", async () => {
    const fetchBytes = vi.fn(async () => new Uint8Array(1));
    expect(await readPictureFile("/big.png", { stat: async () => ({ size: CAPTURE_PICTURE_MAX_BYTES + 1 }), fetchBytes })).toBeNull();
    expect(fetchBytes).not.toHaveBeenCalled();
    expect(await readPictureFile("/ok.png", { stat: async () => ({ size: CAPTURE_PICTURE_MAX_BYTES }), fetchBytes })).toEqual(new Uint8Array(1));
  });

  it("a missing file, a failed look and a failed fetch count as unreadable", async () => {
    const bytes = async () => new Uint8Array(1);
    expect(await readPictureFile("/gone.png", { stat: async () => null, fetchBytes: bytes })).toBeNull();
    expect(await readPictureFile("/x.png", { stat: () => Promise.reject(new Error("denied")), fetchBytes: bytes })).toBeNull();
    expect(await readPictureFile("/x.png", { stat: async () => ({ size: 1 }), fetchBytes: () => Promise.reject(new Error("404")) })).toBeNull();
  });
});
