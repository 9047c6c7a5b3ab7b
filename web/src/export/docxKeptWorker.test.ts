import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildDocxBase64 } from "./docx";

/**
 * A stand-in for the Word worker with the real one's state: one note's text
 * between its parse and its pack, answered a moment later, as a worker does.
 * A pack answers with the text it holds, so a file built from another
 * note's parse shows.
 */
class FakeWorker {
  static made = 0;
  static failNextPack = false;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { message: string }) => void) | null = null;
  private held: string | null = null;
  constructor() {
    FakeWorker.made += 1;
  }
  postMessage(m: { step: "parse"; markdown: string } | { step: "pack" }) {
    setTimeout(() => {
      if (m.step === "parse") {
        this.held = m.markdown;
        this.onmessage?.({ data: { ok: true, value: { images: [], diagrams: [] } } });
      } else if (FakeWorker.failNextPack) {
        FakeWorker.failNextPack = false;
        this.onmessage?.({ data: { ok: false, message: "out of memory" } });
      } else {
        this.onmessage?.({ data: { ok: true, value: `file of ${this.held}` } });
      }
    }, 5);
  }
  terminate() {}
}

describe("the kept Word worker", () => {
  beforeEach(() => {
    FakeWorker.made = 0;
    vi.stubGlobal("Worker", FakeWorker);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("builds one file at a time, each from its own note, in one worker; a worker that failed is replaced", async () => {
    const files = await Promise.all([buildDocxBase64("note A", null), buildDocxBase64("note B", null), buildDocxBase64("note C", null)]);
    expect(files).toEqual(["file of note A", "file of note B", "file of note C"]);
    expect(FakeWorker.made).toBe(1);

    FakeWorker.failNextPack = true;
    await expect(buildDocxBase64("note D", null)).rejects.toThrow("out of memory");
    expect(await buildDocxBase64("note E", null)).toBe("file of note E");
    expect(FakeWorker.made).toBe(2);
  });
});
