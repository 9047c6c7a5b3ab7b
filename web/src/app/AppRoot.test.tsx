import { act, Profiler, StrictMode } from "react";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { click, mount, mouseDown, press, typeInto, until, type Mounted } from "../ui/testing/render";
import { deferred } from "../base/testing/deferred";
import { bodyText, installFakeIpc, sessionPiecesCore } from "../platform/testing/fakeIpc";
import { resetPlatformInfoForTests } from "../platform/platformInfo";
import { resetDiagramEditorForTests } from "../platform/diagramEditor";
import { StatusContext, StatusLine, useStatusText } from "../ui/status";
import { AppRoot } from "./AppRoot";

// Each render of the window's root calls this hook once: counting its calls counts the root's renders.
const rootRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../ribbon/useDocumentChrome", async (importOriginal) => {
  const real = await importOriginal<typeof import("../ribbon/useDocumentChrome")>();
  return {
    ...real,
    useDocumentChrome: (...args: Parameters<typeof real.useDocumentChrome>) => {
      rootRenders.count++;
      return real.useDocumentChrome(...args);
    },
  };
});

interface FakeFile {
  text: string;
  mtime: number;
}

/** The core over a small file system in memory; answers can be held back per command. */
function fakeCore(
  options: { files?: Record<string, string>; session?: unknown; initial?: string | null; pending?: string[]; answers?: Record<string, (args: Record<string, unknown>) => unknown> } = {},
) {
  const files = new Map<string, FakeFile>(Object.entries(options.files ?? {}).map(([p, text]) => [p, { text, mtime: 1 }]));
  const unreachable = new Set<string>();
  const hold: Partial<Record<string, () => Promise<unknown>>> = {};
  let clock = 100;
  const answer = (cmd: string, run: () => unknown) => (hold[cmd] ? hold[cmd]!().then(run) : run());
  const sessions = sessionPiecesCore();
  const ipc = installFakeIpc({
    load_session: () => (options.session === undefined ? null : JSON.stringify(options.session)),
    app_platform: () => "desktop",
    // This version's tips were seen (beforeEach): no tips dialog comes up over the window.
    "plugin:app|version": () => "1.0.0",
    open_initial_file: () => (options.initial ? { path: options.initial, content: files.get(options.initial)?.text ?? "" } : null),
    take_pending_open: () => options.pending ?? [],
    file_stat: ({ path }) =>
      answer("file_stat", () => {
        if (unreachable.has(path as string)) throw "Too many levels of symbolic links (os error 40)";
        const f = files.get(path as string);
        return f ? { mtime_ms: f.mtime, size: f.text.length } : null;
      }),
    read_text_file: ({ path }) => {
      const f = files.get(path as string);
      if (!f) throw `File does not exist: ${path}`;
      return f.text;
    },
    write_text_file: ({ path, content, expect, ifUnchanged }) => {
      // Compared and written in one step, as the core does under its write gate.
      const disk = files.get(path as string)?.text;
      const lf = (t: string) => t.replace(/\r\n?/g, "\n");
      if (ifUnchanged && disk !== undefined && lf(disk) !== lf(expect as string) && lf(disk) !== lf(content as string)) throw "CHANGED_ON_DISK";
      // The file changes at once; the answer may come later.
      files.set(path as string, { text: content as string, mtime: ++clock });
      return answer("write_text_file", () => null);
    },
    save_session: () => null,
    save_session_pieces: sessions.answer,
    ...options.answers,
  });
  return {
    ipc,
    /** The session documents the page wrote, oldest first. */
    sessions: sessions.documents,
    files,
    unreachable,
    hold,
    /** Another program rewrites a file. */
    rewrite(path: string, text: string) {
      files.set(path, { text, mtime: ++clock });
    },
  };
}

let m: Mounted | undefined;
let core: ReturnType<typeof fakeCore> | undefined;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("velmor.tips.lastVersion", "1.0.0");
  resetPlatformInfoForTests();
  resetDiagramEditorForTests();
});

afterEach(() => {
  m?.unmount();
  m = undefined;
  core?.ipc.remove();
  core = undefined;
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.title = "";
});

const tabNames = () => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent);
const status = () => m!.get("[data-testid=status]").textContent;
const activeView = () => EditorView.findFromDOM(m!.get("[data-tab-pane]:not([hidden]) .cm-editor"))!;

async function start(options: Parameters<typeof fakeCore>[0] = {}, strict = false) {
  core = fakeCore(options);
  m = mount(strict ? <StrictMode><AppRoot /></StrictMode> : <AppRoot />);
  await until(() => m!.get("[data-testid=platform]").textContent === "desktop", "readiness");
  return core;
}

async function openFile(path: string) {
  await act(() => core!.ipc.emit("open-file-request", path));
  await until(() => status() === `Opened ${path.slice(path.lastIndexOf("/") + 1)}`, `${path} open`);
}

/** Types at the end of the active note, the caret following, as a user's typing does. */
function type(text: string) {
  const view = activeView();
  const end = view.state.doc.length;
  act(() => view.dispatch({ changes: { from: end, insert: text }, selection: { anchor: end + text.length }, userEvent: "input.type" }));
}

/** The outline lists only the rows its height holds, and a page without layout has none. */
function outlineListHasHeight() {
  const height = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return this.classList.contains("outline-list") ? 600 : height.get!.call(this);
    },
  });
  onTestFinished(() => void Object.defineProperty(Element.prototype, "clientHeight", height));
}

function save(shift = false) {
  act(() => {
    window.dispatchEvent(new CustomEvent("velmor-save", { detail: { shift } }));
  });
}

describe("start-up", () => {
  it("without a session or a file: one empty Untitled.md, Ready, and the title", async () => {
    await start();
    expect(tabNames()).toEqual(["Untitled.md"]);
    expect(status()).toBe("Ready");
    expect(document.title).toBe("Untitled.md - Velmor");
    const order = core!.ipc.calls.map(([cmd]) => cmd).filter((cmd) => ["load_session", "app_platform", "open_initial_file", "take_pending_open"].includes(cmd));
    await until(() => core!.ipc.callsTo("take_pending_open").length === 1);
    expect([...new Set([...order, "open_initial_file", "take_pending_open"])]).toEqual(["load_session", "app_platform", "open_initial_file", "take_pending_open"]);
  });

  it("the file named at start opens first, then the queued ones, each once", async () => {
    await start({ files: { "/n/a.md": "A", "/n/b.md": "B" }, initial: "/n/a.md", pending: ["/n/b.md", "/n/a.md"] });
    await until(() => tabNames().length === 3, "two files open");
    await until(() => core!.ipc.callsTo("read_text_file").length === 3);
    expect(tabNames()).toEqual(["Untitled.md", "a.md", "b.md"]);
    expect(core!.ipc.callsTo("read_text_file").map((a) => a.path)).toEqual(["/n/a.md", "/n/b.md", "/n/a.md"]);
    const first = core!.ipc.calls.findIndex(([cmd]) => cmd === "take_pending_open");
    const initialRead = core!.ipc.calls.findIndex(([cmd, a]) => cmd === "read_text_file" && a.path === "/n/a.md");
    expect(initialRead).toBeLessThan(first);
  });

  it("a restored session brings its tabs and the active one back", async () => {
    const tab = (id: string, content: string, saved = content) => ({ id, name: `${id}.md`, path: `/n/${id}.md`, content, savedContent: saved, diskMtime: 1, diskSize: 1 });
    await start({ session: { version: 2, tabs: [tab("x", "X"), tab("y", "Y*", "Y"), { id: "bad", content: 5 }], activeTabId: "y", vaults: [], recentFiles: [] } });
    expect(tabNames()).toEqual(["x.md", "y.md"]);
    await until(() => document.title === "y.md * - Velmor", "the active dirty tab in the title");
  });

  it("a session read before mounting is on the first render: its active editor is the only one built, and it is not read again", async () => {
    const tab = (id: string, content: string) => ({ id, name: `${id}.md`, path: `/n/${id}.md`, content, savedContent: content, diskMtime: 1, diskSize: 1 });
    const session = { version: 2 as const, tabs: [tab("x", "X text"), tab("y", "Y text")], activeTabId: "y", vaults: [], activeVaultId: null, recentFiles: ["/n/x.md"], untitledCounter: 4 };
    core = fakeCore({ session });
    const built: string[] = [];
    const seen = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n instanceof HTMLElement && n.classList.contains("cm-editor")) built.push(EditorView.findFromDOM(n)?.state.doc.toString() ?? "");
    });
    seen.observe(document.body, { childList: true, subtree: true });
    try {
      m = mount(<AppRoot session={session} />);
      // Before any answer from the core.
      expect(tabNames()).toEqual(["x.md", "y.md"]);
      expect(activeView().state.doc.toString()).toBe("Y text");
      await until(() => m!.get("[data-testid=platform]").textContent === "desktop", "readiness");
      await until(() => document.title === "y.md - Velmor", "the active tab in the title");
    } finally {
      seen.disconnect();
    }
    expect(built).toEqual(["Y text"]);
    expect(core.ipc.callsTo("load_session")).toHaveLength(0);
    // A new buffer goes on from the session's counter.
    act(() => void press(window, "t", { ctrl: true }));
    await until(() => tabNames().length === 3, "a new buffer");
    expect(tabNames()[2]).toBe("new-4.md");
  });

  describe("a session started with its active tab alone", () => {
    const tab = (id: string, content: string) => ({ id, name: `${id}.md`, path: `/n/${id}.md`, content, savedContent: content, diskMtime: 1, diskSize: 1 });
    const whole = { version: 2 as const, tabs: [tab("x", "X text"), { id: "bad", content: 5 }, tab("y", "Y text"), tab("z", "Z text")], activeTabId: "y", vaults: [], activeVaultId: null, recentFiles: [], untitledCounter: 2 };
    const first = { ...whole, tabs: [tab("y", "Y text")] };
    const lastSaved = () => JSON.parse(core!.sessions.at(-1)!);

    it("shows that tab first, then builds the others in their places; text typed meanwhile is kept and written", async () => {
      const rest = deferred<void>();
      core = fakeCore({ answers: { load_session: () => rest.promise.then(() => JSON.stringify(whole)) } });
      m = mount(<AppRoot session={first} partialSession />);
      expect(tabNames()).toEqual(["y.md"]);
      expect(activeView().state.doc.toString()).toBe("Y text");
      // The rest is asked for once the first frames are drawn, not before.
      expect(core.ipc.callsTo("load_session")).toHaveLength(0);
      await until(() => core!.ipc.callsTo("load_session").length === 1, "the rest of the session asked for");
      type("!");
      rest.resolve();
      await until(() => tabNames().length === 3, "the other tabs");
      // The broken record is left out; the others keep the stored order around the active one.
      expect(tabNames()).toEqual(["x.md", "y.md", "z.md"]);
      expect(activeView().state.doc.toString()).toBe("Y text!");
      await until(() => m!.get("[data-testid=platform]").textContent === "desktop", "readiness");
      await until(() => core!.sessions.length > 0, "the session written");
      expect(lastSaved().tabs.map((t: { id: string; content: string }) => [t.id, t.content])).toEqual([
        ["x", "X text"],
        ["y", "Y text!"],
        ["z", "Z text"],
      ]);
    });

    it.each([
      ["cannot be read", () => Promise.reject("Input/output error (os error 5)")],
      ["is still on its way", () => new Promise<string>(() => undefined)],
    ])("when the rest %s, a close hands the typed tab to the core to join with the stored ones, never the one tab alone", async (_, rest) => {
      core = fakeCore({ answers: { load_session: rest } });
      m = mount(<AppRoot session={first} partialSession />);
      await until(() => core!.ipc.callsTo("load_session").length === 1, "the rest of the session asked for");
      type("!");
      act(() => {
        window.dispatchEvent(new Event("beforeunload"));
      });
      expect(tabNames()).toEqual(["y.md"]);
      expect(core.sessions).toEqual([]);
      const joined = core.ipc.callsTo("save_session_started");
      expect(joined).toHaveLength(1);
      expect(JSON.parse(bodyText(joined[0])).tabs.map((t: { id: string; content: string }) => [t.id, t.content])).toEqual([["y", "Y text!"]]);
    });
  });

  it("under StrictMode every event has one listener", async () => {
    const added = new Map<string, number>();
    const count = (delta: number) => (type: string) => added.set(type, (added.get(type) ?? 0) + delta);
    const add = count(1);
    const remove = count(-1);
    const realAdd = window.addEventListener.bind(window);
    const realRemove = window.removeEventListener.bind(window);
    vi.spyOn(window, "addEventListener").mockImplementation((type: string, ...rest: unknown[]) => {
      add(type);
      return (realAdd as (...a: unknown[]) => void)(type, ...rest);
    });
    vi.spyOn(window, "removeEventListener").mockImplementation((type: string, ...rest: unknown[]) => {
      remove(type);
      return (realRemove as (...a: unknown[]) => void)(type, ...rest);
    });
    await start({ files: { "/n/c.md": "C" } }, true);
    for (const type of ["velmor-save", "velmor-find", "velmor-zoom", "focus"]) expect(added.get(type), type).toBe(1);
    await openFile("/n/c.md");
    expect(core!.ipc.callsTo("read_text_file")).toHaveLength(1);
    expect(tabNames()).toEqual(["Untitled.md", "c.md"]);
  });

  it("paths of another case open two tabs", async () => {
    await start({ files: { "/a/note.md": "lower", "/A/Note.md": "upper" } });
    await openFile("/a/note.md");
    await openFile("/A/Note.md");
    expect(tabNames()).toEqual(["Untitled.md", "note.md", "Note.md"]);
  });
});

describe("the status line", () => {
  it("gives way to Ready after 3 s; a new text starts its own 3 s, the same text again does not", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const statusLine = new StatusLine();
    const set = statusLine.set;
    function Line() {
      return <p data-testid="line">{useStatusText()}</p>;
    }
    m = mount(
      <StatusContext.Provider value={statusLine}>
        <Line />
      </StatusContext.Provider>,
    );
    const line = () => m!.get("[data-testid=line]").textContent;
    act(() => set("one"));
    act(() => vi.advanceTimersByTime(2000));
    act(() => set("two"));
    act(() => vi.advanceTimersByTime(2000));
    expect(line()).toBe("two");
    act(() => vi.advanceTimersByTime(1000));
    expect(line()).toBe("Ready");
    act(() => set("three"));
    act(() => vi.advanceTimersByTime(2000));
    act(() => set("three"));
    act(() => vi.advanceTimersByTime(1000));
    expect(line()).toBe("Ready");
  });
});

describe("saving", () => {
  it("typing marks the title, saving clears it and writes LF text", async () => {
    await start({ files: { "/n/a.md": "one\r\ntwo" } });
    await openFile("/n/a.md");
    type("\nthree");
    expect(document.title).toBe("a.md * - Velmor");
    save();
    await until(() => status() === "Saved a.md", "the save");
    expect(core!.files.get("/n/a.md")!.text).toBe("one\ntwo\nthree");
    expect(document.title).toBe("a.md - Velmor");
  });

  it("typing during the write is kept and the tab stays dirty", async () => {
    await start({ files: { "/n/a.md": "v1" } });
    await openFile("/n/a.md");
    type(" v2");
    const write = deferred<void>();
    core!.hold.write_text_file = () => write.promise;
    save();
    await until(() => core!.ipc.callsTo("write_text_file").length === 1, "the write");
    type(" v3");
    write.resolve();
    await until(() => status() === "Saved a.md", "the save");
    expect(core!.files.get("/n/a.md")!.text).toBe("v1 v2");
    expect(activeView().state.doc.toString()).toBe("v1 v2 v3");
    expect(document.title).toBe("a.md * - Velmor");
  });

  it("on a large note, typing not yet reported when the write ends stays, with the caret where it was", async () => {
    // From 1 MiB on the editor reports typing once it pauses, so the save ends before the report.
    const big = "x".repeat(1 << 20) + "\n";
    await start({ files: { "/n/big.md": big } });
    await openFile("/n/big.md");
    const view = activeView();
    type("A");
    const write = deferred<void>();
    core!.hold.write_text_file = () => write.promise;
    save();
    await until(() => core!.ipc.callsTo("write_text_file").length === 1, "the write");
    type("B");
    const replaced = vi.fn();
    const spy = vi.spyOn(view, "dispatch").mockImplementation(function (this: EditorView, ...args: Parameters<EditorView["dispatch"]>) {
      const spec = args[0] as { changes?: { from: number; to: number } };
      if (spec?.changes && spec.changes.from === 0 && spec.changes.to > 1000) replaced();
      return EditorView.prototype.dispatch.apply(view, args);
    });
    write.resolve();
    await until(() => status() === "Saved big.md", "the save");
    spy.mockRestore();
    expect(core!.files.get("/n/big.md")!.text).toBe(`${big}A`);
    expect(view.state.doc.toString()).toBe(`${big}AB`);
    expect(view.state.selection.main.head).toBe(view.state.doc.length);
    expect(replaced).not.toHaveBeenCalled();
    await until(() => document.title === "big.md * - Velmor", "the tab still dirty");
  });

  it("a file changed by another program is not overwritten: one notice, then Keep my version lets the save write", async () => {
    await start({ files: { "/n/a.md": "ours" } });
    await openFile("/n/a.md");
    type(" edited");
    core!.rewrite("/n/a.md", "theirs");
    save();
    await until(() => m!.query(".file-changed"), "the notice");
    expect(m!.get(".file-changed").textContent).toContain("File changed on disk");
    expect(m!.get(".file-changed").textContent).toContain("a.md was modified by another program. You have unsaved changes here.");
    save();
    await until(() => core!.ipc.callsTo("write_text_file").length === 2, "the second save, refused too");
    expect(core!.files.get("/n/a.md")!.text).toBe("theirs");
    expect(document.querySelectorAll(".file-changed")).toHaveLength(1);
    click(m!.button("Keep my version"));
    expect(m!.query(".file-changed")).toBeNull();
    save();
    await until(() => status() === "Saved a.md", "the save");
    expect(core!.files.get("/n/a.md")!.text).toBe("ours edited");
  });

  it("a touched file with our text and a deleted file are written", async () => {
    await start({ files: { "/n/a.md": "same", "/n/b.md": "b" } });
    await openFile("/n/a.md");
    core!.rewrite("/n/a.md", "same");
    type("!");
    save();
    await until(() => status() === "Saved a.md");
    await openFile("/n/b.md");
    core!.files.delete("/n/b.md");
    type("!");
    save();
    await until(() => status() === "Saved b.md");
    expect(core!.files.get("/n/b.md")!.text).toBe("b!");
  });

  it("an unreachable file keeps its text, shows the bar, and Retry finds it again", async () => {
    await start({ files: { "/n/a.md": "text" } });
    await openFile("/n/a.md");
    type("!");
    core!.unreachable.add("/n/a.md");
    save();
    await until(() => status() === "Can't reach a.md. Your text is kept: use Save a copy to save it elsewhere", "the message");
    expect(m!.get(".unreachable-bar").textContent).toContain("a.md can't be reached right now.");
    expect(core!.ipc.callsTo("write_text_file")).toEqual([]);
    core!.unreachable.delete("/n/a.md");
    click(m!.button("Retry"));
    await until(() => status() === "a.md can be reached again", "the retry");
    expect(m!.query(".unreachable-bar")).toBeNull();
  });

  it("a focus during a save does not report our own write", async () => {
    await start({ files: { "/n/a.md": "text", "/n/b.md": "b" } });
    await openFile("/n/a.md");
    await openFile("/n/b.md");
    act(() => {
      m!.get("[role=tab]:nth-child(2)").dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    });
    act(() => {
      window.dispatchEvent(new MouseEvent("pointerup", { bubbles: true }));
    });
    await until(() => document.title === "a.md - Velmor", "a.md active");
    type("!");
    const write = deferred<void>();
    core!.hold.write_text_file = () => write.promise;
    save();
    await until(() => core!.ipc.callsTo("write_text_file").length === 1);
    const statsOfB = core!.ipc.callsTo("file_stat").filter((a) => a.path === "/n/b.md").length;
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    // The check goes through the tabs in order: once it reaches b.md, it is done with a.md.
    await until(() => core!.ipc.callsTo("file_stat").filter((a) => a.path === "/n/b.md").length > statsOfB, "the check");
    write.resolve();
    await until(() => status() === "Saved a.md");
    expect(m!.query(".file-changed")).toBeNull();
  });

  it("a buffer is saved through the save dialog and takes the file's name", async () => {
    await start();
    core!.ipc.remove();
    const files = core!.files;
    core!.ipc = installFakeIpc({
      app_platform: () => "desktop",
      "plugin:dialog|save": () => "/n/fresh.md",
      write_text_file: ({ path, content }) => void files.set(path as string, { text: content as string, mtime: 5 }),
      file_stat: () => ({ mtime_ms: 5, size: 5 }),
    });
    type("hello");
    save(true);
    await until(() => status() === "Saved fresh.md", "the save");
    expect(files.get("/n/fresh.md")!.text).toBe("hello");
    expect(tabNames()).toEqual(["fresh.md"]);
    expect(document.title).toBe("fresh.md - Velmor");
  });
});

describe("closing and reloading", () => {
  it("Save in the unsaved-changes question stops at a file changed on disk and closes nothing", async () => {
    await start({ files: { "/n/a.md": "ours" } });
    await openFile("/n/a.md");
    type("!");
    core!.rewrite("/n/a.md", "theirs");
    click(m!.get('[aria-label="Close a.md"]'));
    expect(m!.text()).toContain("a.md has unsaved changes. Do you want to save before closing?");
    click(m!.button("Save"));
    await until(() => m!.query(".file-changed"), "the notice");
    expect(tabNames()).toEqual(["Untitled.md", "a.md"]);
    expect(core!.files.get("/n/a.md")!.text).toBe("theirs");
  });

  it("Cancel closes nothing; Don't Save closes", async () => {
    await start({ files: { "/n/a.md": "ours" } });
    await openFile("/n/a.md");
    type("!");
    click(m!.get('[aria-label="Close a.md"]'));
    click(m!.button("Cancel"));
    expect(status()).toBe("Close cancelled");
    expect(tabNames()).toEqual(["Untitled.md", "a.md"]);
    click(m!.get('[aria-label="Close a.md"]'));
    click(m!.button("Don't Save"));
    expect(tabNames()).toEqual(["Untitled.md"]);
  });

  it("Reload from disk of a dirty tab asks; Escape keeps the text", async () => {
    await start({ files: { "/n/a.md": "disk" } });
    await openFile("/n/a.md");
    type(" mine");
    act(() => {
      m!.get("[role=tab].active").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    });
    click(m!.button("Reload from disk"));
    await until(() => m!.query(".prompt-modal"), "the question");
    expect(m!.get(".prompt-label").textContent).toBe("a.md has unsaved changes");
    press(document.body, "Escape");
    await until(() => !m!.query(".prompt-modal"));
    expect(activeView().state.doc.toString()).toBe("disk mine");
    expect(core!.ipc.callsTo("read_text_file")).toHaveLength(1);
  });
});

describe("the session document", () => {
  it("is not written again when nothing changed since it was loaded or last written", async () => {
    await start({ files: { "/n/a.md": "a" } });
    act(() => {
      window.dispatchEvent(new Event("beforeunload"));
    });
    expect(core!.sessions).toEqual([]);
    type("!");
    act(() => {
      window.dispatchEvent(new Event("beforeunload"));
    });
    act(() => {
      window.dispatchEvent(new Event("beforeunload"));
    });
    expect(core!.sessions).toHaveLength(1);
  });

  it("is written 1.5 s after the last change, and at once, newest, when the page unloads", async () => {
    await start({ files: { "/n/a.md": "a" } });
    await openFile("/n/a.md");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    type("1");
    act(() => vi.advanceTimersByTime(1000));
    type("2");
    act(() => vi.advanceTimersByTime(1400));
    expect(core!.sessions).toEqual([]);
    act(() => vi.advanceTimersByTime(100));
    const saved = JSON.parse(core!.sessions[0]);
    expect(saved.tabs[1].content).toBe("a12");
    expect(saved.recentFiles).toEqual(["/n/a.md"]);
    type("3");
    act(() => {
      window.dispatchEvent(new Event("beforeunload"));
    });
    const last = JSON.parse(core!.sessions.at(-1)!);
    expect(last.tabs[1].content).toBe("a123");
  });
});

describe("the workspace", () => {
  const ctrl = (key: string, mods: { shift?: boolean; meta?: boolean } = {}) =>
    press(document.activeElement ?? document.body, key, { ctrl: !mods.meta, meta: mods.meta, shift: mods.shift, code: key.length === 1 ? `Key${key.toUpperCase()}` : key });
  const activeName = () => m!.get("[role=tab][aria-selected=true] .tab-name").textContent;

  it("Ctrl+Tab and Ctrl+Shift+Tab go round in list order; with one tab the key is only taken", async () => {
    await start();
    const alone = ctrl("Tab");
    expect(alone.defaultPrevented).toBe(true);
    expect(activeName()).toBe("Untitled.md");
    ctrl("t");
    ctrl("t", { meta: true });
    await until(() => tabNames().length === 3, "two new buffers");
    expect(tabNames()).toEqual(["Untitled.md", "new-1.md", "new-2.md"]);
    expect(activeName()).toBe("new-2.md");
    ctrl("Tab");
    expect(activeName()).toBe("Untitled.md");
    ctrl("Tab", { shift: true });
    expect(activeName()).toBe("new-2.md");
    ctrl("w");
    expect(tabNames()).toEqual(["Untitled.md", "new-1.md"]);
  });

  it("every key of the window names one action in each state of the window", async () => {
    await start({ files: { "/n/plan.md": "# P\n\n```velmor-plan\n| # | Task | Start | Days |\n|---|---|---|---|\n| 1 | A | 2026-01-05 | 2 |\n```\n", "/n/a.md": "x" } });
    const byKey = new Map<string, string[]>();
    for (const a of m!.actions.list().filter((x) => x.scope === "window")) for (const k of a.keys) byKey.set(k, [...(byKey.get(k) ?? []), a.id]);
    expect(Object.fromEntries([...byKey].sort(([a], [b]) => a.localeCompare(b)))).toEqual({
      "Alt-Shift-f": ["generators.beautify"],
      Escape: ["outline.closeFloating", "view.leaveFocusMode"],
      F11: ["view.fullscreen"],
      "Mod-f": ["find.open"],
      "Mod-o": ["file.open"],
      "Mod-r": ["tabs.recent"],
      "Mod-s": ["file.save", "kb.saveEntry"],
      "Mod-Shift-e": ["view.sidebar"],
      "Mod-Shift-f": ["view.focusMode"],
      "Mod-Shift-g": ["generators.token"],
      "Mod-Shift-i": ["outline.toggle"],
      "Mod-Shift-s": ["file.saveAs", "kb.saveEntry"],
      "Mod-Shift-Tab": ["tabs.previous"],
      "Mod-Shift-z": ["plan.redo", "editor.redo"],
      "Mod-t": ["tabs.new"],
      "Mod-Tab": ["tabs.next"],
      "Mod-w": ["tabs.close"],
      "Mod-y": ["plan.redo", "editor.redo"],
      "Mod-z": ["plan.undo", "editor.undo"],
    });
    // Keys two actions share are told apart by when each applies: never both at once.
    const states: [string, () => unknown, () => unknown][] = [
      ["a note", () => openFile("/n/a.md"), () => m!.query("[data-tab-pane]:not([hidden]) .cm-editor")],
      ["focus mode", () => ctrl("F", { shift: true }), () => m!.query(".app-shell.focus-mode")],
      ["a floating outline in focus mode", () => ctrl("I", { shift: true }), () => m!.query(".outline-panel")],
      ["a plan shown", () => openFile("/n/plan.md"), () => m!.query("[data-testid=project-plan]")],
      ["the knowledge-base panel", () => act(() => m!.get<HTMLButtonElement>("button[aria-label='Knowledge Base']").click()), () => m!.query("[data-testid=kb-sidebar]")],
    ];
    for (const [name, enter, shown] of states) {
      await enter();
      await until(shown, name);
      expect(m!.actions.conflicts(), name).toEqual([]);
    }
  });

  it("a key pressed in a note re-renders nothing: the editor draws it, and the word count follows once typing pauses", async () => {
    let commits = 0;
    let measuring = false;
    core = fakeCore({ files: { "/n/a.md": "one two" } });
    m = mount(
      <Profiler id="window" onRender={() => void (measuring && commits++)}>
        <AppRoot />
      </Profiler>,
    );
    await until(() => m!.get("[data-testid=platform]").textContent === "desktop", "readiness");
    await openFile("/n/a.md");
    type(" three");
    await until(() => m!.get(".status-meta").textContent === "3 words", "the count");
    measuring = true;
    for (const letter of " four") type(letter);
    measuring = false;
    expect(commits).toBe(0);
    await until(() => m!.get(".status-meta").textContent === "4 words", "the count after the pause");
  });

  it("with the outline docked, typing reaches the outline, the count and the session without the root rendering again", async () => {
    localStorage.setItem("velmor.outline.pinned", "true");
    localStorage.setItem("velmor.outline.open", "true");
    outlineListHasHeight();
    await start({ files: { "/n/a.md": "# One" } });
    const saved = core!.sessions;
    await openFile("/n/a.md");
    const rows = () => Array.from(document.querySelectorAll(".outline-row")).map((r) => r.textContent);
    await until(() => rows().some((r) => r?.includes("One")), "the outline");
    const before = rootRenders.count;
    for (const letter of " more") type(letter);
    await until(() => rows().some((r) => r?.includes("One more")), "the heading in the outline");
    await until(() => m!.get(".status-meta").textContent === "2 words", "the count");
    await until(() => saved.some((p) => p.includes("# One more")), "the session draft");
    expect(rootRenders.count).toBe(before);
  });

  it("Ctrl+Shift+I, Ctrl+Shift+G and Alt+Shift+F each act once", async () => {
    await start({ files: { "/n/a.md": "# A\n\ntext", "/n/d.json": '{"a":1}' } });
    await openFile("/n/a.md");
    const content = () => m!.get("[data-tab-pane]:not([hidden]) .cm-content");
    press(content(), "I", { ctrl: true, shift: true, code: "KeyI" });
    expect(m!.query(".outline-panel")).not.toBeNull();
    const before = activeView().state.doc.length;
    press(content(), "G", { ctrl: true, shift: true, code: "KeyG" });
    await until(() => activeView().state.doc.length > before, "the token");
    // One token at the caret, the note around it whole, and that token on the clipboard.
    await until(() => core!.ipc.callsTo("plugin:clipboard-manager|write_text").length > 0, "the copy");
    const copied = core!.ipc.callsTo("plugin:clipboard-manager|write_text");
    expect(copied).toHaveLength(1);
    expect(activeView().state.doc.toString()).toBe(`${copied[0].text}# A\n\ntext`);
    await openFile("/n/d.json");
    press(content(), "F", { alt: true, shift: true, code: "KeyF" });
    await until(() => activeView().state.doc.toString() === '{\n  "a": 1\n}\n', "the beautified text");
    expect(status()).toBe("Formatted as JSON");
  });

  it("with the picture viewer open, Ctrl+W and Ctrl+Tab leave the tabs alone", async () => {
    await start({ files: { "/n/a.md": "![p](https://x.test/p.png)\n\ntext", "/n/b.md": "b" } });
    await openFile("/n/b.md");
    await openFile("/n/a.md");
    const picture = await until(() => m!.query("[data-tab-pane]:not([hidden]) .cm-md-image"), "the picture");
    act(() => void picture.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail: 2 })));
    await until(() => m!.query(".diagram-viewer"), "the viewer");
    ctrl("w");
    ctrl("Tab");
    expect(tabNames()).toEqual(["Untitled.md", "b.md", "a.md"]);
    expect(activeName()).toBe("a.md");
    press(document.activeElement!, "Escape");
    expect(m!.query(".diagram-viewer")).toBeNull();
    ctrl("Tab");
    expect(activeName()).toBe("Untitled.md");
  });

  it("Ctrl+S in a plan's predecessor field saves the text typed there", async () => {
    const plan = ["| # | Task | Start | Days |", "| --- | --- | --- | --- |", "| 1 | A | | 2 |", "| 2 | B | | 3 |", "", "```velmor-plan", "version: 1", "start: 2026-04-01", "```", ""].join("\n");
    await start({ files: { "/n/plan.md": plan } });
    await openFile("/n/plan.md");
    const field = () => m!.query<HTMLInputElement>('.plan-task-pane [data-row="1"] [data-col="predecessor"] .plan-field');
    await until(field, "the plan's table");
    mouseDown(field()!);
    typeInto(field()!, "1SS");
    press(field()!, "s", { ctrl: true, code: "KeyS" });
    await until(() => status() === "Saved plan.md", "the save");
    expect(core!.files.get("/n/plan.md")!.text).toMatch(/deps: \{ 2: \[\{ on: 1, type: SS, lag: 0 \}\] \}/);
  });

  it("one Ctrl+S in the editor saves once", async () => {
    await start({ files: { "/n/a.md": "one" } });
    await openFile("/n/a.md");
    type(" two");
    const content = m!.get("[data-tab-pane]:not([hidden]) .cm-content");
    press(content, "s", { ctrl: true, code: "KeyS" });
    await until(() => status() === "Saved a.md", "the save");
    await until(() => core!.ipc.callsTo("file_stat").length > 0);
    expect(core!.ipc.callsTo("write_text_file")).toHaveLength(1);
  });

  it("the status bar shows the path, Untitled buffer, the words, and the mode switch", async () => {
    await start({ files: { "/n/a.md": "one two three" } });
    expect(m!.get(".status-path").textContent).toBe("Untitled buffer");
    expect(m!.get(".status-meta").textContent).toBe("0 words");
    await openFile("/n/a.md");
    expect(m!.get(".status-path").textContent).toBe("/n/a.md");
    await until(() => m!.get(".status-meta").textContent === "3 words", "the note's words");
    act(() => m!.get<HTMLButtonElement>(".segmented button:nth-child(2)").click());
    expect(status()).toBe("Source editor ready");
    expect(m!.get(".segmented .active").textContent).toBe("Source");
    expect(m!.query(".editor-panel.source-editor")).not.toBeNull();
    act(() => m!.get<HTMLButtonElement>(".segmented button:nth-child(3)").click());
    expect(status()).toBe("Reading view");
    expect(m!.query(".editor-panel.reading-editor")).not.toBeNull();
  });

  it("the word count follows typing after a pause, and a plain-text file has no mode switch", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await start({ files: { "/n/a.md": "one", "/n/b.txt": "x" } });
    await openFile("/n/a.md");
    await until(() => m!.get(".status-meta").textContent === "1 word", "the note's words");
    type(" two three");
    act(() => void vi.advanceTimersByTime(299));
    expect(m!.get(".status-meta").textContent).toBe("1 word");
    act(() => void vi.advanceTimersByTime(1));
    expect(m!.get(".status-meta").textContent).toBe("3 words");
    await openFile("/n/b.txt");
    expect(m!.query(".segmented")).toBeNull();
    await until(() => m!.get(".status-meta").textContent === "1 word", "the text file's words");
    // Shown again with the text it was counted with: the count comes from memory, at once.
    press(document.body, "Tab", { ctrl: true, shift: true, code: "Tab" });
    expect(m!.get("[role=tab][aria-selected=true] .tab-name").textContent).toBe("a.md");
    expect(m!.get(".status-meta").textContent).toBe("3 words");
  });

  it("font and theme cycle round and are kept in the settings", async () => {
    await start();
    const font = () => m!.get<HTMLButtonElement>("[aria-label='Cycle font stack']");
    const theme = () => m!.get<HTMLButtonElement>("[aria-label='Cycle color theme']");
    const fonts = [font().textContent];
    const themes = [theme().textContent];
    for (let i = 0; i < 3; i++) {
      act(() => font().click());
      fonts.push(font().textContent);
    }
    for (let i = 0; i < 4; i++) {
      act(() => theme().click());
      themes.push(theme().textContent);
    }
    expect(fonts).toEqual(["System", "Inter", "Noto", "System"]);
    expect(themes).toEqual(["Clean", "Warm", "Nord", "Solar", "Clean"]);
    act(() => font().click());
    act(() => theme().click());
    expect([localStorage.getItem("velmor.fontStack"), localStorage.getItem("velmor.theme")]).toEqual(["inter", "warm"]);
    expect(document.documentElement.getAttribute("data-font-stack")).toBe("inter");
  });

  it("Ctrl+Shift+F enters focus mode and Escape leaves it; Ctrl+Shift+E hides the sidebar and keeps that", async () => {
    await start();
    const shell = () => m!.get("[data-testid=app-root]");
    ctrl("F", { shift: true });
    expect(shell().className).toBe("app-shell focus-mode");
    press(document.body, "Escape");
    expect(shell().className).toBe("app-shell");
    const plain = press(document.body, "Escape");
    expect(plain.defaultPrevented).toBe(false);
    const before = m!.query(".vault-sidebar") !== null;
    ctrl("E", { shift: true });
    expect(m!.query(".vault-sidebar") !== null).toBe(!before);
    expect(localStorage.getItem("velmor.sidebarOpen")).toBe(String(!before));
  });

  it("Ctrl+R shows the recent files, and a pick opens it", async () => {
    await start({ files: { "/n/a.md": "A" }, session: { version: 2, tabs: [], recentFiles: ["/n/a.md"] } });
    ctrl("r");
    act(() => m!.get<HTMLButtonElement>(".recent-item").click());
    await until(() => status() === "Opened a.md", "the pick opened");
    expect(m!.query(".recent-files")).toBeNull();
  });

  it("F11 asks the window and shows what the window then reports", async () => {
    let fullscreen = false;
    await start({ answers: { "plugin:window|is_fullscreen": () => fullscreen, "plugin:window|set_fullscreen": ({ value }) => void (fullscreen = value as boolean) } });
    press(document.body, "F11");
    await until(() => m!.get("[data-testid=app-root]").classList.contains("fullscreen"), "full screen");
    fullscreen = false; // the window manager left it on its own
    act(() => void window.dispatchEvent(new Event("resize")));
    await until(() => !m!.get("[data-testid=app-root]").classList.contains("fullscreen"), "the class follows the window");
  });

  it("a refused full screen changes nothing", async () => {
    await start({ answers: { "plugin:window|is_fullscreen": () => false, "plugin:window|set_fullscreen": () => Promise.reject("refused") } });
    press(document.body, "F11");
    await core!.ipc.nextCall("plugin:window|is_fullscreen");
    expect(m!.get("[data-testid=app-root]").className).toBe("app-shell");
    expect(status()).toBe("Ready");
  });

  it("drops: the overlay while dragging; a folder and a note at once give a vault and a tab; two pictures embed into a buffer", async () => {
    vi.stubGlobal("fetch", async () => new Response(new Uint8Array([1, 2, 3])));
    await start({
      files: { "/d/a.md": "A" },
      answers: {
        path_is_dir: ({ path }) => path === "/d/Notes",
        filter_supported_paths: ({ paths }) => (paths as string[]).filter((p) => p.endsWith(".md")),
        file_stat: ({ path }) => (/\.png$/i.test(path as string) ? { mtime_ms: 1, size: 3 } : core!.files.has(path as string) ? { mtime_ms: 1, size: 1 } : null),
        list_vault: () => ({ kind: "folder", name: "Notes", path: "/d/Notes", children: [] }),
      },
    });
    const drag = (payload: unknown) => act(() => core!.ipc.emit("velmor://drag-drop", payload));
    await drag({ type: "enter", paths: ["/d/a.md"], position: { x: 1, y: 1 } });
    expect(m!.get(".drop-overlay").textContent).toBe("Drop to open in Velmor");
    await drag({ type: "leave" });
    expect(m!.query(".drop-overlay")).toBeNull();
    await drag({ type: "drop", paths: ["/d/Notes", "/d/a.md"], position: { x: 1, y: 1 } });
    await until(() => tabNames().includes("a.md"), "the note's tab");
    await until(() => m!.query(".vault-sidebar")?.textContent?.includes("Notes") ?? false, "the vault");

    ctrl("t");
    await until(() => m!.query("[data-tab-pane]:not([hidden]) .cm-editor") !== null && activeName() === "new-1.md", "the new buffer's editor");
    await drag({ type: "drop", paths: ["/p/one.png", "/p/two.PNG"], position: { x: 1, y: 1 } });
    await until(() => status() === "Added 2 image(s) (embedded until you save)", "the pictures");
    expect(activeView().state.doc.toString()).toBe("![](data:image/png;base64,AQID)\n![](data:image/png;base64,AQID)");
    await drag({ type: "drop", paths: ["/p/tool.exe"], position: { x: 1, y: 1 } });
    await until(() => status() === "Dropped item isn't a file or folder Velmor can open", "the refusal");
    vi.unstubAllGlobals();
  });
});

const byText = (selector: string, text: string) => {
  const found = Array.from(document.querySelectorAll<HTMLElement>(selector)).find((el) => el.textContent === text);
  if (!found) throw new Error(`no ${selector} reading ${text}`);
  return found;
};

describe("the knowledge base's document panel", () => {
  const kbView = () => EditorView.findFromDOM(m!.get(".kb-entry-editor .cm-editor"))!;
  const tabView = () => EditorView.findFromDOM(m!.get("[data-tab-pane]:not([hidden]) .cm-editor"))!;
  const inEntry = (selector: string) => m!.query(`.kb-entry-editor ${selector}`);
  const outlineButton = () => m!.get<HTMLButtonElement>(".status-outline-toggle");

  /** A note open in a tab, then the knowledge base with a new entry whose body is `body`. */
  async function entryOver(note: string, body: string) {
    localStorage.setItem("velmor.kb.root", "/kb");
    await start({ files: { "/n/a.md": note }, answers: { kb_list: () => [], save_image_bytes: (a) => `${a.stem}.${a.ext}` } });
    await openFile("/n/a.md");
    await until(() => m!.query("[data-tab-pane] .cm-editor"), "the tab's editor");
    click(m!.get("button[aria-label='Knowledge Base']"));
    await until(() => m!.query(".kb-placeholder"), "the knowledge base's hint");
    expect(outlineButton().disabled).toBe(true);
    expect(outlineButton().title).toBe("No entry open");
    click(await until(() => m!.query("button[title^='New KB entry']"), "the New button"));
    await until(() => m!.query(".kb-entry-editor .cm-editor") && inEntry(".formatting-toolbar"), "the entry editor with its toolbar");
    const view = kbView();
    act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: body }, userEvent: "input.type" }));
    return view;
  }

  it("the entry's toolbar acts on the entry; the tab under it has no toolbar, find panel or history there", async () => {
    const view = await entryOver("tab word\n", "hello word");
    // Nothing of the hidden tab stands over the entry.
    expect(Array.from(document.querySelectorAll<HTMLElement>(".formatting-toolbar"))).toHaveLength(1);
    press(document.body, "f", { ctrl: true, code: "KeyF" });
    expect(m!.query(".velmor-find")).toBeNull();

    act(() => view.dispatch({ selection: { anchor: 6, head: 10 } }));
    click(inEntry("button[title='Bold (Ctrl+B)']")!);
    expect(view.state.doc.toString()).toBe("hello **word**");
    // The window's history keys, pressed outside the editor, step the entry's history.
    press(document.body, "z", { ctrl: true, code: "KeyZ" });
    expect(view.state.doc.toString()).toBe("hello word");
    press(document.body, "y", { ctrl: true, code: "KeyY" });
    expect(view.state.doc.toString()).toBe("hello **word**");

    expect(tabView().state.doc.toString()).toBe("tab word\n");
    expect(document.title).toBe("a.md - Velmor");
  });

  it("the outline lists the entry's headings, keeps its folds apart from the tab's, and a jump moves the entry's caret", async () => {
    // The outline's list is windowed: it shows rows once it has a height, which the page has no layout to give.
    outlineListHasHeight();
    const view = await entryOver("# A\n## B\n", "# A\n## B\ntext\n## C");
    await until(() => !outlineButton().disabled, "the outline available");
    click(outlineButton());
    const rows = () => Array.from(document.querySelectorAll<HTMLElement>(".outline-row .outline-text")).map((el) => el.textContent);
    await until(() => rows().length === 3, "the entry's headings");
    expect(rows()).toEqual(["A", "B", "C"]);
    click(m!.get(".outline-row[title='A'] [aria-label='Collapse']"));
    expect(rows()).toEqual(["A"]);
    // The outline is pinned so it survives the switch; the tab's folds are its own.
    click(m!.get("button[aria-label='Pin: keep the outline open']"));
    // The knowledge base's button again hides it: the tab shows.
    click(m!.get("button[aria-label='Knowledge Base']"));
    await until(() => rows().length === 2, "the tab's headings, unfolded");
    click(m!.get("button[aria-label='Knowledge Base']"));
    await until(() => rows().length === 1, "the entry's folds again");
    click(m!.get(".outline-row[title='A'] [aria-label='Expand']"));
    click(m!.get(".outline-row[title='C']"));
    // The entry's editor was made anew when the knowledge base showed again.
    const now = kbView();
    expect(now).not.toBe(view);
    expect(now.state.doc.lineAt(now.state.selection.main.head).number).toBe(4);
  });

  it("Insert image goes into the remembered table cell, or says the table changed; Cancel forgets the cell", async () => {
    const view = await entryOver("tab\n", "| a | b |\n| - | - |\n| x | y |\n");
    const cell = () => Array.from(document.querySelectorAll<HTMLElement>(".kb-entry-editor .cm-md-tablecell"))[3];
    await until(() => cell(), "the table's cells");
    const focusCell = (at: number) => {
      const c = cell();
      // The page under test has no editing engine, so a cell takes the focus only with a tab stop.
      c.tabIndex = 0;
      act(() => c.focus());
      const range = document.createRange();
      range.setStart(c.firstChild!, at);
      range.collapse(true);
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
    };
    const insertImage = async (source: string) => {
      click(inEntry("button[title^='Image']")!);
      const field = await until(() => m!.query<HTMLInputElement>("input[placeholder='image.png or https://…']"), "the dialog");
      typeInto(field, source);
      click(m!.get(".insert-image-dialog button[type=submit]"));
    };

    focusCell(1);
    await insertImage("assets/p.png");
    await until(() => view.state.doc.toString().includes("![](assets/p.png)"), "the picture in the cell");
    expect(view.state.doc.toString()).toBe("| a | b |\n| - | - |\n| x | y![](assets/p.png) |\n");

    // The table is rebuilt while the dialog is open (a reload, a sync): the old cell is gone.
    focusCell(0);
    click(inEntry("button[title^='Image']")!);
    await until(() => m!.query(".insert-image-dialog"), "the dialog");
    act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: "| c | d |\n| - | - |\n| 1 | 2 |\n" } }));
    typeInto(m!.get<HTMLInputElement>("input[placeholder='image.png or https://…']"), "assets/q.png");
    click(m!.get(".insert-image-dialog button[type=submit]"));
    await until(() => status() === "The table changed, so the image was not inserted", "the refusal");
    expect(view.state.doc.toString()).toBe("| c | d |\n| - | - |\n| 1 | 2 |\n");

    // Cancel forgets the cell: the next Insert goes to the editor's selection.
    focusCell(0);
    click(inEntry("button[title^='Image']")!);
    await until(() => m!.query(".insert-image-dialog"), "the dialog");
    click(byText(".insert-image-dialog button", "Cancel"));
    act(() => {
      view.focus();
      view.dispatch({ selection: { anchor: view.state.doc.length } });
    });
    await insertImage("assets/r.png");
    await until(() => view.state.doc.toString().endsWith("![](assets/r.png)"), "the picture at the caret");
    expect(tabView().state.doc.toString()).toBe("tab\n");
  });
});

describe("About", () => {
  it("the ribbon opens one dialog; Escape closes the notices first, then the dialog", async () => {
    vi.stubGlobal("fetch", async () => new Response("notices text"));
    await start();
    click(m!.get("button[aria-label^='About Velmor']"));
    await until(() => m!.query(".about-dialog"), "the About dialog");
    click(m!.get("button[aria-label^='About Velmor']"));
    expect(Array.from(document.querySelectorAll<HTMLElement>(".about-dialog"))).toHaveLength(1);
    click(byText(".about-dialog button", "Open-source notices"));
    await until(() => m!.query(".about-dialog")?.textContent?.includes("notices text"), "the notices");
    press(document.body, "Escape");
    await until(() => !m!.query(".about-dialog")?.textContent?.includes("notices text"), "back from the notices");
    expect(m!.query(".about-dialog")).not.toBeNull();
    press(document.body, "Escape");
    await until(() => m!.query(".about-dialog") === null, "the dialog closed");
    vi.unstubAllGlobals();
  });
});

describe("backups", () => {
  it("a failed automatic backup's chip opens the error box with the whole message", async () => {
    localStorage.setItem("velmor.autobackup.enabled", "true");
    localStorage.setItem("velmor.autobackup.folder", "/b");
    const failure = "No space left on device (os error 28)";
    await start({
      answers: {
        backup_write: () => {
          throw failure;
        },
        path_is_dir: () => false,
      },
    });
    const chip = await until(() => m!.query<HTMLButtonElement>("button.backup-chip-error"), "the failed chip");
    expect(chip.textContent).toBe("⚠ Backup failed");
    expect(m!.query(".error-box")).toBeNull();
    click(chip);
    const box = await until(() => m!.query<HTMLTextAreaElement>(".error-box textarea"), "the error box");
    expect(box.value).toBe(failure);
    click(m!.get(".error-box .settings-close"));
    expect(m!.query(".error-box")).toBeNull();
  });
});

describe("new diagrams", () => {
  const newMenuItems = async () => {
    click(m!.get('[aria-label="New file"]'));
    const items = Array.from(document.querySelectorAll(".tab-menu-item"), (b) => b.textContent);
    press(document.activeElement ?? document.body, "Escape");
    return items;
  };
  const toolbarButtons = () => Array.from(document.querySelectorAll(".tb-button"), (b) => b.getAttribute("aria-label"));

  it("are offered only while the editor is there: the New menu, the note toolbar's Diagram", async () => {
    await start({ files: { "/n/a.md": "a" } });
    await openFile("/n/a.md");
    expect(await newMenuItems()).not.toContain("Diagram (.drawio.svg)");
    expect(toolbarButtons()).not.toContain("Diagram");
    m!.unmount();
    core!.ipc.remove();
    resetDiagramEditorForTests();

    await start({ files: { "/n/a.md": "a" }, answers: { diagram_editor_available: () => true } });
    await openFile("/n/a.md");
    await until(async () => (await newMenuItems()).includes("Diagram (.drawio.svg)"), "the New menu's Diagram");
    await until(() => toolbarButtons().includes("Diagram"), "the toolbar's Diagram");
  });

  it("the toolbar's Diagram on a note never saved asks for a save first", async () => {
    await start({ answers: { diagram_editor_available: () => true } });
    await until(() => toolbarButtons().includes("Diagram"), "the toolbar's Diagram");
    click(document.querySelector(".tb-button[aria-label=Diagram]")!);
    await until(() => status() === "Save the note first: the diagram is kept as a file next to it", "the status");
  });
});
