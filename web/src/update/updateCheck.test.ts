import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { autoUpdateCheck, installUpdate, updatesSupported } from "./updateCheck";

import { ANDROID, IPHONE, LINUX, MAC } from "./testing/agents";

const HOUR = 3_600_000;
const NOW = 1_750_000_000_000;

let ipc: FakeIpc | undefined;
const agent = (ua: string) => vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);

beforeEach(() => localStorage.clear());
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
  vi.restoreAllMocks();
});

describe("updatesSupported", () => {
  it.each([
    ["a Mac in the shell", MAC, true, true],
    ["Linux in the shell", LINUX, true, false],
    ["Android, whose agent also names Linux", ANDROID, true, false],
    ["an iPhone", IPHONE, true, false],
    ["a Mac outside the shell", MAC, false, false],
  ])("%s", (_, ua, inShell, supported) => {
    if (inShell) ipc = installFakeIpc();
    expect(updatesSupported(ua)).toBe(supported);
  });
});

describe("autoUpdateCheck", () => {
  const offering = (answer: unknown) => installFakeIpc({ "plugin:updater|check": () => answer });

  it.each([
    ["23 hours ago", String(NOW - 23 * HOUR), false],
    ["25 hours ago", String(NOW - 25 * HOUR), true],
    ["never", null, true],
    ["not a number", "soon", true],
  ])("on a Mac, last checked %s", async (_, stored, checks) => {
    agent(MAC);
    if (stored !== null) localStorage.setItem("velmor.update.lastCheck", stored);
    ipc = offering({ version: "2.0.0", body: "Faster saves", date: "2026-01-02" });
    const found = await autoUpdateCheck(() => NOW);
    expect(ipc.callsTo("plugin:updater|check").length).toBe(checks ? 1 : 0);
    expect(found).toEqual(checks ? { version: "2.0.0", notes: "Faster saves", date: "2026-01-02" } : null);
    expect(localStorage.getItem("velmor.update.lastCheck")).toBe(checks ? String(NOW) : stored);
  });

  it("a check that finds nothing still counts as done", async () => {
    agent(MAC);
    ipc = offering(null);
    expect(await autoUpdateCheck(() => NOW)).toBeNull();
    expect(localStorage.getItem("velmor.update.lastCheck")).toBe(String(NOW));
  });

  it("a failed check gives nothing and is tried again next time", async () => {
    agent(MAC);
    localStorage.setItem("velmor.update.lastCheck", String(NOW - 30 * HOUR));
    ipc = installFakeIpc({
      "plugin:updater|check": () => {
        throw "signature did not verify";
      },
    });
    expect(await autoUpdateCheck(() => NOW)).toBeNull();
    expect(localStorage.getItem("velmor.update.lastCheck")).toBe(String(NOW - 30 * HOUR));
  });

  it.each([["Linux", LINUX], ["Android", ANDROID], ["an iPhone", IPHONE]])("on %s never asks the updater nor writes the key", async (_, ua) => {
    agent(ua);
    ipc = offering({ version: "2.0.0" });
    expect(await autoUpdateCheck(() => NOW)).toBeNull();
    expect(ipc.calls).toEqual([]);
    expect(localStorage.getItem("velmor.update.lastCheck")).toBeNull();
  });
});

describe("installUpdate", () => {
  it("refuses where updates are not supported", async () => {
    agent(LINUX);
    ipc = installFakeIpc();
    await expect(installUpdate(() => undefined)).rejects.toBe("Updates aren't available on this platform.");
    expect(ipc.calls).toEqual([]);
  });

  it("refuses when the update went away since it was offered", async () => {
    agent(MAC);
    ipc = installFakeIpc({ "plugin:updater|check": () => null });
    await expect(installUpdate(() => undefined)).rejects.toBe("No update available any more.");
  });

  it("reports the download from its start to its end", async () => {
    agent(MAC);
    const updater = await import("../platform/updater");
    vi.spyOn(updater, "check").mockResolvedValue({
      version: "2.0.0",
      async downloadAndInstall(onEvent) {
        onEvent?.({ event: "Started", data: { contentLength: 300 } });
        onEvent?.({ event: "Progress", data: { chunkLength: 100 } });
        onEvent?.({ event: "Progress", data: { chunkLength: 200 } });
        onEvent?.({ event: "Finished" });
      },
    });
    ipc = installFakeIpc();
    const seen: [number, number | undefined][] = [];
    await installUpdate((received, total) => seen.push([received, total]));
    expect(seen).toEqual([
      [0, 300],
      [100, 300],
      [300, 300],
      [300, 300],
    ]);
  });
});
