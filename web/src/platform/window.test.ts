import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "./testing/fakeIpc";
import { CLOSE_REQUESTED_EVENT, getCurrentWindow } from "./window";
import { DRAG_DROP_EVENT, getCurrentWebview, type DragDropEvent } from "./webview";

let ipc: FakeIpc;
const cleanups: (() => void)[] = [];

afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  ipc?.remove();
});

async function hook(handler: Parameters<ReturnType<typeof getCurrentWindow>["onCloseRequested"]>[0]) {
  const stop = await getCurrentWindow().onCloseRequested(handler);
  cleanups.push(stop);
  return stop;
}

describe("close request", () => {
  it("ends the window when no handler holds it, after every handler ran in order", async () => {
    ipc = installFakeIpc();
    const order: string[] = [];
    let releaseFirst!: () => void;
    const firstMayFinish = new Promise<void>((r) => (releaseFirst = r));
    await hook(async () => {
      await firstMayFinish;
      order.push("first");
    });
    await hook(() => void order.push("second"));
    const handled = ipc.emit(CLOSE_REQUESTED_EVENT, {});
    // The second handler waits for the first, and the window for both.
    expect(order).toEqual([]);
    expect(ipc.callsTo("plugin:window|destroy")).toHaveLength(0);
    releaseFirst();
    await handled;
    expect(order).toEqual(["first", "second"]);
    expect(ipc.callsTo("plugin:window|destroy")).toHaveLength(1);
  });

  it("keeps the window when a handler prevents it, so the handler can end it later", async () => {
    ipc = installFakeIpc();
    let finishBackup!: () => void;
    const backup = new Promise<void>((r) => (finishBackup = r));
    await hook((e) => {
      e.preventDefault();
      void backup.then(() => getCurrentWindow().destroy());
    });
    await ipc.emit(CLOSE_REQUESTED_EVENT, {});
    expect(ipc.callsTo("plugin:window|destroy")).toHaveLength(0);
    const destroyed = ipc.nextCall("plugin:window|destroy");
    finishBackup();
    await destroyed;
    expect(ipc.callsTo("plugin:window|destroy")).toHaveLength(1);
  });

  it("a failing handler does not keep the window open", async () => {
    ipc = installFakeIpc();
    const reported = vi.spyOn(console, "error").mockImplementation(() => undefined);
    cleanups.push(() => reported.mockRestore());
    await hook(() => {
      throw new Error("broken handler");
    });
    await ipc.emit(CLOSE_REQUESTED_EVENT, {});
    expect(ipc.callsTo("plugin:window|destroy")).toHaveLength(1);
    expect(reported).toHaveBeenCalledWith("A close handler failed:", new Error("broken handler"));
  });

  it("stops listening once the last handler is removed, so the host closes at once", async () => {
    ipc = installFakeIpc();
    const a = await hook(() => undefined);
    const b = await hook(() => undefined);
    expect(ipc.listening(CLOSE_REQUESTED_EVENT)).toBe(true);
    // Removing one of two handlers leaves the listener alone; removing the
    // last one stops it.
    const stopped = ipc.nextUnlisten(CLOSE_REQUESTED_EVENT);
    a();
    expect(ipc.listening(CLOSE_REQUESTED_EVENT)).toBe(true);
    b();
    await stopped;
    expect(ipc.listening(CLOSE_REQUESTED_EVENT)).toBe(false);
    // A later handler listens again.
    await hook(() => undefined);
    expect(ipc.listening(CLOSE_REQUESTED_EVENT)).toBe(true);
  });
});

describe("window actions", () => {
  it("send the granted commands with their arguments", async () => {
    ipc = installFakeIpc({ "plugin:window|is_fullscreen": () => true });
    const w = getCurrentWindow();
    expect(await w.isFullscreen()).toBe(true);
    await w.setFullscreen(false);
    await w.unminimize();
    await w.show();
    await w.setFocus();
    expect(ipc.calls.map(([c]) => c)).toEqual([
      "plugin:window|is_fullscreen",
      "plugin:window|set_fullscreen",
      "plugin:window|unminimize",
      "plugin:window|show",
      "plugin:window|set_focus",
    ]);
    expect(ipc.callsTo("plugin:window|set_fullscreen")).toEqual([{ value: false }]);
  });
});

describe("dropped files", () => {
  it("reach the handler as the host sent them", async () => {
    ipc = installFakeIpc();
    const seen: DragDropEvent[] = [];
    cleanups.push(await getCurrentWebview().onDragDropEvent((e) => seen.push(e.payload)));
    const drop: DragDropEvent = { type: "drop", paths: ["/home/u/a b.md", "/home/u/pic.png"], position: { x: 3, y: 4 } };
    ipc.emit(DRAG_DROP_EVENT, { type: "enter", paths: [], position: { x: 1, y: 2 } });
    ipc.emit(DRAG_DROP_EVENT, drop);
    expect(seen.map((e) => e.type)).toEqual(["enter", "drop"]);
    expect(seen[1]).toEqual(drop);
  });
});
