import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { readNote, writeNote, type SaveGuard } from "./notes";

let ipc: FakeIpc;
afterEach(() => ipc?.remove());

describe("readNote", () => {
  it("answers the note's text", async () => {
    ipc = installFakeIpc({ read_text_file: () => "# Plans\r\n\nline" });
    expect(await readNote("/v/Plans.md")).toBe("# Plans\r\n\nline");
    expect(ipc.calls).toEqual([["read_text_file", { path: "/v/Plans.md" }]]);
  });

  it("passes the core's refusal through unchanged", async () => {
    const message = "This looks like a binary file and can't be edited as text.";
    ipc = installFakeIpc({
      read_text_file: () => {
        throw message;
      },
    });
    await expect(readNote("/v/picture.md")).rejects.toBe(message);
  });
});

describe("writeNote", () => {
  const copy = "Plans (conflict laptop 1700000000).md";

  it.each<[string, SaveGuard, unknown, Record<string, unknown>, string | null]>([
    ["a clean save", { expect: "old", device: "laptop" }, null, { expect: "old", device: "laptop" }, null],
    ["a save over someone else's change", { expect: "old", device: "laptop" }, copy, { expect: "old", device: "laptop" }, copy],
    // Without a device the core names the computer itself.
    ["a save without a device", { expect: "" }, null, { expect: "" }, null],
  ])("%s is guarded by the text last seen and answers the conflict copy", async (_, guard, answer, sent, conflictCopy) => {
    ipc = installFakeIpc({ write_text_file: () => answer });
    expect(await writeNote("/v/Plans.md", "new", guard)).toEqual({ conflictCopy });
    // Always the guarded save: `expect` present, and never the old `atomic` switch.
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: "/v/Plans.md", content: "new", ...sent }]);
  });

  it("passes a failed save through unchanged", async () => {
    const message = "No space left on device (os error 28)";
    ipc = installFakeIpc({
      write_text_file: () => {
        throw message;
      },
    });
    await expect(writeNote("/v/Plans.md", "new", { expect: "old" })).rejects.toBe(message);
  });
});
