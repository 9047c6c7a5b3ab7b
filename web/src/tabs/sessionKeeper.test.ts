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
