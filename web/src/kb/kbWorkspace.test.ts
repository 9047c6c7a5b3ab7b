import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../base/testing/deferred";
import type { KbItem } from "../platform/commands";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import type { DeleteGuard, SyncRunOptions } from "../sync/syncClient";
import { groupConflictCopies } from "./kbVersions";
import { KB_AUTOSAVE_MS, KbWorkspace, type KbRoot, type SyncWaitResult } from "./kbWorkspace";

const ID = "01HXAAAAAAAAAAAAAAAAAAAAAA";
const ENTRY = `---\nid: ${ID}\nschema: 2\ntitle: T\n---\nbody`;

interface Rig {
  ws: KbWorkspace;
  root: KbRoot;
  status: string[];
  folder: string;
  syncs: { options?: SyncRunOptions; own?: (g: DeleteGuard) => boolean }[];
  syncAnswers: SyncWaitResult[];
  holds: boolean[];
  trashed: string[];
}

function rig(): Rig {
  const r = { status: [], folder: "/kb", syncs: [], syncAnswers: [], holds: [], trashed: [] } as unknown as Rig;
  r.root = {
    kbFolder: () => r.folder,
    device: () => "Desk",
    showStatus: (t) => void r.status.push(t),
    showKbPanel: () => undefined,
    setCursorLine: () => undefined,
    bumpRefresh: () => undefined,
    addRecent: () => undefined,
    statFile: async () => ({ mtime: 1, size: 1 }),
    openDocument: async (path) => ({ content: path === `/kb/${ID}.md` ? ENTRY : "other", diskMtime: 1, diskSize: 1 }),
    deleteFile: async (p) => void r.trashed.push(p),
    createKbEntry: async () => "/kb/new.md",
    copyAssetsToKb: async (t) => t,
    syncKbAndWait: async (options, own) => {
      r.syncs.push({ options, own });
      return r.syncAnswers.shift() ?? { ok: true };
    },
    holdSyncs: (on) => void r.holds.push(on),
  };
  r.ws = new KbWorkspace(r.root);
  return r;
}

let ipc: FakeIpc | undefined;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
  vi.useRealTimers();
});

describe("autosave", () => {
  it("two keystrokes 500 ms apart save once, 600 ms after the second, over the text last read", async () => {
    ipc = installFakeIpc({ write_text_file: () => null });
    const r = rig();
    await r.ws.openKbEntry(`/kb/${ID}.md`);
    r.ws.onKbEntryChange(ENTRY + "1");
    await vi.advanceTimersByTimeAsync(500);
    r.ws.onKbEntryChange(ENTRY + "12");
    await vi.advanceTimersByTimeAsync(KB_AUTOSAVE_MS - 1);
    expect(ipc.callsTo("write_text_file")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: `/kb/${ID}.md`, content: ENTRY + "12", expect: ENTRY, device: "Desk" }]);
    expect(r.ws.dirty).toBe(false);
  });

  it("a save started during another waits for it, then writes over the text just written", async () => {
    const answers = [deferred<null>(), deferred<null>()];
    ipc = installFakeIpc({ write_text_file: () => answers[ipc!.callsTo("write_text_file").length - 1].promise });
    const r = rig();
    await r.ws.openKbEntry(`/kb/${ID}.md`);
    r.ws.onKbEntryChange(ENTRY + "a");
    void r.ws.flushKbEntry();
    await vi.advanceTimersByTimeAsync(0);
    r.ws.onKbEntryChange(ENTRY + "ab");
    const flushed = r.ws.flushKbEntry();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsTo("write_text_file")).toHaveLength(1);
    answers[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsTo("write_text_file")[1]).toMatchObject({ content: ENTRY + "ab", expect: ENTRY + "a" });
    answers[1].resolve(null);
    await flushed;
    expect(r.ws.dirty).toBe(false);
  });

  it("keys typed while a new entry is being created are saved after it, as an edit of the new file", async () => {
    const created = deferred<string>();
    ipc = installFakeIpc({ kb_create: () => created.promise, read_text_file: () => "as written", write_text_file: () => null });
    const r = rig();
    await r.ws.newKbEntry();
    const base = r.ws.entry!.content;
    r.ws.onKbEntryChange(base + "Title line");
    await vi.advanceTimersByTimeAsync(KB_AUTOSAVE_MS);
    r.ws.onKbEntryChange(base + "Title line and more");
    await vi.advanceTimersByTimeAsync(KB_AUTOSAVE_MS);
    expect(ipc.callsTo("kb_create")).toHaveLength(1);
    created.resolve("/kb/X.md");
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: "/kb/X.md", content: base + "Title line and more", expect: "as written", device: "Desk" }]);
    expect(r.ws.entry?.path).toBe("/kb/X.md");
    expect(r.ws.dirty).toBe(false);
  });

  it("a new entry with no title and an empty body writes nothing; a kept copy is reported; deleting cancels a pending save", async () => {
    ipc = installFakeIpc({ write_text_file: () => `${ID} (conflict Laptop 1700000000).md` });
    const r = rig();
    await r.ws.newKbEntry();
    r.ws.onKbEntryChange(r.ws.entry!.content.replace("schema", "schema"));
    await vi.advanceTimersByTimeAsync(KB_AUTOSAVE_MS);
    expect(ipc.callsTo("kb_create")).toHaveLength(0);

    await r.ws.openKbEntry(`/kb/${ID}.md`);
    r.ws.onKbEntryChange(ENTRY + "x");
    await r.ws.flushKbEntry();
    expect(r.status).toContain("This entry was also changed on another device. Both versions were kept.");

    r.ws.onKbEntryChange(ENTRY + "xy");
    await r.ws.deleteKbEntry(`/kb/${ID}.md`);
    await vi.advanceTimersByTimeAsync(KB_AUTOSAVE_MS * 2);
    expect(ipc.callsTo("write_text_file")).toHaveLength(1);
    expect(r.ws.entry).toBeNull();
  });

  it("a failed save keeps the text and the next change tries again", async () => {
    let fail = true;
    ipc = installFakeIpc({
      write_text_file: () => {
        if (fail) throw "Disk full";
        return null;
      },
    });
    const r = rig();
    await r.ws.openKbEntry(`/kb/${ID}.md`);
    r.ws.onKbEntryChange(ENTRY + "1");
    await vi.advanceTimersByTimeAsync(KB_AUTOSAVE_MS);
    expect(r.status).toEqual(["Disk full"]);
    expect(r.ws.dirty).toBe(true);
    fail = false;
    r.ws.onKbEntryChange(ENTRY + "12");
    await vi.advanceTimersByTimeAsync(KB_AUTOSAVE_MS);
    expect(r.ws.dirty).toBe(false);
  });
});

describe("disk changes", () => {
  it("an unchanged open entry takes the disk text; one with unsaved edits keeps its own", async () => {
    const r = rig();
    let disk = ENTRY;
    r.root.openDocument = async () => ({ content: disk, diskMtime: disk.length, diskSize: disk.length });
    r.root.statFile = async () => ({ mtime: disk.length, size: disk.length });
    await r.ws.openKbEntry(`/kb/${ID}.md`);
    disk = ENTRY + " from sync";
    await r.ws.checkDisk();
    expect(r.ws.entry).toMatchObject({ content: disk, savedContent: disk, reload: 1 });
    r.ws.onKbEntryChange(disk + " mine");
    disk = ENTRY + " again";
    await r.ws.checkDisk();
    expect(r.ws.entry?.content).toBe(ENTRY + " from sync mine");
  });
});

describe("convertKb", () => {
  function kbFiles(): { ipc: FakeIpc; files: Record<string, string> } {
    const files: Record<string, string> = { "/kb/Old.md": "---\ncreated: 2024-01-01\n---\nx" };
    const list = () =>
      Object.keys(files).map(
        (path): KbItem => ({ path, filename: path.slice(4), title: "Old", tags: [], type: "", status: "", createdMs: 0, updatedMs: 0, id: "", needsConversion: path === "/kb/Old.md" }),
      );
    return {
      files,
      ipc: installFakeIpc({
        kb_list: list,
        read_text_file: (a) => files[String(a.path)],
        write_text_file: (a) => void (files[String(a.path)] = String(a.content)),
      }),
    };
  }

  it("reruns the second sync with allowMassDelete only when the guard counts are the converted entries", async () => {
    const kb = kbFiles();
    ipc = kb.ipc;
    const r = rig();
    r.root.statFile = async (p) => (p in kb.files ? { mtime: 1, size: 1 } : null);
    r.syncAnswers = [{ ok: true }, { ok: false, guard: { deleteLocal: 0, localTotal: 1, deleteRemote: 1, remoteTotal: 2 } }, { ok: true }];
    expect(await r.ws.convertKb()).toBe("Converted 1 entry.");
    expect(r.syncs.map((s) => s.options)).toEqual([undefined, undefined, { allowMassDelete: true }]);
    expect(r.syncs[1].own!({ deleteLocal: 0, localTotal: 5, deleteRemote: 2, remoteTotal: 5 })).toBe(false);
    expect(r.holds).toEqual([true, false]);
    expect(r.trashed).toEqual(["/kb/Old.md"]);
  });

  it.each([
    [1, "1 conflict copy was left as it is. It is no longer paired with its entry, so it shows in the list as an entry of its own: open it to take over what you need."],
    [2, "2 conflict copies were left as they are. They are no longer paired with their entries, so they show in the list as entries of their own: open them to take over what you need."],
  ])("with %i conflict copy/copies, the summary tells of the rows the list then shows", async (n, sentence) => {
    const files: Record<string, string> = { "/kb/Old.md": "---\ncreated: 2024-01-01\n---\nx" };
    for (let i = 0; i < n; i++) files[`/kb/Old (conflict laptop ${i}).md`] = "---\ncreated: 2024-01-01\n---\ny";
    const list = () =>
      Object.keys(files).map((path): KbItem => {
        const filename = path.slice(4);
        const copy = filename !== "Old.md" && !/^[0-9A-Z]{26}\.md$/.test(filename);
        const id = /^([0-9A-Z]{26})\.md$/.exec(filename)?.[1] ?? "";
        return { path, filename, title: "Old", tags: [], type: "", status: "", createdMs: 0, updatedMs: 0, id, needsConversion: !id, ...(copy ? { conflictOf: "Old.md" } : {}) };
      });
    ipc = installFakeIpc({ kb_list: list, read_text_file: (a) => files[String(a.path)], write_text_file: (a) => void (files[String(a.path)] = String(a.content)) });
    const r = rig();
    r.root.statFile = async (p) => (p in files ? { mtime: 1, size: 1 } : null);
    r.root.deleteFile = async (p) => void delete files[p];
    expect(await r.ws.convertKb()).toBe(`Converted 1 entry. ${sentence}`);
    // What the list shows afterwards: the converted entry on a row without a badge, its copies apart from it.
    const groups = groupConflictCopies(list());
    expect(groups.find((g) => g.main.id)?.others).toEqual([]);
    expect(groups.filter((g) => !g.main.id).flatMap((g) => [g.main, ...g.others])).toHaveLength(n);
  });

  it("another guard is the user's to answer; a first sync that fails converts nothing", async () => {
    const kb = kbFiles();
    ipc = kb.ipc;
    const r = rig();
    r.root.statFile = async (p) => (p in kb.files ? { mtime: 1, size: 1 } : null);
    r.syncAnswers = [{ ok: true }, { ok: false, guard: { deleteLocal: 4, localTotal: 5, deleteRemote: 0, remoteTotal: 5 } }];
    expect(await r.ws.convertKb()).toBe("Converted 1 entry. The sync afterwards did not finish; it will run again later.");
    expect(r.syncs).toHaveLength(2);
    const s = rig();
    s.syncAnswers = [{ ok: false }];
    expect(await s.ws.convertKb()).toBe("Sync did not finish, so nothing was converted. Check Settings ▸ Sync and try again.");
    expect(s.holds).toEqual([true, false]);
    s.folder = "";
    expect(await s.ws.convertKb()).toBe("Choose a Knowledge Base folder first.");
  });
});

describe("a vault file as a new entry", () => {
  it("reads the file from disk, copies its pictures and opens the new entry; an unreadable file creates nothing", async () => {
    ipc = installFakeIpc({ read_text_file: () => "" });
    const r = rig();
    const created: { title?: string; content?: string }[] = [];
    const copied: [string, string | null, string][] = [];
    r.root.openDocument = async (path) => {
      if (path === "/v/locked.md") throw "Permission denied (os error 13)";
      return { content: path === "/v/Trip plan.md" ? "On disk ![](assets/map.png)" : ENTRY, diskMtime: 1, diskSize: 1 };
    };
    r.root.copyAssetsToKb = async (text, notePath, folder) => (copied.push([text, notePath, folder]), text.replace("assets/", "assets/kb-"));
    r.root.createKbEntry = async (_root, fields) => (created.push(fields), `/kb/${ID}.md`);

    await r.ws.addFileToKb("/v/Trip plan.md");
    expect(copied).toEqual([["On disk ![](assets/map.png)", "/v/Trip plan.md", "/kb"]]);
    expect(created).toEqual([expect.objectContaining({ title: "Trip plan", content: "On disk ![](assets/kb-map.png)" })]);
    expect(r.ws.entry?.path).toBe(`/kb/${ID}.md`);

    await r.ws.addFileToKb("/v/locked.md");
    expect(created).toHaveLength(1);
    expect(r.status.at(-1)).toBe("Permission denied (os error 13)");
  });
});
