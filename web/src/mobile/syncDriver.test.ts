import { describe, expect, it, vi } from "vitest";
import { rootRelativePath } from "../sync/syncClient";
import { heldPathsFor, SyncDriver, type SyncDriverDeps } from "./syncDriver";

function rig(over: Partial<SyncDriverDeps> = {}) {
  let now = 1_000_000;
  const sent: { root: string; device: string; hold: string[]; parallel: number; options: object }[] = [];
  const deps: SyncDriverDeps = {
    kbRoot: () => "/kb",
    kbSyncOn: () => true,
    paceSecs: () => 600,
    parallel: () => 3,
    now: () => now,
    googleConnected: async () => true,
    deviceName: async () => "phone-host",
    heldPaths: () => ["E1.md"],
    driveSync: async (root, device, hold, parallel, options) => {
      sent.push({ root, device, hold, parallel, options });
    },
    ...over,
  };
  const driver = new SyncDriver(deps, null);
  return { driver, sent, advance: (ms: number) => (now += ms) };
}

describe("automatic runs", () => {
  it("send the device, the held paths and the flags, then wait for an event", async () => {
    const { driver, sent } = rig();
    expect(await driver.attempt()).toBe(true);
    expect(sent).toEqual([{ root: "/kb", device: "phone-host", hold: ["E1.md"], parallel: 3, options: { allowMassDelete: false, restore: false } }]);
    expect(driver.state.running).toBe(true);
    // Still running: a forced attempt is skipped too.
    expect(await driver.attempt({ force: true })).toBe(false);
    driver.onEvent({ kind: "done", module: "kb", report: {} as never });
    expect(driver.state.running).toBe(false);
    expect(driver.state.lastSyncedMs).toBe(1_000_000);
  });

  it.each([
    ["sync off", { kbSyncOn: () => false }],
    ["no root", { kbRoot: () => null }],
    ["Google not connected", { googleConnected: async () => false }],
    ["Google status fails", { googleConnected: () => Promise.reject("no") }],
  ])("are skipped with %s, and leave running clear", async (_what, over) => {
    const { driver, sent } = rig(over);
    expect(await driver.attempt({ force: true })).toBe(false);
    expect(sent).toHaveLength(0);
    expect(driver.state.running).toBe(false);
  });

  it("keep the pace unless forced", async () => {
    const { driver, sent, advance } = rig();
    await driver.attempt();
    driver.onEvent({ kind: "error", module: "kb", message: "offline" });
    advance(599_000);
    expect(await driver.attempt()).toBe(false);
    expect(await driver.attempt({ force: true })).toBe(true);
    driver.onEvent({ kind: "error", module: "kb", message: "offline" });
    advance(600_000);
    expect(await driver.attempt()).toBe(true);
    expect(sent).toHaveLength(3); // the paced attempt in between was never sent
  });

  it("clear running when the request is refused", async () => {
    const { driver } = rig({ driveSync: () => Promise.reject("Command drive_sync not found") });
    expect(await driver.attempt()).toBe(false);
    expect(driver.state.running).toBe(false);
  });

  it("stop after Not now, and run at once with the answer's flag", async () => {
    const { driver, sent } = rig();
    driver.onEvent({ kind: "error", module: "kb", message: "guard", guard: { deleteLocal: 5, localTotal: 6, deleteRemote: 0, remoteTotal: 6 } });
    expect(driver.state.guardOpen).toBe(true);
    await driver.answerGuard("later");
    expect(driver.state.guard).toBeNull();
    expect(await driver.attempt({ force: true })).toBe(false);
    await driver.answerGuard("restore");
    expect(sent.at(-1)?.options).toEqual({ allowMassDelete: false, restore: true });
    expect(driver.state.guardOpen).toBe(false);
  });

  it("do nothing once the driver stopped", async () => {
    const { driver, sent } = rig();
    driver.stop();
    expect(await driver.attempt({ force: true })).toBe(false);
    expect(sent).toHaveLength(0);
  });
});

describe("the manual run", () => {
  it.each([
    ["sync off", { kbSyncOn: () => false }, "Turn on Knowledge Base sync in Settings first."],
    ["Google not connected", { googleConnected: async () => false }, "Connect Google Drive in Settings first."],
    ["a refused request", { driveSync: () => Promise.reject("Command drive_sync not found") }, "Sync failed: Command drive_sync not found"],
  ])("says so with %s and leaves running clear", async (_what, over, message) => {
    const { driver } = rig(over);
    expect(await driver.manual()).toBe(message);
    expect(driver.state.running).toBe(false);
  });

  it("refuses while a run is under way", async () => {
    const driveSync = vi.fn(async () => undefined);
    const { driver } = rig({ driveSync });
    expect(await driver.manual()).toBe("");
    expect(await driver.manual()).toBe("Sync is already running…");
    expect(driveSync).toHaveBeenCalledTimes(1);
  });
});

describe("held paths", () => {
  const kb = (path: string | null, read = false) => ({ kind: "kb", path, read });
  it.each([
    ["an entry being edited", kb("/kb/E1.md"), null, ["E1.md"]],
    ["an entry being read holds nothing", kb("/kb/E1.md", true), null, []],
    ["a note is never held", { kind: "note", path: "/kb/n.md", read: false }, null, []],
    ["the new entry once, after the open one", kb("/kb/sub/E2.md"), "/kb/sub/E2.md", ["sub/E2.md"]],
    ["both, in order", kb("/kb/A.md"), "/kb/B.md", ["A.md", "B.md"]],
    ["letter case is kept: two files", kb("/kb/E.md"), "/kb/e.md", ["E.md", "e.md"]],
    ["outside the root, or another case of it, is left out", kb("/KB/E.md"), "/kbx/E.md", []],
    ["the root itself is left out", kb("/kb"), null, []],
  ])("%s", (_what, doc, pending, expected) => {
    expect(heldPathsFor("/kb", doc, pending, rootRelativePath)).toEqual(expected);
  });
});
