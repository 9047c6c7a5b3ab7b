// Every road of the desktop code that may meet a picked folder's path sends
// it to the external-vault commands, over a fake core that answers them as
// the phone side would. The plain commands must never see such a path.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { openDocumentByPath, readFileTextNormalized, saveDocument, saveDocumentToExt } from "../documents/documents";
import { copyAssetsToKb } from "../kb/kbStore";
import { statFile } from "../platform/files";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { embedImages } from "../pictures/noteImages";
import { createFile, createFolder, deletePath, listVault, renamePath } from "../vault/vaultFiles";

const PLAIN = ["read_text_file", "write_text_file", "file_stat", "file_create", "folder_create", "file_rename", "file_delete", "vault_list_files", "copy_file_into"];

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({
    ext_vault_read: ({ relPath }) => `text of ${relPath}\r\n`,
    ext_vault_read_bytes: () => "iVBORw0K",
    ext_vault_trash: () => "1-n.md",
    ext_vault_list: ({ relDir }) =>
      relDir === ""
        ? [
            { name: "sub", path: "/sub", isDir: true, isPlan: false, mtimeMs: 1 },
            { name: "a.md", path: "a.md", isDir: false, isPlan: false, mtimeMs: 2 },
          ]
        : [{ name: "b.drawio", path: "sub/b.drawio", isDir: false, isPlan: false, mtimeMs: 3 }],
    save_image_bytes: ({ stem, ext }) => `${stem}-1.${ext}`,
  });
});
afterEach(() => {
  expect(ipc.calls.filter(([cmd]) => PLAIN.includes(cmd)), "a plain command got a vault path").toEqual([]);
  ipc.remove();
});

describe("documents", () => {
  it("read, stat and save through the bookmark", async () => {
    expect(await statFile("velmor-vault://B1/a.md")).toBeNull();
    expect(await readFileTextNormalized("velmor-vault://B1/a.md")).toBe("text of a.md\n");
    const opened = await openDocumentByPath("velmor-vault://B1/sub/n.md");
    expect(opened).toMatchObject({ name: "n.md", path: "velmor-vault://B1/sub/n.md", content: "text of sub/n.md\n", diskMtime: null });
    const saved = await saveDocument({ name: "n.md", path: "velmor-vault://B1/sub/n.md", content: "a\r\nb" });
    expect(saved).toMatchObject({ path: "velmor-vault://B1/sub/n.md", savedContent: "a\nb", dirty: false });
    expect(ipc.callsTo("ext_vault_write")).toEqual([{ bookmarkId: "B1", relPath: "sub/n.md", content: "a\nb" }]);
  });

  it("Save As into a picked folder writes the new name there", async () => {
    const rec = await saveDocumentToExt({ name: "x", path: null, content: "t" }, "B2", "notes/new.md");
    expect(rec).toMatchObject({ name: "new.md", path: "velmor-vault://B2/notes/new.md", content: "t" });
    expect(ipc.callsTo("ext_vault_write")).toEqual([{ bookmarkId: "B2", relPath: "notes/new.md", content: "t" }]);
  });
});

describe("the vault tree", () => {
  it("lists folder by folder and works on names through the bookmark", async () => {
    const tree = await listVault("velmor-vault://B1");
    expect(tree).toEqual({
      kind: "folder",
      name: "B1",
      path: "velmor-vault://B1",
      children: [
        { kind: "folder", name: "sub", path: "velmor-vault://B1/sub", children: [{ kind: "file", name: "b.drawio", path: "velmor-vault://B1/sub/b.drawio", editable: false }] },
        { kind: "file", name: "a.md", path: "velmor-vault://B1/a.md", editable: true },
      ],
    });
    await createFile("velmor-vault://B1/sub/c.md");
    await createFolder("velmor-vault://B1/new");
    await renamePath("velmor-vault://B1/a.md", "velmor-vault://B1/sub/a.md");
    await deletePath("velmor-vault://B1/a.md");
    expect(ipc.callsTo("ext_vault_create")).toEqual([{ bookmarkId: "B1", relPath: "sub/c.md", content: "" }]);
    expect(ipc.callsTo("ext_vault_mkdir")).toEqual([{ bookmarkId: "B1", relDir: "new" }]);
    expect(ipc.callsTo("ext_vault_rename")).toEqual([{ bookmarkId: "B1", fromRel: "a.md", toRel: "sub/a.md" }]);
    expect(ipc.callsTo("ext_vault_trash")).toEqual([{ bookmarkId: "B1", relPath: "a.md" }]);
  });
});

describe("pictures", () => {
  it("embeds a picked folder's pictures from their bytes, never above the picked folder", async () => {
    const r = await embedImages("![](assets/p.png) ![](../top.jpg) ![](../../up.png)", "velmor-vault://B1/sub/n.md");
    expect([r.embedded, r.failed]).toEqual([2, 1]);
    expect(r.markdown).toContain("data:image/png;base64,iVBORw0K");
    expect(r.markdown).toContain("data:image/jpeg;base64,iVBORw0K");
    expect(r.markdown).toContain("![](../../up.png)");
    expect(ipc.callsTo("ext_vault_read_bytes").map((a) => a.relPath)).toEqual(["sub/assets/p.png", "top.jpg"]);
  });

  it("copies a picked folder's pictures into the knowledge base through their bytes", async () => {
    const text = await copyAssetsToKb("see assets/p.png", "velmor-vault://B1/sub/n.md", "/kb");
    expect(text).toBe("see assets/p-1.png");
    expect(ipc.callsTo("save_image_bytes")).toEqual([{ destDir: "/kb/assets", stem: "p", ext: "png", dataBase64: "iVBORw0K" }]);
  });
});
