import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, press, type Mounted } from "../ui/testing/render";
import type { GoogleConnection } from "../google/useGoogleConnection";
import { SyncGuardDialog } from "./SyncGuardDialog";
import { KbSyncCard, SyncPage, type SyncPageProps } from "./SyncPage";
import { describeSyncGuard, syncReadiness, syncSteps, syncsWithText } from "./syncScreens";
import { DEFAULT_SYNC_SETTINGS, type SyncSettings } from "./syncSettings";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

const LOCAL: SyncSettings = { ...DEFAULT_SYNC_SETTINGS, hub: { provider: "local", localPath: "/h" } };
const IDLE = { running: [], message: "", isError: false };

describe("texts", () => {
  it.each([
    [{ deleteLocal: 3, localTotal: 6, deleteRemote: 0, remoteTotal: 6 }, "3 of 6 files on this device", "They are no longer in the sync folder."],
    [{ deleteLocal: 0, localTotal: 1, deleteRemote: 1, remoteTotal: 1 }, "1 of 1 file in the sync folder", "They are no longer on this device."],
    [{ deleteLocal: 2, localTotal: 2, deleteRemote: 5, remoteTotal: 9 }, "5 of 9 files in the sync folder", "They are no longer on this device."],
    [{ deleteLocal: 300, localTotal: 501, deleteRemote: 0, remoteTotal: 501 }, "300 of 501 files on this device", "They are no longer in the sync folder."],
  ])("guard %j", (guard, what, why) => {
    expect(describeSyncGuard(guard)).toEqual({ what, why });
  });

  it.each([
    ["no folder", LOCAL, "", "Choose a Knowledge Base folder above first.", ["done", "done", "current"]],
    ["no hub", DEFAULT_SYNC_SETTINGS, "/kb", "Sync is not set up yet.", ["current", "locked", "locked"]],
    ["equal folders", { ...LOCAL, hub: { provider: "local", localPath: "/kb/" } }, "/kb", "Hub folder and KB folder must be different.", ["done", "current", "locked"]],
    ["no hub folder", { ...LOCAL, hub: { provider: "local", localPath: "" } }, "/kb", "The sync folder is not chosen yet.", ["done", "current", "locked"]],
    ["drive, not connected", { ...LOCAL, hub: { provider: "drive", localPath: "" } }, "/kb", "Your Google account is not connected yet.", ["done", "current", "locked"]],
    ["ready, off", LOCAL, "/kb", null, ["done", "done", "current"]],
    ["ready, on", { ...LOCAL, kbSync: true }, "/kb", null, ["done", "done", "done"]],
  ] as const)("readiness and steps: %s", (_n, settings, folder, readiness, steps) => {
    expect(syncReadiness(settings as SyncSettings, folder, false)).toBe(readiness);
    expect(syncSteps(settings as SyncSettings, folder, false)).toEqual(steps);
  });

  it("a Drive hub is ready once Google is connected, and step 3 is done with kbSync on", () => {
    const drive: SyncSettings = { ...LOCAL, hub: { provider: "drive", localPath: "" }, kbSync: true };
    expect(syncReadiness(drive, "/kb", true)).toBeNull();
    expect(syncSteps(drive, "/kb", true)).toEqual(["done", "done", "done"]);
    expect(syncSteps(drive, "/kb", false)).toEqual(["done", "current", "done"]);
  });

  it("names where a local hub syncs with '/' whatever its name holds", () => {
    expect(syncsWithText({ ...LOCAL, hub: { provider: "local", localPath: "/mnt/a\\b/" } })).toBe("/mnt/a\\b/velmor/kb");
    expect(syncsWithText({ ...LOCAL, hub: { provider: "drive", localPath: "" } })).toBe("Google Drive: velmor/kb");
  });
});

function google(over: Partial<GoogleConnection> = {}): GoogleConnection {
  return {
    configured: false,
    connected: false,
    busy: false,
    message: "",
    account: null,
    connect: vi.fn(async () => undefined),
    cancel: vi.fn(),
    disconnect: vi.fn(async () => undefined),
    ...over,
  };
}

function props(over: Partial<SyncPageProps> = {}): SyncPageProps {
  return {
    syncSettings: LOCAL,
    syncStatus: IDLE,
    kbFolder: "/kb",
    onSyncChange: vi.fn(),
    onChooseSyncFolder: vi.fn(async () => "/picked"),
    onRunSync: vi.fn(),
    ...over,
  };
}

describe("the Sync page", () => {
  it("offers Drive only when configured; Off also switches kbSync off; drive to local leaves the folder unchosen", () => {
    const p = props({ syncSettings: { ...LOCAL, kbSync: true } });
    m = mount(<SyncPage {...p} />);
    const drive = () => m!.get<HTMLButtonElement>('[role="radio"]');
    expect(drive().disabled).toBe(true);
    expect(drive().textContent).toBe("Google DriveNot available in this build");
    m.render(<SyncPage {...p} google={google({ configured: true })} />);
    expect(drive().disabled).toBe(false);
    expect(drive().textContent).toBe("Google DriveYour own Drive account");
    click(drive());
    expect(p.onSyncChange).toHaveBeenLastCalledWith({ ...LOCAL, kbSync: true, hub: { provider: "drive", localPath: "" } });
    click(m.button("OffNothing is synced"));
    expect(p.onSyncChange).toHaveBeenLastCalledWith({ ...LOCAL, hub: null, kbSync: false });
    m.render(<SyncPage {...p} syncSettings={{ ...LOCAL, hub: { provider: "drive", localPath: "" } }} />);
    click(m.button("A synced folderDropbox, OneDrive, Google Drive for desktop or a NAS"));
    expect(p.onSyncChange).toHaveBeenLastCalledWith({ ...LOCAL, hub: { provider: "local", localPath: "" } });
  });

  it("a Drive hub: step 2 connects; connected, the job runs on Drive and the card names velmor/kb", () => {
    const settings: SyncSettings = { ...LOCAL, hub: { provider: "drive", localPath: "" }, kbSync: true };
    const p = props({ syncSettings: settings });
    m = mount(<SyncPage {...p} google={google({ configured: true })} googleConnected={false} />);
    expect(m.get('[data-step="2"] h3').textContent).toBe("2 Connect");
    expect(m.get('[data-testid="google-status"]').textContent).toBe("Not connected");
    expect(m.text()).toContain("Finish step 2 first.");
    m.render(
      <>
        <SyncPage {...p} google={google({ configured: true, connected: true })} googleConnected />
        <KbSyncCard {...p} google={google({ configured: true, connected: true })} googleConnected />
      </>,
    );
    expect(m.get('[data-step="2"]').dataset.state).toBe("done");
    expect(m.get('[data-testid="syncs-with"]').textContent).toBe("Google Drive: velmor/kb");
    click(m.button("Sync now"));
    expect(p.onRunSync).toHaveBeenCalledWith({ module: "kb", provider: "drive", localRoot: "/kb", remote: "velmor/kb" });
  });

  it("Choose… sets the hub to the picked folder; a cancelled dialog changes nothing", async () => {
    const p = props();
    m = mount(<SyncPage {...p} />);
    await act(async () => m!.button("Choose…").click());
    expect(p.onSyncChange).toHaveBeenCalledWith({ ...LOCAL, hub: { provider: "local", localPath: "/picked" } });
    const q = props({ onChooseSyncFolder: vi.fn(async () => null) });
    m.render(<SyncPage {...q} />);
    await act(async () => m!.button("Choose…").click());
    expect(q.onSyncChange).not.toHaveBeenCalled();
  });

  it("overlapping folders disable both checkboxes and show why", () => {
    const p = props({ syncSettings: { ...LOCAL, hub: { provider: "local", localPath: "/kb" } } });
    m = mount(
      <>
        <SyncPage {...p} />
        <KbSyncCard {...p} />
      </>,
    );
    const boxes = Array.from(document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')).slice(0, 1);
    boxes.push(m.get<HTMLInputElement>('[data-testid="kb-sync-card"] input[type="checkbox"]'));
    expect(boxes.every((b) => b.disabled)).toBe(true);
    expect(m.text()).toContain("Hub folder and KB folder must be different.");
  });

  it("Sync now reads Syncing… and is disabled while running; idle it shows the last sync time", () => {
    const settings = { ...LOCAL, kbSync: true, kbLastSyncMs: Date.UTC(2026, 11, 16, 12) };
    const p = props({ syncSettings: settings, syncStatus: { running: ["kb"], message: "Syncing…", isError: false } });
    m = mount(
      <>
        <SyncPage {...p} />
        <KbSyncCard {...p} />
      </>,
    );
    const busy = Array.from(document.querySelectorAll("button")).filter((b) => b.textContent === "Syncing…");
    expect(busy).toHaveLength(2);
    expect(busy.every((b) => b.disabled)).toBe(true);
    m.render(<SyncPage {...p} syncStatus={IDLE} />);
    expect(m.get('[data-testid="sync-status"]').textContent).toMatch(/^Last synced /);
    click(m.button("Sync now"));
    expect(p.onRunSync).toHaveBeenCalledWith({ module: "kb", provider: "local", localRoot: "/kb", remote: "/h/velmor/kb" });
    m.render(<SyncPage {...p} syncStatus={{ running: [], message: "boom", isError: true }} />);
    expect(m.get('[data-testid="sync-status"]').textContent).toBe("Error: boom");
  });

  it("while the guard's question is open, its stop is not shown again as an error on the page or the card", () => {
    const stopped = { running: [], message: "Sync stopped: it was about to remove 300 of 501 files", isError: true };
    const p = props({ syncSettings: { ...LOCAL, kbSync: true, kbLastSyncMs: Date.UTC(2026, 11, 16, 12) }, syncStatus: stopped });
    const page = (guardOpen: boolean) => (
      <>
        <SyncPage {...p} guardOpen={guardOpen} />
        <KbSyncCard {...p} guardOpen={guardOpen} />
      </>
    );
    const lines = () => Array.from(document.querySelectorAll('[data-testid="sync-status"]'), (e) => [e.textContent, e.classList.contains("error")]);
    m = mount(page(true));
    const calm = [expect.stringMatching(/^Last synced /), false];
    expect(lines()).toEqual([calm, calm]);
    m.render(page(false));
    expect(lines()).toEqual([[`Error: ${stopped.message}`, true], [`Error: ${stopped.message}`, true]]);
  });

  it("the card without a folder shows the readiness text without the set-up link", () => {
    m = mount(<KbSyncCard {...props({ kbFolder: "" })} />);
    expect(m.text()).toContain("Choose a Knowledge Base folder above first.");
    expect(m.text()).not.toContain("Set up sync →");
  });
});

describe("the guard dialog", () => {
  const guard = { deleteLocal: 300, localTotal: 501, deleteRemote: 0, remoteTotal: 501 };
  it.each([
    ["Not now", null],
    ["Remove them", { allowMassDelete: true }],
    ["Put them back", { restore: true }],
  ])("%s answers once", (label, answer) => {
    const onAnswer = vi.fn();
    m = mount(<SyncGuardDialog guard={guard} onAnswer={onAnswer} />);
    click(m.button(label));
    click(m.button(label));
    expect(onAnswer.mock.calls).toEqual([[answer]]);
  });

  it("focuses Put them back; Escape answers Not now", () => {
    const onAnswer = vi.fn();
    m = mount(<SyncGuardDialog guard={guard} onAnswer={onAnswer} />);
    expect(document.activeElement?.textContent).toBe("Put them back");
    expect(m.text()).toContain("It was about to remove 300 of 501 files on this device. They are no longer in the sync folder.");
    press(document.activeElement!, "Escape");
    expect(onAnswer.mock.calls).toEqual([[null]]);
  });
});
