import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "./testing/fakeIpc";
import { fetch } from "./http";
import { readImage, readText } from "./clipboard";
import { GLOBAL_SHORTCUT_EVENT, register, unregister } from "./globalShortcut";
import { open, message } from "./dialog";
import { check } from "./updater";

let ipc: FakeIpc;
afterEach(() => ipc?.remove());

const head = (over: Record<string, unknown> = {}) => ({
  status: 200,
  statusText: "OK",
  url: "https://example.com/final.png",
  headers: [["content-type", "image/png"]],
  rid: 7,
  ...over,
});

describe("http fetch", () => {
  it("sends method, headers and body as base64 and builds a Response from the answer", async () => {
    ipc = installFakeIpc({
      "plugin:http|fetch": () => 7,
      "plugin:http|fetch_send": () => head(),
      "plugin:http|fetch_read_body": () => btoa("\x89PNG"),
    });
    const r = await fetch("https://example.com/a.png", {
      method: "POST",
      headers: { "X-Test": "1" },
      body: "héllo",
      maxRedirections: 2,
    });
    const [sent] = ipc.callsTo("plugin:http|fetch");
    expect(sent.method).toBe("POST");
    expect(sent.url).toBe("https://example.com/a.png");
    expect(sent.headers).toContainEqual(["x-test", "1"]);
    expect(atob(sent.data as string)).toBe("h\xc3\xa9llo"); // UTF-8 bytes
    expect(sent.maxRedirections).toBe(2);
    expect(r.status).toBe(200);
    expect(r.ok).toBe(true);
    expect(r.url).toBe("https://example.com/final.png");
    expect(r.headers.get("Content-Type")).toBe("image/png");
    expect(new Uint8Array(await r.arrayBuffer())).toEqual(new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
  });

  it.each([204, 304])("gives status %i a Response without a body", async (status) => {
    ipc = installFakeIpc({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => head({ status, rid: 1 }),
      "plugin:http|fetch_read_body": () => "",
    });
    const r = await fetch("https://example.com/");
    expect(r.status).toBe(status);
    expect(r.body).toBeNull();
  });

  it("passes the core's refusal through unchanged", async () => {
    const refusal = "The address file:///etc/passwd is not allowed: only http:// and https:// addresses can be fetched.";
    ipc = installFakeIpc({
      "plugin:http|fetch": () => {
        throw refusal;
      },
    });
    await expect(fetch("file:///etc/passwd")).rejects.toBe(refusal);
  });

  it("an aborted fetch cancels the exchange in the core and rejects with AbortError", async () => {
    const controller = new AbortController();
    let release!: (v: unknown) => void;
    ipc = installFakeIpc({
      "plugin:http|fetch": () => 3,
      "plugin:http|fetch_send": () => new Promise((r) => (release = r)),
    });
    const sent = ipc.nextCall("plugin:http|fetch_send");
    const pending = fetch("https://example.com/slow", { signal: controller.signal });
    await sent;
    controller.abort();
    release(head({ rid: 3 }));
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(ipc.callsTo("plugin:http|fetch_cancel")).toEqual([{ rid: 3 }]);
    expect(ipc.callsTo("plugin:http|fetch_read_body")).toEqual([]);
  });
});

describe("clipboard", () => {
  it("reads no text as the empty text and a picture as its pixels", async () => {
    ipc = installFakeIpc({
      "plugin:clipboard-manager|read_text": () => null,
      "plugin:clipboard-manager|read_image": () => ({ width: 1, height: 2, rgba: btoa("\x01\x02\x03\xff\x04\x05\x06\x80") }),
    });
    expect(await readText()).toBe("");
    const image = await readImage();
    expect(await image!.size()).toEqual({ width: 1, height: 2 });
    expect(Array.from(await image!.rgba())).toEqual([1, 2, 3, 255, 4, 5, 6, 128]);
  });
});

describe("global shortcuts", () => {
  it("call the handler of the pressed shortcut only, and none after unregistering", async () => {
    ipc = installFakeIpc();
    const pressed: string[] = [];
    await register("CommandOrControl+Alt+N", () => pressed.push("new"));
    await register(["CommandOrControl+Alt+L"], (e) => pressed.push(`append ${e.state}`));
    ipc.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "CommandOrControl+Alt+L", state: "Pressed" });
    ipc.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "CommandOrControl+Alt+N", state: "Pressed" });
    await unregister("CommandOrControl+Alt+N");
    ipc.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "CommandOrControl+Alt+N", state: "Pressed" });
    expect(pressed).toEqual(["append Pressed", "new"]);
    expect(ipc.callsTo("plugin:global-shortcut|register")).toEqual([
      { shortcuts: ["CommandOrControl+Alt+N"] },
      { shortcuts: ["CommandOrControl+Alt+L"] },
    ]);
    await unregister("CommandOrControl+Alt+L");
  });

  it("a refused registration leaves no handler behind", async () => {
    ipc = installFakeIpc({
      "plugin:global-shortcut|register": () => {
        throw "The shortcut CommandOrControl+Alt+K is already in use by another program.";
      },
    });
    const pressed: string[] = [];
    await expect(register("CommandOrControl+Alt+K", () => pressed.push("kb"))).rejects.toMatch(/already in use/);
    ipc.emit(GLOBAL_SHORTCUT_EVENT, { shortcut: "CommandOrControl+Alt+K", state: "Pressed" });
    expect(pressed).toEqual([]);
  });
});

describe("dialogs and updates", () => {
  it("send their options as given", async () => {
    ipc = installFakeIpc({ "plugin:dialog|open": () => "/home/u/a.md" });
    const filters = [{ name: "Markdown", extensions: ["md", "markdown"] }];
    expect(await open({ filters, defaultPath: "/home/u" })).toBe("/home/u/a.md");
    await message("Saved", { title: "Velmor", kind: "info" });
    await message("Plain", "Title only");
    expect(ipc.callsTo("plugin:dialog|open")).toEqual([{ filters, defaultPath: "/home/u" }]);
    expect(ipc.callsTo("plugin:dialog|message")).toEqual([
      { message: "Saved", title: "Velmor", kind: "info" },
      { message: "Plain", title: "Title only" },
    ]);
  });

  it("an update check that finds nothing answers null", async () => {
    ipc = installFakeIpc({ "plugin:updater|check": () => null });
    expect(await check()).toBeNull();
  });
});
