import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import {
  createMobileFolder,
  createMobileNote,
  listMobileDir,
  listMobileTrash,
  loadExtVaults,
  readMobileText,
  restoreMobileTrash,
  trashMobilePath,
  withPicked,
  writeMobileText,
} from "./mobileVaults";

const REFUSAL = "External-folder vaults are only available on iOS/iPadOS.";
const refuse = () => {
  throw REFUSAL;
};

let ipc: FakeIpc;
afterEach(() => {
  ipc?.remove();
  window.localStorage.clear();
});

describe("routing between the workspace and a picked folder", () => {
  beforeEach(() => {
    ipc = installFakeIpc({
      ext_vault_list: () => [{ name: "y.md", path: "/x/y.md", isDir: false, isPlan: true, mtimeMs: 5 }],
      ext_vault_read: () => "ext text",
      ext_vault_trash: () => "9-y.md",
      mobile_list_dir: () => [{ name: "n.md", path: "/notes/n.md", isDir: false, isPlan: false, mtimeMs: 1 }],
      mobile_trash: () => "1-n.md",
      read_text_file: () => "plain text\r\n",
      mobile_list_trash: () => "not a list",
    });
  });

  it("sends each call to the family its path belongs to", async () => {
    expect(await listMobileDir("velmor-vault://B1/x")).toEqual([{ name: "y.md", path: "velmor-vault://B1/x/y.md", isDir: false, isPlan: true, mtimeMs: 5 }]);
    expect(ipc.callsTo("ext_vault_list")).toEqual([{ bookmarkId: "B1", relDir: "x" }]);
    expect((await listMobileDir("/notes"))[0].path).toBe("/notes/n.md");
    expect(ipc.callsTo("mobile_list_dir")).toEqual([{ dir: "/notes" }]);

    expect(await readMobileText("velmor-vault://B1/x/y.md")).toBe("ext text");
    expect(ipc.callsTo("ext_vault_read")).toEqual([{ bookmarkId: "B1", relPath: "x/y.md" }]);
    expect(await readMobileText("/notes/n.md")).toBe("plain text\r\n");

    await writeMobileText("velmor-vault://B1/x/y.md", "new");
    await writeMobileText("/notes/n.md", "new");
    expect(ipc.callsTo("ext_vault_write")).toEqual([{ bookmarkId: "B1", relPath: "x/y.md", content: "new" }]);
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: "/notes/n.md", content: "new", atomic: true }]);

    // The path decides, not the root.
    expect(await trashMobilePath("/notes", "velmor-vault://B1/x/y.md")).toBe("9-y.md");
    expect(await trashMobilePath("/notes", "/notes/n.md")).toBe("1-n.md");
    expect(ipc.callsTo("mobile_trash")).toEqual([{ root: "/notes", path: "/notes/n.md" }]);

    await restoreMobileTrash("velmor-vault://B1/sub", "9-y.md");
    expect(ipc.callsTo("ext_vault_restore_trash")).toEqual([{ bookmarkId: "B1", trashedName: "9-y.md" }]);
  });

  it("makes listing failures and odd answers empty, but passes other failures on", async () => {
    expect(await listMobileTrash("/notes")).toEqual([]);
    expect(await listMobileDir("")).toEqual([]);
    expect(ipc.calls.filter(([c]) => c === "mobile_list_dir")).toHaveLength(0);
    ipc.remove();
    ipc = installFakeIpc({ ext_vault_list: refuse, ext_vault_list_trash: refuse, ext_vault_read: refuse });
    expect(await listMobileDir("velmor-vault://B1")).toEqual([]);
    expect(await listMobileTrash("velmor-vault://B1")).toEqual([]);
    await expect(readMobileText("velmor-vault://B1/a.md")).rejects.toBe(REFUSAL);
  });
});

describe("new notes and folders", () => {
  beforeEach(() => {
    ipc = installFakeIpc();
  });

  it.each([
    ["velmor-vault://B1", "  a/b  ", "md", "velmor-vault://B1/ab.md", "ext_vault_create", { bookmarkId: "B1", relPath: "ab.md", content: "" }],
    ["velmor-vault://B1/sub/", ':*?"<>|', "md", "velmor-vault://B1/sub/Untitled.md", "ext_vault_create", { bookmarkId: "B1", relPath: "sub/Untitled.md", content: "" }],
    ["/notes/", "Plan: Q1?", "txt", "/notes/Plan Q1.txt", "file_create", { path: "/notes/Plan Q1.txt", content: "" }],
    // "\" is part of a folder's name here: the note goes inside that folder.
    ["/notes/a\\b", "note", "md", "/notes/a\\b/note.md", "file_create", { path: "/notes/a\\b/note.md", content: "" }],
  ])("in %s, %j becomes %s", async (dir, title, ext, path, cmd, args) => {
    expect(await createMobileNote(dir, title, ext)).toBe(path);
    expect(ipc.callsTo(cmd)).toEqual([args]);
  });

  it("names folders the same way", async () => {
    expect(await createMobileFolder("/notes", "  ")).toBe("/notes/New folder");
    expect(await createMobileFolder("velmor-vault://B1", "x/y")).toBe("velmor-vault://B1/xy");
    expect(ipc.callsTo("folder_create")).toEqual([{ path: "/notes/New folder" }]);
    expect(ipc.callsTo("ext_vault_mkdir")).toEqual([{ bookmarkId: "B1", relDir: "xy" }]);
  });
});

describe("the picked-folder list", () => {
  it.each([
    ["not JSON", "{", []],
    ["not an array", '{"bookmarkId":"B1"}', []],
    ["mixed", '[null,{"name":"x"},{"bookmarkId":""},{"bookmarkId":"B2","name":"Two","displayPath":"/p/Two"},7]', [{ bookmarkId: "B2", name: "Two", displayPath: "/p/Two" }]],
  ])("loads %s", (_what, stored, expected) => {
    window.localStorage.setItem("velmor.mobile.extVaults", stored);
    expect(loadExtVaults()).toEqual(expected);
  });

  it("puts a new pick first and keeps one entry per bookmark", () => {
    const list = [
      { bookmarkId: "A", name: "a", displayPath: "/a" },
      { bookmarkId: "B", name: "b", displayPath: "/b" },
    ];
    expect(withPicked(list, { bookmarkId: "B", name: "b2", displayPath: "/b2" }).map((v) => v.name)).toEqual(["b2", "a"]);
  });
});
