import { describe, expect, it } from "vitest";
import { deferred } from "../base/testing/deferred";
import { AutoBackupPassword } from "./autoBackupPassword";

/** A keyring in memory that can be made to refuse, and whose writes can be held. */
function keyring(initial = "") {
  const k = {
    held: "" as string,
    writes: [] as string[],
    readFails: null as string | null,
    writeFails: null as string | null,
    gate: null as Promise<void> | null,
    read: async () => {
      if (k.readFails) throw k.readFails;
      return k.held;
    },
    write: async (password: string) => {
      k.writes.push(password);
      if (k.gate) await k.gate;
      if (k.writeFails) throw k.writeFails;
      k.held = password;
    },
  };
  k.held = initial;
  return k;
}

function storageWith(entries: Record<string, string>) {
  const map = new Map(Object.entries(entries));
  return { map, storage: { getItem: (key: string) => map.get(key) ?? null, removeItem: (key: string) => void map.delete(key) } };
}

const KEY = "velmor.autobackup.passphrase";

describe("the password moves out of local storage at start", () => {
  it.each([
    ["the keyring takes it", null, "legacy", false],
    ["the keyring refuses it", "Cannot create an item in a locked collection", "", true],
  ])("when %s", async (_, writeFails, held, keyStays) => {
    const k = keyring();
    k.writeFails = writeFails;
    const { map, storage } = storageWith({ [KEY]: "legacy", "velmor.other": "x" });
    const p = new AutoBackupPassword({ read: k.read, write: k.write, storage });
    await p.start();
    expect(k.held).toBe(held);
    expect(map.has(KEY)).toBe(keyStays);
    expect(map.get("velmor.other")).toBe("x");
    expect(p.state()).toEqual({ value: held, problem: writeFails ? writeFails : null });
  });

  it("keeps the key when the keyring does not give the value back", async () => {
    const k = keyring();
    const { map, storage } = storageWith({ [KEY]: "legacy" });
    const p = new AutoBackupPassword({ read: k.read, write: async () => undefined, storage });
    await p.start();
    expect(map.get(KEY)).toBe("legacy");
    expect(p.state().problem).toBe("The keyring did not keep the password.");
  });

  it("drops an empty key without clearing what the keyring holds", async () => {
    const k = keyring("kept");
    const { map, storage } = storageWith({ [KEY]: "" });
    const p = new AutoBackupPassword({ read: k.read, write: k.write, storage });
    await p.start();
    expect(k.writes).toEqual([]);
    expect(map.has(KEY)).toBe(false);
    expect(p.state().value).toBe("kept");
  });
});

describe("writing the password", () => {
  it("shows a failed write's message until a write succeeds", async () => {
    const k = keyring("old");
    const p = new AutoBackupPassword({ read: k.read, write: k.write, storage: null });
    await p.start();
    k.writeFails = "Cannot unlock the keyring";
    await p.set("new");
    expect(p.state()).toEqual({ value: "new", problem: "Cannot unlock the keyring" });
    expect(k.held).toBe("old");
    k.writeFails = null;
    await p.set("new");
    expect(p.state()).toEqual({ value: "new", problem: null });
    expect(k.held).toBe("new");
  });

  it("never erases a password it could not read", async () => {
    const k = keyring("the user's");
    k.readFails = "The keyring is locked";
    const p = new AutoBackupPassword({ read: k.read, write: k.write, storage: null });
    await p.start();
    expect(p.state()).toEqual({ value: "", problem: "The keyring is locked" });
    await p.set("");
    expect(k.writes).toEqual([]);
    await p.set("typed");
    expect(k.held).toBe("typed");
  });

  it("coalesces writes queued behind a slow one to the newest", async () => {
    const k = keyring();
    const p = new AutoBackupPassword({ read: k.read, write: k.write, storage: null });
    await p.start();
    const gate = deferred<void>();
    k.gate = gate.promise;
    const first = p.set("a");
    void p.set("ab");
    const last = p.set("abc");
    expect(p.state().value).toBe("abc");
    gate.resolve();
    await Promise.all([first, last]);
    expect(k.writes).toEqual(["a", "abc"]);
    expect(k.held).toBe("abc");
  });

  // Every listener redraws the settings page: a key typed must cost one
  // redraw, and the keyring's plain "done" none.
  it("tells its listeners of what changed, never of a write that changed nothing shown", async () => {
    const k = keyring();
    const p = new AutoBackupPassword({ read: k.read, write: k.write, storage: null });
    await p.start();
    const heard: { value: string; problem: string | null }[] = [];
    p.subscribe(() => heard.push(p.state()));
    await p.set("a");
    await p.set("ab");
    expect(heard).toEqual([
      { value: "a", problem: null },
      { value: "ab", problem: null },
    ]);
    k.writeFails = "Cannot unlock the keyring";
    await p.set("abc");
    await p.set("abc");
    k.writeFails = null;
    await p.set("abcd");
    expect(heard.slice(2)).toEqual([
      { value: "abc", problem: null },
      { value: "abc", problem: "Cannot unlock the keyring" },
      { value: "abcd", problem: "Cannot unlock the keyring" },
      { value: "abcd", problem: null },
    ]);
  });
});

describe("the password a run seals with", () => {
  it("is read after pending writes, and a keyring that cannot answer rejects with its message", async () => {
    const k = keyring();
    const p = new AutoBackupPassword({ read: k.read, write: k.write, storage: null });
    await p.start();
    await expect(p.current()).resolves.toBe("");
    const gate = deferred<void>();
    k.gate = gate.promise;
    void p.set("pw");
    const reading = p.current();
    gate.resolve();
    await expect(reading).resolves.toBe("pw");
    k.readFails = "The name org.freedesktop.secrets was not provided by any .service files";
    await expect(p.current()).rejects.toBe("The name org.freedesktop.secrets was not provided by any .service files");
  });
});
