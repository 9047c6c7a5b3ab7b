import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QUIET_MS, whenWindowQuiet, type IdleWindow } from "./idleStart";

/** A window whose load, frames, idle callbacks and input the test drives. */
function fakeWindow(options: { loaded?: boolean; idleCallback?: boolean } = {}) {
  const listeners = new Map<string, (() => void)[]>();
  const frames: (() => void)[] = [];
  const idles: (() => void)[] = [];
  const win: IdleWindow = {
    document: { readyState: options.loaded ? "complete" : "loading" },
    addEventListener: (type, listener, opts) => {
      const once = () => {
        listeners.set(type, (listeners.get(type) ?? []).filter((l) => l !== once));
        listener();
      };
      listeners.set(type, [...(listeners.get(type) ?? []), opts?.once ? once : listener]);
    },
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
  };
  if (options.idleCallback !== false) win.requestIdleCallback = (callback) => idles.push(callback);
  const fire = (type: string) => (listeners.get(type) ?? []).forEach((l) => l());
  const paint = () => frames.splice(0).forEach((f) => f());
  const idle = () => idles.splice(0).forEach((f) => f());
  return { win, fire, paint, idle };
}

async function flush() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe("work started once the window is quiet", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits for the load, two painted frames and idle time, and runs once", async () => {
    const w = fakeWindow();
    const work = vi.fn();
    whenWindowQuiet(w.win, () => Date.now(), work);
    w.paint();
    w.idle();
    await flush();
    expect(work).not.toHaveBeenCalled();
    w.fire("load");
    w.paint();
    await flush();
    expect(work).not.toHaveBeenCalled();
    w.paint();
    await flush();
    w.idle();
    await flush();
    expect(work).toHaveBeenCalledTimes(1);
    w.fire("load");
    w.paint();
    w.paint();
    w.idle();
    await flush();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("puts the work off while the user types, and again for input during the idle wait", async () => {
    const w = fakeWindow({ loaded: true });
    const work = vi.fn();
    whenWindowQuiet(w.win, () => Date.now(), work);
    w.fire("keydown");
    w.paint();
    w.paint();
    await flush();
    vi.advanceTimersByTime(QUIET_MS - 1);
    w.idle();
    await flush();
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    await flush();
    // Idle time is asked for; a key pressed before it comes starts the wait again.
    w.fire("pointerdown");
    w.idle();
    await flush();
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(QUIET_MS);
    await flush();
    w.idle();
    await flush();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("hands the work a wait of its own for its later steps, and does without idle callbacks", async () => {
    const w = fakeWindow({ loaded: true, idleCallback: false });
    const steps: string[] = [];
    whenWindowQuiet(w.win, () => Date.now(), (quiet) => {
      steps.push("first");
      w.fire("wheel");
      void quiet().then(() => steps.push("second"));
    });
    w.paint();
    w.paint();
    await flush();
    vi.advanceTimersByTime(0);
    await flush();
    expect(steps).toEqual(["first"]);
    vi.advanceTimersByTime(QUIET_MS);
    await flush();
    vi.advanceTimersByTime(0);
    await flush();
    expect(steps).toEqual(["first", "second"]);
  });
});
