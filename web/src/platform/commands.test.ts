import { afterEach, describe, expect, it } from "vitest";
import { call, COMMAND_ARGS, type ArgSpec } from "./commands";
import { installFakeIpc, type FakeIpc } from "./testing/fakeIpc";
import schemaText from "./commandSchema.json?raw";

interface SchemaEntry {
  name: string;
  kind?: string;
  args: { key: string; type: string; optional: boolean }[];
  built: boolean;
}

// The list the core states of its own command table; the core's tests hold
// it against the registrations, these against the page's table.
const schema: SchemaEntry[] = JSON.parse(schemaText);

const byName = <T extends { name: string }>(list: T[]) => [...list].sort((a, b) => a.name.localeCompare(b.name));

describe("the page's command table", () => {
  it("names the same commands, argument keys, types and order as the core's schema", () => {
    const page = Object.entries(COMMAND_ARGS).map(([name, args]) => ({
      name,
      built: args !== null,
      args: Object.entries((args ?? {}) as Record<string, ArgSpec>).map(([key, spec]) => ({
        key,
        type: spec.replace(/\?$/, ""),
        optional: spec.endsWith("?"),
      })),
    }));
    const core = schema.map(({ name, built, args }) => ({ name, built, args }));
    expect(byName(page)).toEqual(byName(core));
  });
});

describe("call", () => {
  let ipc: FakeIpc;
  afterEach(() => ipc?.remove());

  it("sends the name and arguments as given and resolves with the core's answer", async () => {
    ipc = installFakeIpc({ write_text_file: () => "a (conflict laptop 1700000000).md", app_platform: () => "desktop" });
    const args = { path: "/v/a.md", content: "new", expect: "old", device: "laptop" };
    expect(await call("write_text_file", args)).toBe("a (conflict laptop 1700000000).md");
    expect(await call("app_platform")).toBe("desktop");
    expect(ipc.calls).toEqual([
      ["write_text_file", args],
      ["app_platform", {}],
    ]);
  });

  it("sends the bytes command's bytes as the whole request body", async () => {
    ipc = installFakeIpc({ ocr_image_data: () => "text" });
    const bytes = new Uint8Array([0x42, 0x4d]);
    expect(await call("ocr_image_data", { body: bytes })).toBe("text");
    expect(ipc.calls[0][1]).toBe(bytes);
  });

  it("rejects with the core's message unchanged", async () => {
    ipc = installFakeIpc({
      read_text_file: () => {
        throw "File does not exist: /v/gone.md";
      },
    });
    await expect(call("read_text_file", { path: "/v/gone.md" })).rejects.toBe("File does not exist: /v/gone.md");
  });

  it("refuses unknown names and wrong argument shapes at compile time", () => {
    // Never run: `tsc --noEmit` checks that each marked line is an error.
    const misuses = async () => {
      // @ts-expect-error misspelt command name
      await call("read_text_fil", { path: "/v/a.md" });
      // @ts-expect-error misspelt key
      await call("read_text_file", { pth: "/v/a.md" });
      // @ts-expect-error missing arguments
      await call("read_text_file");
      // @ts-expect-error a key the command does not take
      await call("read_text_file", { path: "/v/a.md", encoding: "utf8" });
      // @ts-expect-error a count sent as text
      await call("kb_backup_zip", { root: "/kb", backupFolder: "/b", filename: "k.zip", keep: "3" });
      // @ts-expect-error arguments to a command that takes none
      await call("app_platform", { platform: "ios" });
      // @ts-expect-error the answer is text, not a number
      const size: number = await call("read_text_file", { path: "/v/a.md" });
      return size;
    };
    expect(misuses).toBeTypeOf("function");
  });
});
