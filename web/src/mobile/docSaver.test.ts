import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DocSaver, type SaveState } from "./docSaver";

interface Pending {
  text: string;
  resolve(): void;
  reject(e: unknown): void;
}

function rig() {
  const writes: Pending[] = [];
  const states: SaveState[] = [];
  const errors: unknown[] = [];
  const saver = new DocSaver({
    write: (text) => new Promise<void>((resolve, reject) => writes.push({ text, resolve, reject })),
    onState: (s) => states.push(s),
    onError: (e) => errors.push(e),
  });
  return { saver, writes, states, errors };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("DocSaver", () => {
  it("saves 600 ms after the last edit, once", async () => {
    const { saver, writes, states } = rig();
    saver.edit("a");
    await vi.advanceTimersByTimeAsync(400);
    saver.edit("ab");
    await vi.advanceTimersByTimeAsync(599);
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes.map((w) => w.text)).toEqual(["ab"]);
    writes[0].resolve();
    await settle();
    expect(states.at(-1)).toBe("saved");
    expect(saver.dirty).toBe(false);
  });

  it("a flush writes at once and resolves when the text is on disk", async () => {
    const { saver, writes } = rig();
    saver.edit("x");
    let done = false;
    const f = saver.flush().then(() => (done = true));
    await settle();
    expect(writes.map((w) => w.text)).toEqual(["x"]);
    expect(done).toBe(false);
    writes[0].resolve();
    await f;
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(1);
  });

  it("a failed flush rejects and keeps the text for the next try", async () => {
    const { saver, writes, errors } = rig();
    saver.edit("kept");
    const f = saver.flush();
    await settle();
    writes[0].reject("Not a directory (os error 20)");
    await expect(f).rejects.toBe("Not a directory (os error 20)");
    expect(errors).toEqual(["Not a directory (os error 20)"]);
    expect(saver.dirty).toBe(true);
    const again = saver.flush();
    await settle();
    expect(writes[1].text).toBe("kept");
    writes[1].resolve();
    await again;
    expect(saver.dirty).toBe(false);
  });

  it("never runs two writes at once, and the newest text lands last", async () => {
    const { saver, writes } = rig();
    saver.edit("old");
    void saver.flush();
    await settle();
    saver.edit("new");
    const second = saver.flush();
    await settle();
    expect(writes.map((w) => w.text)).toEqual(["old"]); // the second waits for the first
    writes[0].resolve();
    await settle();
    expect(writes.map((w) => w.text)).toEqual(["old", "new"]);
    writes[1].resolve();
    await second;
  });

  it("an edit made while a failing write runs is not overwritten by the failed text", async () => {
    const { saver, writes } = rig();
    saver.edit("first");
    const f = saver.flush();
    await settle();
    saver.edit("second");
    writes[0].reject("disk full");
    await expect(f).rejects.toBe("disk full");
    const g = saver.flush();
    await settle();
    expect(writes[1].text).toBe("second");
    writes[1].resolve();
    await g;
  });
});
