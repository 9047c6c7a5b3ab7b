import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../base/testing/deferred";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import {
  createFileChecker,
  defaultExportPath,
  normalizeLineEnds,
  openDocumentByPath,
  saveDialogDefaultPath,
  saveDialogFilters,
  saveDocument,
  saveDocumentAs,
  type DiskStat,
} from "./documents";

let ipc: FakeIpc | undefined;
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
  vi.useRealTimers();
});


describe("line ends", () => {
  it.each([
    ["CR LF", "a\r\nb\r\n", "a\nb\n"],
    ["lone CR", "a\rb", "a\nb"],
    ["mixed", "a\r\n\rb\n", "a\n\nb\n"],
    ["LF already", "a\nb", "a\nb"],
  ])("%s become LF", (_, text, lf) => {
    expect(normalizeLineEnds(text)).toBe(lf);
  });
});

describe("checkFile", () => {
  const STAT: DiskStat = { mtime: 10, size: 3 };

  it.each<[string, () => Promise<DiskStat | null>, unknown]>([
    ["a file", () => Promise.resolve(STAT), { state: "ok", stat: STAT }],
    ["a missing file", () => Promise.resolve(null), { state: "missing" }],
    ["a failed stat", () => Promise.reject("Transport endpoint is not connected (os error 107)"), { state: "unreachable" }],
  ])("%s", async (_, stat, outcome) => {
    expect(await createFileChecker(stat).checkFile("/n/a.md")).toEqual(outcome);
  });

  it("a stat that does not answer in 3 s counts as unreachable", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const hung = deferred<DiskStat | null>();
    const checking = createFileChecker(() => hung.promise).checkFile("/mnt/dead/a.md");
    await vi.advanceTimersByTimeAsync(2999);
    let settled = false;
    void checking.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await checking).toEqual({ state: "unreachable" });
  });

  it("keeps one stat per path outstanding: the path is unreachable until it answers", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<DiskStat | null>>>();
    const stat = vi.fn((path: string) => {
      const d = deferred<DiskStat | null>();
      answers.set(path, d);
      return d.promise;
    });
    const checker = createFileChecker(stat);
    const first = checker.checkFile("/mnt/dead/a.md", 50);
    expect(await checker.checkFile("/mnt/dead/a.md")).toEqual({ state: "unreachable" });
    expect(await first).toEqual({ state: "unreachable" });
    expect(await checker.checkFile("/mnt/dead/a.md")).toEqual({ state: "unreachable" });
    expect(stat).toHaveBeenCalledTimes(1);

    // Another path is asked on its own.
    const other = checker.checkFile("/n/b.md");
    answers.get("/n/b.md")!.resolve(STAT);
    expect(await other).toEqual({ state: "ok", stat: STAT });

    // Once the hung stat answers, the path is asked again.
    answers.get("/mnt/dead/a.md")!.resolve(STAT);
    await answers.get("/mnt/dead/a.md")!.promise;
    const again = checker.checkFile("/mnt/dead/a.md");
    answers.get("/mnt/dead/a.md")!.resolve(null);
    expect(await again).toEqual({ state: "missing" });
    expect(stat).toHaveBeenCalledTimes(3);
  });
});

describe("the save dialog", () => {
  it.each([
    ["Untitled.md", [{ name: "Markdown", extensions: ["md", "markdown"] }]],
    ["notes.markdown", [{ name: "Markdown", extensions: ["md", "markdown"] }]],
    ["README", [{ name: "Markdown", extensions: ["md", "markdown"] }]],
    ["data.json", [{ name: "JSON file", extensions: ["json"] }]],
  ])("filters for %s", (name, first) => {
    expect(saveDialogFilters(name)).toEqual([...first, { name: "All files", extensions: ["*"] }]);
  });

  it.each([
    ["Untitled.md", null, "Untitled.md"],
    ["a.md", "/home/u/Notes/", "/home/u/Notes/a.md"],
    ["a.md", "/", "/a.md"],
  ])("proposes %s in %s", (name, folder, path) => {
    expect(saveDialogDefaultPath(name, folder)).toBe(path);
  });

  it.each([
    [null, "Document.pdf"],
    ["", "Document.pdf"],
    ["note.md", "Document.pdf"],
    ["/home/u/Notes/note.md", "/home/u/Notes/Document.pdf"],
    ["/note.md", "/Document.pdf"],
    // "\\" is a character of a name here, never a separator.
    ["/home/u/a\\b/note.md", "/home/u/a\\b/Document.pdf"],
    ["a\\note.md", "Document.pdf"],
  ])("proposes an export of %j at %j", (documentPath, path) => {
    expect(defaultExportPath(documentPath, "Document.pdf")).toBe(path);
  });

  it("a buffer never saved is offered as Untitled.md and written with LF", async () => {
    ipc = installFakeIpc({ "plugin:dialog|save": () => "/n/first.md", file_stat: () => ({ mtime_ms: 7, size: 4 }) });
    const record = await saveDocumentAs({ name: "", path: null, content: "a\r\nb" }, null);
    expect(ipc.callsTo("plugin:dialog|save")).toEqual([
      { defaultPath: "Untitled.md", filters: [{ name: "Markdown", extensions: ["md", "markdown"] }, { name: "All files", extensions: ["*"] }] },
    ]);
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: "/n/first.md", content: "a\nb" }]);
    expect(record).toEqual({ name: "first.md", path: "/n/first.md", content: "a\nb", savedContent: "a\nb", dirty: false, diskMtime: 7, diskSize: 4 });
  });

  it("a cancelled dialog writes nothing", async () => {
    ipc = installFakeIpc({ "plugin:dialog|save": () => null });
    expect(await saveDocumentAs({ name: "a.md", path: null, content: "x" }, "/n")).toBeNull();
    expect(ipc.callsTo("write_text_file")).toEqual([]);
  });
});

describe("saveDocument and openDocumentByPath", () => {
  it("writes CR LF text as LF, and the record is clean with the new stat", async () => {
    ipc = installFakeIpc({ file_stat: () => ({ mtime_ms: 99, size: 6 }) });
    const record = await saveDocument({ name: "a.md", path: "/n/a.md", content: "x\r\ny\r\n" });
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: "/n/a.md", content: "x\ny\n" }]);
    expect(record).toMatchObject({ content: "x\ny\n", savedContent: "x\ny\n", dirty: false, diskMtime: 99, diskSize: 6 });
  });

  it.each([
    ["a mail", "/n/m.eml", "Emails open read-only. Use Convert to note to make a copy you can edit"],
    ["a diagram", "/n/d.drawio.svg", "Diagrams open read-only"],
  ])("refuses to write %s", async (_, path, message) => {
    ipc = installFakeIpc();
    await expect(saveDocument({ name: "x", path, content: "x" })).rejects.toBe(message);
    expect(ipc.callsTo("write_text_file")).toEqual([]);
  });

  it("reads a note with LF line ends, and a viewer file as empty text without reading it", async () => {
    ipc = installFakeIpc({ read_text_file: () => "a\r\nb", file_stat: () => ({ mtime_ms: 1, size: 4 }) });
    expect(await openDocumentByPath("/n/a.md")).toMatchObject({ name: "a.md", content: "a\nb", savedContent: "a\nb", diskMtime: 1, diskSize: 4 });
    expect(await openDocumentByPath("/n/m.msg")).toMatchObject({ name: "m.msg", content: "" });
    expect(ipc.callsTo("read_text_file")).toEqual([{ path: "/n/a.md" }]);
  });

  it("passes the core's refusal through, and refuses outside the shell", async () => {
    ipc = installFakeIpc({
      read_text_file: () => {
        throw "File does not exist: /n/gone.md";
      },
    });
    await expect(openDocumentByPath("/n/gone.md")).rejects.toBe("File does not exist: /n/gone.md");
    ipc.remove();
    ipc = undefined;
    await expect(openDocumentByPath("/n/a.md")).rejects.toBe("Cannot open files from disk in the browser runtime");
  });
});
