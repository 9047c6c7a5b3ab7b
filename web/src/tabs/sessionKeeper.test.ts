import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../base/testing/deferred";
import type { SessionDocument } from "./session";
import { SessionKeeper } from "./sessionKeeper";
import { makeTab } from "./tab";
import { WorkspaceStore, initialWorkspace } from "./workspaceStore";

afterEach(() => vi.useRealTimers());

function keeperWith(save: (doc: SessionDocument) => Promise<void>) {
  const store = new WorkspaceStore(initialWorkspace({ tabs: [makeTab("one")] }));
  const keeper = new SessionKeeper(store, { save, delayMs: 1500 });
  keeper.start();
  const addTab = (text: string) => store.setTabs((tabs) => [...tabs, makeTab(text)]);
  return { store, keeper, addTab };
}

describe("a restore's hold on the session file", () => {
  it("waits for a save already on its way, then lets no road write", async () => {
    vi.useFakeTimers();
    const landed: string[] = [];
    const first = deferred<void>();
    const save = vi.fn(async (doc: SessionDocument) => {
      if (save.mock.calls.length === 1) await first.promise;
      landed.push(doc.tabs.map((t) => t.content).join(","));
    });
    const { keeper, addTab } = keeperWith(save);
    addTab("two");
    void keeper.writeNow();
    let held = false;
    const holding = keeper.hold().then(() => (held = true));
    await Promise.resolve();
    expect(held).toBe(false);
    first.resolve();
    await holding;
    expect(landed).toEqual(["one,two"]);

    // The timer, an unload's write and a close's write all stop at the hold.
    addTab("three");
    await vi.advanceTimersByTimeAsync(5000);
    await keeper.writeNow();
    expect(save).toHaveBeenCalledTimes(1);

    // Released after a failed restore: the page's own session is kept again.
    keeper.release();
    await keeper.writeNow();
    expect(landed).toEqual(["one,two", "one,two,three"]);
  });

  it("a failed save in flight does not keep the hold waiting", async () => {
    const { keeper, addTab } = keeperWith(() => Promise.reject("disk full"));
    addTab("two");
    void keeper.writeNow();
    await expect(keeper.hold()).resolves.toBeUndefined();
    expect(keeper.isHeld).toBe(true);
  });
});

describe("a start from part of the session", () => {
  it("joins what is typed before the rest arrives, then writes whole documents once started", async () => {
    vi.useFakeTimers();
    const store = new WorkspaceStore(initialWorkspace({ tabs: [makeTab("one")] }));
    const whole: string[] = [];
    const joined: string[] = [];
    const names = (doc: SessionDocument) => doc.tabs.map((t) => t.content).join(",");
    const keeper = new SessionKeeper(store, {
      save: async (doc) => void whole.push(names(doc)),
      saveStarted: async (doc) => void joined.push(names(doc)),
      delayMs: 1500,
    });
    keeper.startPartial();
    // Nothing changed: nothing to write, on the timer or on a close.
    await keeper.writeNow();
    store.setTabs((tabs) => [...tabs, makeTab("two")]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(joined).toEqual(["one,two"]);
    store.setTabs((tabs) => [...tabs, makeTab("three")]);
    await keeper.writeNow();
    expect(joined).toEqual(["one,two", "one,two,three"]);
    expect(whole).toEqual([]);

    // The rest arrived and holds what was written: from now on the page writes whole documents.
    keeper.start();
    await keeper.writeNow();
    expect(whole).toEqual([]);
    store.setTabs((tabs) => [...tabs, makeTab("four")]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(whole).toEqual(["one,two,three,four"]);
    expect(joined).toHaveLength(2);
  });

  it("without a joining writer a partial start writes nothing", async () => {
    const store = new WorkspaceStore(initialWorkspace({ tabs: [makeTab("one")] }));
    const save = vi.fn(async () => undefined);
    const keeper = new SessionKeeper(store, { save });
    keeper.startPartial();
    store.setTabs((tabs) => [...tabs, makeTab("two")]);
    await keeper.writeNow();
    expect(save).not.toHaveBeenCalled();
  });
});

describe("getting the first save ready", () => {
  it("starts with the session, from the document as it is at each moment, and stops with the keeper", () => {
    const store = new WorkspaceStore(initialWorkspace({ tabs: [makeTab("one")] }));
    let current: (() => SessionDocument) | null = null;
    const stopped = vi.fn();
    const keeper = new SessionKeeper(store, {
      save: () => Promise.resolve(),
      prepare: (doc) => {
        current = doc;
        return stopped;
      },
    });
    expect(current).toBeNull();
    keeper.start();
    keeper.start();
    store.setTabs((tabs) => [...tabs, makeTab("two")]);
    expect(current!().tabs.map((t) => t.content)).toEqual(["one", "two"]);
    keeper.dispose();
    expect(stopped).toHaveBeenCalledTimes(1);
  });
});
