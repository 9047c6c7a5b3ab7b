import { describe, expect, it } from "vitest";
import { backupDateLabel, backupTag, formatBackupSize } from "./backupLabels";

describe("backup sizes", () => {
  it.each([
    [0, "1 KB"],
    [1, "1 KB"],
    [1023, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1572864, "1.5 MB"],
    [10 * 1048576 + 52429, "10.1 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatBackupSize(bytes)).toBe(text);
  });
});

describe("backup names", () => {
  it.each([
    ["velmor-backup-20250102-090507.velmor", "2025-01-02 09:05", "password"],
    ["velmor-backup-20250102-090507.zip", "2025-01-02 09:05", null],
    ["velmor-autobackup-20241231-235959.json", "2024-12-31 23:59", "older kind"],
    // Only the first stamp counts; digits that do not make one leave the name whole.
    ["copy-20240101-000000-of-20250101-111111.zip", "2024-01-01 00:00", null],
    ["velmor-backup-2025012-090507.zip", "velmor-backup-2025012-090507.zip", null],
    ["velmor-kb-backup-20250102-0905.zip", "velmor-kb-backup-20250102-0905.zip", null],
    ["notes.VELMOR", "notes.VELMOR", null],
  ])("%s shows as %s", (name, label, tag) => {
    expect(backupDateLabel(name)).toBe(label);
    expect(backupTag(name)).toBe(tag);
  });
});
