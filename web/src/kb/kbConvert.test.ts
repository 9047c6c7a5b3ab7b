import { afterEach, describe, expect, it } from "vitest";
import type { KbItem } from "../platform/commands";
import { convertKbEntries, createdMs, deriveKbId, kbRelativePath, rewriteKbLinks, stampKbId, type KbConvertIo } from "./kbConvert";
import { encodeUlid } from "./kbEntries";

const ROOT = "/home/u/kb";
const ID = "01HXAAAAAAAAAAAAAAAAAAAAAA";

function item(path: string, over: Partial<KbItem> = {}): KbItem {
  const filename = path.slice(path.lastIndexOf("/") + 1);
  return { path, filename, title: filename.replace(/\.md$/i, ""), tags: [], type: "", status: "", createdMs: 0, updatedMs: 0, id: "", needsConversion: true, ...over };
}

/** A folder in memory; `failRemove` names paths whose removal fails once. */
function memoryIo(files: Record<string, string>, failRemove = new Set<string>()) {
  const trash: string[] = [];
  const io: KbConvertIo = {
    list: async () =>
      Object.keys(files)
        .sort()
        .map((p) => item(p, { needsConversion: !/^id:/m.test(files[p]), conflictOf: p.includes("(conflict ") ? "x" : undefined })),
    read: async (p) => {
      if (!(p in files)) throw new Error(`not found: ${p}`);
      return files[p];
    },
    write: async (p, t) => void (files[p] = t),
    exists: async (p) => p in files,
    remove: async (p) => {
      if (failRemove.delete(p)) throw new Error("Permission denied");
      trash.push(p);
      delete files[p];
    },
  };
  return { io, files, trash };
}

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

describe("created times and ids", () => {
  it.each([
    ["2024-05-01T09:30:00+07:00", Date.UTC(2024, 4, 1, 2, 30)],
    ["2024-05-01T09:30:00Z", Date.UTC(2024, 4, 1, 9, 30)],
    ["2024-05-01T09:30:00-0130", Date.UTC(2024, 4, 1, 11, 0)],
    ["2024-05-01T09:30", Date.UTC(2024, 4, 1, 9, 30)],
    ["2024-05-01", Date.UTC(2024, 4, 1)],
    ["2024-05-01T09:30:00.250Z", Date.UTC(2024, 4, 1, 9, 30, 0, 250)],
    ["2024-02-30", 0],
    ["yesterday", 0],
    ["", 0],
  ])("%s", (text, ms) => {
    expect(createdMs(text)).toBe(ms);
  });

  it("gives one id in every time zone for a date-time without an offset", async () => {
    const text = '---\ncreated: "2024-05-01T09:30:00"\n---\nbody';
    process.env.TZ = "UTC";
    const utc = await deriveKbId(text, "sub/Meeting notes.md");
    process.env.TZ = "Asia/Bangkok";
    const bangkok = await deriveKbId(text, "sub/Meeting notes.md");
    process.env.TZ = "America/New_York";
    expect(await deriveKbId(text, "sub/Meeting notes.md")).toBe(utc);
    expect(bangkok).toBe(utc);
  });

  it("takes the time from created and the rest from SHA-256 of the relative path", async () => {
    const id = await deriveKbId("---\ncreated: 2024-05-01T09:30:00+07:00\n---\n", "sub/Meeting notes.md");
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("sub/Meeting notes.md")));
    expect(id).toBe(encodeUlid(Date.UTC(2024, 4, 1, 2, 30), digest.subarray(0, 10)));
    expect((await deriveKbId("no front matter", "a.md")).slice(0, 10)).toBe("0000000000");
    expect(await deriveKbId("x", "A.md")).not.toBe(await deriveKbId("x", "a.md"));
  });

  it.each([
    ["/home/u/kb", "/home/u/kb/sub/x.md", "sub/x.md"],
    ["/home/u/kb/", "/home/u/kb/x.md", "x.md"],
    ["/home/u/kb", "/home/u/KB/x.md", "/home/u/KB/x.md"],
    ["/home/u/kb", "/home/u/kb2/x.md", "/home/u/kb2/x.md"],
    ["/home/u/k\\b", "/home/u/k\\b/x\\y.md", "x\\y.md"],
  ])("kbRelativePath(%s, %s)", (root, path, rel) => {
    expect(kbRelativePath(root, path)).toBe(rel);
  });
});

describe("stampKbId", () => {
  it.each([
    ["no front matter", "body\n", `---\nid: ${ID}\nschema: 2\ntitle: Note\n---\nbody\n`],
    ["no front matter, CR LF", "a\r\nb", `---\r\nid: ${ID}\r\nschema: 2\r\ntitle: Note\r\n---\r\na\r\nb`],
    ["a byte-order mark without a block ends up after the new one", "\uFEFFbody", `---\nid: ${ID}\nschema: 2\ntitle: Note\n---\n\uFEFFbody`],
    ["a block without id", "---\ntitle: T\n---\nbody", `---\nid: ${ID}\nschema: 2\ntitle: T\n---\nbody`],
    ["old id and schema go; indented id and idea stay", "---  \nID: X\nschema: 1\n  id: keep\nidea: keep\n---\t\nbody", `---\nid: ${ID}\nschema: 2\n  id: keep\nidea: keep\n---\nbody`],
    ["CR LF block with a BOM", "\uFEFF---\r\ntitle: T\r\n---\r\nbody", `\uFEFF---\r\nid: ${ID}\r\nschema: 2\r\ntitle: T\r\n---\r\nbody`],
    ["a block at the end of the text", "---\ntitle: T\n---", `---\nid: ${ID}\nschema: 2\ntitle: T\n---`],
  ])("%s", (_n, text, expected) => {
    expect(stampKbId(text, ID, "Note")).toBe(expected);
  });

  it("quotes a title that would not read back plain", () => {
    expect(stampKbId("x", ID, "a: b")).toContain('title: "a: b"\n');
  });
});

describe("rewriteKbLinks", () => {
  const table = new Map([["Meeting notes (v2) [draft].md", `${ID}.md`]]);
  it.each([
    ["[m](Meeting notes (v2) [draft].md)", `[m](${ID}.md)`],
    ["[m](<Meeting notes (v2) [draft].md>)", `[m](${ID}.md)`],
    ["[m](./Meeting%20notes%20(v2)%20%5Bdraft%5D.md#Agenda)", `[m](./${ID}.md#Agenda)`],
    ['[m](Meeting notes (v2) [draft].md "title")', '[m](Meeting notes (v2) [draft].md "title")'],
    ["[m](sub/Meeting notes (v2) [draft].md)", "[m](sub/Meeting notes (v2) [draft].md)"],
    ["[m]: Meeting notes (v2) [draft].md", "[m]: Meeting notes (v2) [draft].md"],
  ])("%s", (text, expected) => {
    expect(rewriteKbLinks(text, table)).toBe(expected);
  });
});

describe("convertKbEntries", () => {
  it("moves an old entry to its derived name, trashes the old file and rewrites a sibling's encoded link with its fragment", async () => {
    const { io, files, trash } = memoryIo({
      [`${ROOT}/sub/Meeting notes.md`]: "---\ncreated: 2024-05-01T09:30:00+07:00\n---\nagenda",
      [`${ROOT}/sub/Other.md`]: "---\nid: 01HXBBBBBBBBBBBBBBBBBBBBBB\n---\nsee [m](Meeting%20notes.md#Agenda)",
    });
    const result = await convertKbEntries(ROOT, io);
    const id = await deriveKbId(files[Object.keys(files).find((p) => p.endsWith(".md") && !p.endsWith("Other.md"))!], "sub/Meeting notes.md");
    expect(result).toEqual({ converted: 1, healed: 0, skippedConflicts: 0, failed: [] });
    expect(trash).toEqual([`${ROOT}/sub/Meeting notes.md`]);
    expect(files[`${ROOT}/sub/${id}.md`]).toBe(`---\nid: ${id}\nschema: 2\ncreated: 2024-05-01T09:30:00+07:00\n---\nagenda`);
    expect(files[`${ROOT}/sub/Other.md`]).toContain(`[m](${id}.md#Agenda)`);
  });

  it("heals a ULID-named file in place and skips conflict copies", async () => {
    const { io, files } = memoryIo({
      [`${ROOT}/${ID}.md`]: "plain body",
      [`${ROOT}/Old (conflict Laptop 1700000000).md`]: "copy",
    });
    expect(await convertKbEntries(ROOT, io)).toEqual({ converted: 0, healed: 1, skippedConflicts: 1, failed: [] });
    expect(files[`${ROOT}/${ID}.md`]).toBe(`---\nid: ${ID}\nschema: 2\ntitle: ${ID}\n---\nplain body`);
    expect(files[`${ROOT}/Old (conflict Laptop 1700000000).md`]).toBe("copy");
  });

  it("two devices converting the same folder agree; the second only removes the old file", async () => {
    const old = { [`${ROOT}/Note.md`]: "---\ncreated: 2024-01-02T03:04:05\n---\nx" };
    process.env.TZ = "Asia/Bangkok";
    const a = memoryIo({ ...old });
    await convertKbEntries(ROOT, a.io);
    process.env.TZ = "America/New_York";
    const [newPath, newText] = Object.entries(a.files)[0];
    const b = memoryIo({ ...old, [newPath]: newText });
    const writes: string[] = [];
    const write = b.io.write;
    b.io.write = async (p, t) => (writes.push(p), write(p, t));
    expect(await convertKbEntries(ROOT, b.io)).toMatchObject({ converted: 1, failed: [] });
    expect(writes).toEqual([]);
    expect(b.files).toEqual(a.files);
  });

  it("leaves an entry whose new name holds other text, and heals a failed remove on the next run", async () => {
    const text = "---\ncreated: 2024-01-02\n---\nx";
    const probe = memoryIo({ [`${ROOT}/Note.md`]: text });
    await convertKbEntries(ROOT, probe.io);
    const newPath = Object.keys(probe.files)[0];
    const newName = newPath.slice(ROOT.length + 1);

    const clash = memoryIo({ [`${ROOT}/Note.md`]: text, [newPath]: "different" });
    expect((await convertKbEntries(ROOT, clash.io)).failed).toEqual([`Note: ${newName} already exists with different text`]);
    expect(clash.files[`${ROOT}/Note.md`]).toBe(text);

    const stuck = memoryIo({ [`${ROOT}/Note.md`]: text }, new Set([`${ROOT}/Note.md`]));
    expect((await convertKbEntries(ROOT, stuck.io)).failed).toEqual(["Note: Permission denied"]);
    expect(Object.keys(stuck.files).sort()).toEqual([newPath, `${ROOT}/Note.md`].sort());
    expect(await convertKbEntries(ROOT, stuck.io)).toMatchObject({ converted: 1, failed: [] });
    expect(Object.keys(stuck.files)).toEqual([newPath]);
  });
});
