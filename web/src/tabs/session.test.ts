import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, sessionPiecesCore, type FakeIpc } from "../platform/testing/fakeIpc";
import { joinStartedTabs, loadSession, loadStartingSession, parseSession, prepareSession, saveSession, sessionStart, type SessionDocument } from "./session";

let ipc: FakeIpc | undefined;
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
});

const tab = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: `${id}.md`,
  path: `/n/${id}.md`,
  content: id,
  savedContent: id,
  diskMtime: 5,
  diskSize: 1,
  ...extra,
});
const v2 = (extra: Record<string, unknown>) => JSON.stringify({ version: 2, tabs: [tab("a")], activeTabId: "a", vaults: [], activeVaultId: null, recentFiles: [], untitledCounter: 4, ...extra });

describe("parseSession", () => {
  it("migrates a version 1 document: its tabs, no vaults, no recent files, the counter at 1", () => {
    const doc = parseSession(JSON.stringify({ tabs: [tab("a", { vaultId: "/n" }), tab("b"), tab("c")], activeTabId: "b" }))!;
    expect(doc.version).toBe(2);
    expect(doc.tabs.map((t) => t.id)).toEqual(["a", "b", "c"]);
    expect(doc.tabs[0]).not.toHaveProperty("vaultId");
    expect(doc).toMatchObject({ activeTabId: "b", vaults: [], activeVaultId: null, recentFiles: [], untitledCounter: 1 });
  });

  it.each([
    ["nothing stored", null],
    ["text that does not parse", "{tabs:"],
    ["no list of tabs", JSON.stringify({ version: 2, tabs: {} })],
    ["an array", "[]"],
    ["an unknown version", v2({ version: 3 })],
  ])("%s gives no document", (_, text) => {
    expect(parseSession(text)).toBeNull();
  });

  it("keeps only the string entries of the recent files, and a counter that is a number", () => {
    const doc = parseSession(v2({ recentFiles: [7, "/a.md", "/b.md"], untitledCounter: "9" }))!;
    expect(doc.recentFiles).toEqual(["/a.md", "/b.md"]);
    expect(doc.untitledCounter).toBe(1);
  });

  it.each<[string, unknown, Record<string, unknown> | null]>([
    ["a tab without text is dropped", tab("b", { content: undefined }), null],
    ["a tab whose text is a number is dropped", tab("b", { content: 42 }), null],
    ["a tab that is not an object is dropped", "b", null],
    ["a name that is not a string comes from the path", tab("b", { name: 7 }), { name: "b.md" }],
    ["a name missing without a path is Untitled.md", tab("b", { name: undefined, path: undefined }), { name: "Untitled.md", path: null }],
    ["unknown saved text becomes empty, so the tab stays dirty", tab("b", { savedContent: null }), { content: "b", savedContent: "" }],
    ["a path that is not a string becomes null", tab("b", { path: ["x"] }), { path: null }],
    ["disk facts of the wrong type become unknown", tab("b", { diskMtime: "5", diskSize: {} }), { diskMtime: null, diskSize: null }],
    ["optional fields of the wrong type go", tab("b", { pinned: "yes", language: 3, extReload: "1", vaultId: 9 }), { pinned: undefined, language: undefined, extReload: undefined, vaultId: undefined }],
    ["optional fields of the right type stay", tab("b", { pinned: true, language: "Python", htmlView: "split", extReload: 2 }), { pinned: true, language: "Python", htmlView: "split", extReload: 2 }],
  ])("%s, and the other tabs come back", (_, bad, expected) => {
    const doc = parseSession(v2({ tabs: [tab("a"), bad, tab("c")] }))!;
    if (expected === null) {
      expect(doc.tabs.map((t) => t.id)).toEqual(["a", "c"]);
      return;
    }
    expect(doc.tabs).toHaveLength(3);
    const mended = doc.tabs[1] as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(mended).not.toHaveProperty(key);
      else expect(mended[key]).toEqual(value);
    }
  });

  it("a missing or repeated id gets a fresh one, so no two tabs act as one", () => {
    const doc = parseSession(v2({ tabs: [tab("a"), tab("a"), tab("", { id: undefined })], activeTabId: "a" }))!;
    const ids = doc.tabs.map((t) => t.id);
    expect(ids[0]).toBe("a");
    expect(new Set(ids).size).toBe(3);
    expect(doc.activeTabId).toBe("a");
  });

  it.each([
    ["naming no tab", "gone"],
    ["of the wrong type", 5],
    ["naming a dropped tab", "b"],
  ])("an active tab id %s becomes the first tab", (_, active) => {
    const doc = parseSession(v2({ tabs: [tab("a"), tab("b", { content: 1 }), tab("c")], activeTabId: active }))!;
    expect(doc.activeTabId).toBe("a");
  });

  it("vaults without a string path go; the others are made whole", () => {
    const doc = parseSession(
      v2({
        vaults: [{ id: "/x", path: 5 }, "vault", { path: "/w/Notes/" }, { id: "/k", name: "Keep", path: "/k", colorHue: 200, addedAt: 9 }],
        activeVaultId: "/x",
      }),
    )!;
    expect(doc.vaults).toEqual([
      { id: "/w/Notes", name: "Notes", path: "/w/Notes/", colorHue: expect.any(Number), addedAt: 0 },
      { id: "/k", name: "Keep", path: "/k", colorHue: 200, addedAt: 9 },
    ]);
    expect(doc.activeVaultId).toBeNull();
  });
});

describe("sessionStart", () => {
  const doc = (tabs: Record<string, unknown>[], activeTabId: string | null): SessionDocument => parseSession(v2({ tabs, activeTabId }))!;

  it("drops knowledge-base tabs and keeps the initial tab when none is left", () => {
    const start = sessionStart(doc([tab("k", { kb: true })], "k"));
    expect(start.tabs).toBeNull();
    expect(start.untitledCounter).toBe(4);
  });

  it("an active id naming a dropped tab makes the first remaining one active", () => {
    const start = sessionStart(doc([tab("k", { kb: true }), tab("a"), tab("b")], "k"));
    expect(start.tabs!.map((t) => t.id)).toEqual(["a", "b"]);
    expect(start.activeTabId).toBe("a");
  });
});

describe("loadSession and saveSession", () => {
  it("read the stored text and write the document whole", async () => {
    const core = sessionPiecesCore();
    ipc = installFakeIpc({ load_session: () => v2({}), save_session_pieces: core.answer });
    const doc = await loadSession();
    expect(doc?.tabs[0].id).toBe("a");
    await saveSession(doc!);
    expect(JSON.parse(core.documents[0])).toEqual(doc);
  });

  it("a core that no longer holds the pieces named is sent the same document whole at once", async () => {
    let core = sessionPiecesCore();
    ipc = installFakeIpc({ save_session_pieces: (a) => core.answer(a) });
    const long = "a long note\n".repeat(300);
    const doc = parseSession(v2({ tabs: [tab("a", { content: long, savedContent: long }), tab("b")] }))!;
    await saveSession(doc);
    // As after saves that overtook each other, or a core started anew.
    core = sessionPiecesCore();
    const typed = { ...doc, tabs: [doc.tabs[0], { ...doc.tabs[1], content: "b!" }] };
    await saveSession(typed);
    expect(ipc.callsTo("save_session_pieces")).toHaveLength(3);
    expect(core.documents).toEqual([JSON.stringify(typed)]);
  });

  // The core stores the body as it comes: it must be the document's JSON
  // text, byte for byte, as the argument form used to deliver it.
  it.each([
    ["plain text", "Plain note"],
    ["text outside the basic plane and line separators", "📝 naïve \u2028 \u2029 \u0000 \"quoted\" \\ end"],
    ["half of a surrogate pair, as a broken paste leaves it", "before \ud800 after \udc00"],
  ])("sends %s as the document's UTF-8 JSON", async (_label, content) => {
    const core = sessionPiecesCore();
    ipc = installFakeIpc({ save_session_pieces: core.answer });
    const doc = parseSession(v2({ tabs: [tab("a", { content })] }))!;
    await saveSession(doc);
    const [text] = core.documents;
    expect(text).toBe(JSON.stringify(doc));
    expect(parseSession(text)!.tabs[0].content).toBe(content);
  });

  it("once got ready in idle slices, the first save after a key sends that note alone, and the core writes the whole document", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const core = sessionPiecesCore();
      ipc = installFakeIpc({ save_session_pieces: core.answer });
      const note = (i: number) => `# Note ${i}\n` + "a line of the note, ünïcödé\n".repeat(800);
      let doc = parseSession(v2({ tabs: Array.from({ length: 8 }, (_, i) => tab(`t${i}`, { content: note(i), savedContent: note(i) })) }))!;
      const stop = prepareSession(() => doc);
      await vi.runAllTimersAsync();
      stop();
      // Only handed over, nothing written yet.
      expect(core.documents).toEqual([]);
      expect(ipc.callsTo("save_session_pieces").length).toBeGreaterThan(0);

      doc = { ...doc, tabs: doc.tabs.map((t, i) => (i === 3 ? { ...t, content: t.content + "!" } : t)) };
      await saveSession(doc);
      const sent = ipc.callsTo("save_session_pieces").at(-1) as unknown as Uint8Array;
      const whole = new TextEncoder().encode(JSON.stringify(doc)).length;
      expect(sent.length).toBeLessThan(whole / 8);
      expect(core.documents).toEqual([JSON.stringify(doc)]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failing core gives no session and drops the failed save", async () => {
    ipc = installFakeIpc({
      load_session: () => {
        throw "Permission denied (os error 13)";
      },
      save_session_pieces: () => {
        throw "No space left on device (os error 28)";
      },
    });
    expect(await loadSession()).toBeNull();
    await expect(saveSession(parseSession(v2({}))!)).resolves.toBeUndefined();
  });

  it("outside the shell nothing is read or written", async () => {
    expect(await loadSession()).toBeNull();
    await expect(saveSession(parseSession(v2({}))!)).resolves.toBeUndefined();
  });
});

describe("the start's session", () => {
  const whole = v2({ tabs: [tab("a"), tab("b"), tab("c")], activeTabId: "b" });
  it.each([
    ["the active tab alone", v2({ tabs: [tab("b")], activeTabId: "b" }), true, ["b"]],
    ["an older document's active tab, migrated", JSON.stringify({ tabs: [tab("b", { vaultId: "/n" })], activeTabId: "b" }), true, ["b"]],
    ["nothing usable: the whole document instead", null, false, ["a", "b", "c"]],
    ["an active record that cannot be repaired: the whole document, repaired", v2({ tabs: [{ id: "b", content: 5 }], activeTabId: "b" }), false, ["a", "b", "c"]],
    ["a knowledge-base tab, which the window does not show: the whole document", v2({ tabs: [tab("b", { kb: true })], activeTabId: "b" }), false, ["a", "b", "c"]],
  ])("%s", async (_label, first, partial, ids) => {
    ipc = installFakeIpc({ load_session_start: () => first, load_session: () => whole });
    const start = await loadStartingSession();
    expect(start.partial).toBe(partial);
    expect(start.doc!.tabs.map((t) => t.id)).toEqual(ids);
    if (partial) expect(start.doc!.tabs[0]).not.toHaveProperty("vaultId");
    expect(ipc.callsTo("load_session")).toHaveLength(partial ? 0 : 1);
  });

  it("a failing start read falls back to the whole document", async () => {
    ipc = installFakeIpc({
      load_session_start: () => {
        throw "Permission denied (os error 13)";
      },
      load_session: () => whole,
    });
    expect(await loadStartingSession()).toMatchObject({ partial: false, doc: { activeTabId: "b" } });
  });

  // The page's first script asks before this code runs; its answer stands for the request.
  it.each([
    ["an answer asked for early is taken, and not asked again", () => Promise.resolve(v2({ tabs: [tab("b")], activeTabId: "b" })), true, ["b"], 0],
    ["an early ask the core refused: the whole document", () => Promise.reject("Permission denied (os error 13)"), false, ["a", "b", "c"], 1],
    ["an early ask that found nothing: the whole document", () => Promise.resolve(null), false, ["a", "b", "c"], 1],
  ])("%s", async (_label, asked, partial, ids, wholeReads) => {
    ipc = installFakeIpc({ load_session_start: () => v2({ tabs: [tab("c")], activeTabId: "c" }), load_session: () => whole });
    const start = await loadStartingSession(asked());
    expect(start.partial).toBe(partial);
    expect(start.doc!.tabs.map((t) => t.id)).toEqual(ids);
    expect(ipc.callsTo("load_session_start")).toHaveLength(0);
    expect(ipc.callsTo("load_session")).toHaveLength(wholeReads);
  });

  const held = (id: string, content = id) => parseSession(v2({ tabs: [tab(id, { content })], activeTabId: id }))!.tabs[0];
  it.each([
    ["the started tab typed into keeps its text, in its place", [held("b", "b typed")], ["a:a", "b:b typed", "c:c"]],
    ["the started tab closed stays closed", [held("n")], ["a:a", "c:c", "n:n"]],
    ["tabs opened meanwhile come last", [held("b"), held("n")], ["a:a", "b:b", "c:c", "n:n"]],
  ])("%s", (_label, window, expected) => {
    const joined = joinStartedTabs(parseSession(whole)!, "b", window);
    expect(joined.map((t) => `${t.id}:${t.content}`)).toEqual(expected);
  });
});
