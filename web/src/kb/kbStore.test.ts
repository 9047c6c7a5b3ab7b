import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { isUlid, parseKbEntry, serializeKbEntry, newKbMeta } from "./kbEntries";
import { DEFAULT_KB_HOTKEY, isPathInside, loadKbSettings } from "./kbSettings";
import { copyAssetsToKb, createKbEntry, listKbEntries, newKbEntryText, readKbEntry, saveKbEntryGuarded, saveTextAsKbEntry, searchKbEntries, titleFromText } from "./kbStore";

let ipc: FakeIpc | undefined;
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
  localStorage.clear();
});

describe("wrappers", () => {
  it("listing and searching never fail; a blank query lists; the query goes trimmed", async () => {
    ipc = installFakeIpc({
      kb_list: () => {
        throw "No such folder";
      },
      kb_search: (a) => [{ path: `/kb/${String(a.query)}.md` }],
    });
    expect(await listKbEntries("/kb")).toEqual([]);
    expect(await listKbEntries("")).toEqual([]);
    expect(await searchKbEntries("/kb", "   ")).toEqual([]);
    expect(await searchKbEntries("/kb", "  word ")).toEqual([{ path: "/kb/word.md" }]);
    expect(ipc.callsTo("kb_list")).toHaveLength(2);
  });

  it("the guarded save sends expect and device and answers the kept copy", async () => {
    ipc = installFakeIpc({ write_text_file: (a) => (a.expect === "old" ? null : "x (conflict Desk 1700000000).md") });
    expect(await saveKbEntryGuarded("/kb/x.md", "new", "old", "Desk")).toBeNull();
    expect(await saveKbEntryGuarded("/kb/x.md", "new", "stale", "Desk")).toBe("x (conflict Desk 1700000000).md");
    expect(ipc.callsTo("write_text_file")[0]).toEqual({ path: "/kb/x.md", content: "new", expect: "old", device: "Desk" });
  });

  it("a text without an id is saved under a fresh id with schema 2; one with an id goes unchanged", async () => {
    ipc = installFakeIpc({ kb_create: (a) => `/kb/${String(a.filename)}` });
    const path = await saveTextAsKbEntry("/kb", "---\ntitle: T\n---\nbody");
    const sent = ipc.callsTo("kb_create")[0];
    const id = String(sent.filename).replace(/\.md$/, "");
    expect(isUlid(id)).toBe(true);
    expect(path).toBe(`/kb/${id}.md`);
    expect(String(sent.content)).toMatch(new RegExp(`^---\\nid: ${id}\\nschema: 2\\ntitle: T\\n`));
    const withId = `---\nid: ${id}\ntitle: T\n---\nbody`;
    await saveTextAsKbEntry("/kb", withId);
    expect(ipc.callsTo("kb_create")[1]).toEqual({ root: "/kb", filename: `${id}.md`, content: withId });
  });
});

describe("texts", () => {
  it("a new entry: id, schema 2, empty quoted title, empty tags, personal, inbox, equal times, empty body", () => {
    const text = newKbEntryText();
    const lines = text.split("\n");
    expect(lines[0]).toBe("---");
    expect(lines[1]).toMatch(/^id: [0-9A-Z]{26}$/);
    expect(lines.slice(2, 5)).toEqual(["schema: 2", 'title: ""', "tags: []"]);
    const entry = parseKbEntry(text, "Untitled", new Date());
    expect(entry.meta).toMatchObject({ title: "Untitled", type: "personal", status: "inbox" });
    expect(entry.meta.created).toBe(entry.meta.updated);
    expect(entry.body).toBe("");
  });

  it.each([
    ["## Heading two\nbody", "Heading two"],
    ["\n  \n\n", "Untitled"],
    ["#NoSpace", "NoSpace"],
    ["x".repeat(59) + " y".repeat(10), "x".repeat(59)],
  ])("titleFromText(%j)", (text, title) => {
    expect(titleFromText(text)).toBe(title);
  });

  it("a tag holding a line break cannot end the front matter or set a key", () => {
    const meta = newKbMeta(new Date(), { tags: ["ok", "x]\nstatus: done\n---\nhi", "tab\there"] });
    const text = serializeKbEntry(meta, "body");
    expect(text.split("\n").filter((l) => l === "---")).toHaveLength(2);
    const back = parseKbEntry(text, "", new Date());
    expect(back.meta.status).toBe("inbox");
    expect(back.body).toBe("body");
  });
});

describe("settings", () => {
  it("an empty stored hotkey reads as the default", () => {
    localStorage.setItem("velmor.kb.hotkey", "");
    expect(loadKbSettings()).toEqual({ root: "", hotkey: DEFAULT_KB_HOTKEY, hotkeyEnabled: true });
  });

  it.each([
    ["/a/kb/x.md", "/a/kb/", true],
    ["/a/kb", "/a/kb", true],
    ["/a/KB/x.md", "/a/kb", false],
    ["/a/kb2/x.md", "/a/kb", false],
    ["", "/a/kb", false],
    ["/a/kb/x.md", "", false],
  ])("isPathInside(%s, %s)", (path, folder, inside) => {
    expect(isPathInside(path, folder)).toBe(inside);
  });
});

describe("copyAssetsToKb", () => {
  it("copies a picture named twice once, rewrites whole references only, and leaves what cannot be resolved", async () => {
    ipc = installFakeIpc({ copy_file_into: (a) => (String(a.src).endsWith("missing.png") ? Promise.reject("No such file") : `copied-${String(a.src).split("/").pop()}`) });
    const text = "![a](assets/a.png) and ![again](assets/a.png)\n<img src=\"assets/a.png\">\nassets/a.png.bak myassets/a.png ![m](assets/missing.png) ![u](assets/../up.png)";
    const out = await copyAssetsToKb(text, "/notes/n.md", "/kb/");
    expect(ipc.callsTo("copy_file_into").map((a) => a.src)).toEqual(["/notes/assets/a.png", "/notes/assets/a.png.bak", "/notes/assets/missing.png"]);
    expect(ipc.callsTo("copy_file_into")[0].destDir).toBe("/kb/assets");
    expect(out).toBe(
      "![a](assets/copied-a.png) and ![again](assets/copied-a.png)\n<img src=\"assets/copied-a.png\">\nassets/copied-a.png.bak myassets/a.png ![m](assets/missing.png) ![u](assets/../up.png)",
    );
    expect(await copyAssetsToKb(text, null, "/kb")).toBe(text);
  });
});

describe("createKbEntry", () => {
  it("writes an inbox entry named by a fresh id with the given fields; empty content stays empty", async () => {
    ipc = installFakeIpc({ kb_create: (a) => `/kb/${String(a.filename)}` });
    const path = await createKbEntry("/kb", { title: "T", tags: ["a"], type: "idea", content: "" });
    const sent = ipc.callsTo("kb_create")[0];
    expect(path).toBe(`/kb/${String(sent.filename)}`);
    const entry = parseKbEntry(String(sent.content), "", new Date());
    expect(entry.meta).toMatchObject({ title: "T", tags: ["a"], type: "idea", status: "inbox", schema: 2 });
    expect(entry.body).toBe("");
  });
});

describe("the browser mock of the phone layout", () => {
  afterEach(() => window.localStorage.removeItem("velmor.mobileMock"));

  it("answers from samples in a plain browser, and never inside the shell", async () => {
    delete window.__VELMOR_IPC__;
    window.localStorage.setItem("velmor.mobileMock", "true");
    const items = await listKbEntries("/mock/knowledge");
    expect(items.map((i) => i.filename)).toHaveLength(5);
    expect(items[1].conflictOf).toBe(items[0].filename);
    expect((await searchKbEntries("/mock/knowledge", "PRINTER")).map((i) => i.snippet)).toEqual([items[0].title, items[1].title]);
    expect(await readKbEntry(items[0].path)).not.toBe(await readKbEntry(items[1].path));
    expect(await saveKbEntryGuarded(items[0].path, "x", "y")).toBeNull();

    const ipc = installFakeIpc({ kb_list: () => [] });
    try {
      expect(await listKbEntries("/mock/knowledge")).toEqual([]);
      expect(ipc.callsTo("kb_list")).toHaveLength(1);
    } finally {
      ipc.remove();
    }
  });
});
