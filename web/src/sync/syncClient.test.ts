import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { fetchSyncPending, listenSyncEvents, rootRelativePath, setSyncHold, syncFolders, driveSync, type SyncEvent } from "./syncClient";

let ipc: FakeIpc | undefined;
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
  localStorage.clear();
});

describe("rootRelativePath", () => {
  it.each([
    ["/a/kb", "/a/kb/Notes/x.md", "Notes/x.md"],
    ["/a/kb/", "/a/kb/Notes/x.md", "Notes/x.md"],
    ["/a/kb", "/A/KB/Notes/x.md", null],
    ["/a/kb", "/a/kb", null],
    ["/a/kb", "/a/kb/", null],
    ["/a/kb", "/a/kb2/x.md", null],
    ["/a/kb", "", null],
    ["/a/k\\b", "/a/k\\b/x\\y.md", "x\\y.md"],
  ])("%s, %s → %s", (root, path, expected) => {
    expect(rootRelativePath(root, path)).toBe(expected);
  });
});

describe("commands", () => {
  it("sends the flags as booleans, true only when set", async () => {
    ipc = installFakeIpc();
    await syncFolders("kb", "/kb", "/h/velmor/kb", "Laptop", ["a.md"], 4, { restore: true });
    await driveSync("kb", "/kb", "velmor/kb", "Laptop");
    expect(ipc.callsTo("sync_folders")).toEqual([
      { module: "kb", localRoot: "/kb", remoteRoot: "/h/velmor/kb", device: "Laptop", hold: ["a.md"], parallel: 4, allowMassDelete: false, restore: true },
    ]);
    expect(ipc.callsTo("drive_sync")).toEqual([
      { module: "kb", localRoot: "/kb", driveFolder: "velmor/kb", device: "Laptop", hold: [], parallel: 3, allowMassDelete: false, restore: false },
    ]);
  });

  it("a failed run rejects with the core's text; a failed hold and a failed pending query are swallowed", async () => {
    ipc = installFakeIpc({
      sync_folders: () => {
        throw "The sync folder was not found: /h";
      },
      sync_set_hold: () => {
        throw "poisoned";
      },
      sync_pending: () => {
        throw "no";
      },
    });
    await expect(syncFolders("kb", "/kb", "/h", "d")).rejects.toBe("The sync folder was not found: /h");
    await expect(setSyncHold("kb", ["x"])).resolves.toBeUndefined();
    await expect(fetchSyncPending("/kb", "/h")).resolves.toBeNull();
  });

  it("turns the three core events into sync events, the guard only when it is whole", async () => {
    ipc = installFakeIpc();
    const seen: SyncEvent[] = [];
    const stop = listenSyncEvents((e) => seen.push(e));
    await ipc.emit("sync:started", { module: "kb" });
    await ipc.emit("sync:done", { module: "kb", report: { uploaded: 1 } });
    await ipc.emit("sync:error", { module: "kb", message: "m", guard: { deleteLocal: 3, localTotal: 6, deleteRemote: 0, remoteTotal: 6 } });
    await ipc.emit("sync:error", { module: "kb", message: "n", guard: { deleteLocal: "3" } });
    expect(seen).toEqual([
      { kind: "started", module: "kb" },
      { kind: "done", module: "kb", report: { uploaded: 1 } },
      { kind: "error", module: "kb", message: "m", guard: { deleteLocal: 3, localTotal: 6, deleteRemote: 0, remoteTotal: 6 } },
      { kind: "error", module: "kb", message: "n" },
    ]);
    const gone = ipc.nextUnlisten("sync:done");
    stop();
    await gone;
    expect(ipc.listening("sync:done")).toBe(false);
  });

  it("outside the shell, listens to the mock event and reads the mock pending list", async () => {
    const seen: SyncEvent[] = [];
    const stop = listenSyncEvents((e) => seen.push(e));
    window.dispatchEvent(new CustomEvent("velmor:sync-mock", { detail: { kind: "started", module: "kb" } }));
    stop();
    window.dispatchEvent(new CustomEvent("velmor:sync-mock", { detail: { kind: "started", module: "kb" } }));
    expect(seen).toEqual([{ kind: "started", module: "kb" }]);
    expect(await fetchSyncPending("/kb", "/h")).toBeNull();
    localStorage.setItem("velmor.mobileMock", "true");
    localStorage.setItem("velmor.mobileMock.pending", JSON.stringify(["a.md"]));
    expect(await fetchSyncPending("/kb", "/h")).toEqual({ recorded: true, pending: ["a.md"] });
  });
});
