import { describe, expect, it } from "vitest";
import { formatBackupSize } from "./formatBackupSize";

describe("backup sizes", () => {
  it.each([
    [0, "1 KB"],
    [1, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1572864, "1.5 MB"],
    [10 * 1048576 + 52429, "10.1 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatBackupSize(bytes)).toBe(text);
  });
});
