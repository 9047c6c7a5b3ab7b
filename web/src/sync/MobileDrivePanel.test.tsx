import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { click, mount, type Mounted } from "../ui/testing/render";
import { MobileDrivePanel } from "./MobileDrivePanel";

let ipc: FakeIpc | undefined;
let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  ipc = undefined;
  localStorage.clear();
  vi.restoreAllMocks();
});

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => undefined);
}

const status = () => m!.get('[data-testid="mobile-drive-status"]').textContent;

async function panel(answers: Record<string, (a: Record<string, unknown>) => unknown>, onSynced = vi.fn()) {
  ipc = installFakeIpc({ google_configured: () => true, google_status: () => true, google_account: () => ({ email: "p@example.com", name: "P" }), ...answers });
  m = mount(<MobileDrivePanel kbRoot="/phone/kb" onSynced={onSynced} />);
  await settle();
  return onSynced;
}

describe("MobileDrivePanel", () => {
  it("not configured: only the hint", async () => {
    await panel({ google_configured: () => false });
    expect(m!.text()).toBe("Google Drive sync isn’t available in this build.");
  });

  it.each([["0"], ["abc"], ["-5"], [null]])("a last sync of %s reads as never synced", async (stored) => {
    if (stored !== null) localStorage.setItem("velmor.sync.kbLastSyncMs", stored);
    await panel({});
    expect(m!.get("h3").textContent).toBe("Google Drive (connected)");
    expect(m!.text()).toContain("Syncing with p@example.com");
    expect(status()).toBe("Not synced yet. It runs by itself in the background.");
  });

  it("with the knowledge-base sync off, Sync now sends nothing; the checkbox stores the choice", async () => {
    await panel({});
    expect(m!.button("Sync now").disabled).toBe(true);
    click(m!.button("Sync now"));
    expect(ipc!.callsTo("drive_sync")).toHaveLength(0);
    click(m!.get('input[type="checkbox"]'));
    expect(localStorage.getItem("velmor.sync.kbSync")).toBe("true");
    expect(m!.button("Sync now").disabled).toBe(false);
  });

  it("Sync now runs the kb with the device's name, or Mobile; events of any module drive the status", async () => {
    localStorage.setItem("velmor.sync.kbSync", "true");
    const onSynced = await panel({ device_default_name: () => "" });
    await act(async () => m!.button("Sync now").click());
    await settle();
    expect(ipc!.callsTo("drive_sync")).toEqual([
      { module: "kb", localRoot: "/phone/kb", driveFolder: "velmor/kb", device: "Mobile", hold: [], parallel: 3, allowMassDelete: false, restore: false },
    ]);
    expect(m!.button("Sync now").disabled).toBe(true);
    expect(status()).toBe(" Syncing…");

    await act(() => ipc!.emit("sync:done", { module: "other", report: { uploaded: 2, downloaded: 0, deletedLocal: 0, deletedRemote: 0, conflicts: 0, deferred: 0, warnings: [] } }));
    expect(onSynced).toHaveBeenCalledTimes(1);
    expect(Number(localStorage.getItem("velmor.sync.kbLastSyncMs"))).toBeGreaterThan(0);
    expect(status()).toMatch(/^Last synced: /);

    await act(() => ipc!.emit("sync:started", { module: "kb" }));
    expect(status()).toBe(" Syncing…");
  });

  it("a failed run shows its message and asks whether the connection is still there", async () => {
    let connected = true;
    localStorage.setItem("velmor.sync.kbSync", "true");
    await panel({ google_status: () => connected, device_default_name: () => "Pixel" });
    connected = false;
    await act(() => ipc!.emit("sync:error", { module: "kb", message: "Your Google Drive connection has expired. Connect Google Drive again in Settings, Sync." }));
    await settle();
    expect(ipc!.callsTo("google_status")).toHaveLength(2);
    expect(m!.button("Connect Google Drive").disabled).toBe(false);
    expect(m!.text()).toContain("Sync failed: Your Google Drive connection has expired.");
  });

  it("a command that fails shows Sync failed with its text", async () => {
    localStorage.setItem("velmor.sync.kbSync", "true");
    await panel({ device_default_name: () => "Pixel", drive_sync: () => Promise.reject("bad args") });
    await act(async () => m!.button("Sync now").click());
    await settle();
    expect(status()).toBe("Sync failed: bad args");
    expect(m!.button("Sync now").disabled).toBe(false);
  });

  it("a sign-in that cannot open shows why and lets the user try again", async () => {
    await panel({ google_status: () => false, google_ios_connect: () => Promise.reject(new Error("no browser")) });
    await act(async () => m!.button("Connect Google Drive").click());
    await settle();
    expect(m!.text()).toContain("Connect failed: no browser");
    expect(m!.button("Connect Google Drive").disabled).toBe(false);
  });

  it("Connect opens the sign-in and waits for its outcome event", async () => {
    await panel({ google_status: () => false, google_ios_connect: () => null });
    await act(async () => m!.button("Connect Google Drive").click());
    await settle();
    expect(m!.text()).toContain("Opening Google sign-in…");
    expect(m!.button("Connect Google Drive").disabled).toBe(true);
    await act(() => ipc!.emit("google-connect-error", "access_denied"));
    expect(m!.text()).toContain("Connect failed: access_denied");
    await act(() => ipc!.emit("google-connected", null));
    await settle();
    expect(m!.get("h3").textContent).toBe("Google Drive (connected)");
  });

  it("Disconnect ignores a failure and shows Disconnected", async () => {
    await panel({ google_disconnect: () => Promise.reject("keyring") });
    await act(async () => m!.button("Disconnect").click());
    await settle();
    expect(m!.get("h3").textContent).toBe("Google Drive");
    expect(m!.text()).toContain("Disconnected");
  });
});
