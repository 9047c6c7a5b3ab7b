import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { exportAction, exportBaseName, exportKind, type DocumentExportFormat, type DocumentWriters } from "./exportActions";
import { exportMarkdownEmbedded } from "./markdownEmbedded";

describe("names and kinds of an exported document", () => {
  it.each([
    ["Report.md", "Report", "markdown"],
    ["Minutes 3.1 final.md", "Minutes 3.1 final", "markdown"],
    ["page.html", "page", "html"],
    ["notes.txt", "notes", "text"],
    ["Report.final.md", "Report.final", "markdown"],
    ["", "Document", "markdown"],
    ["plain", "plain", "text"],
  ])("%j: base %j, kind %j", (name, base, kind) => {
    expect(exportBaseName(name)).toBe(base);
    expect(exportKind(name)).toBe(kind);
  });
});

describe("export actions", () => {
  const doc = { content: "# Hi", path: "/notes/Report.md", name: "Report.md" };

  function writers(answers: Partial<Record<DocumentExportFormat, unknown>>): DocumentWriters {
    const answer = (format: DocumentExportFormat) => async () => {
      const a = answers[format];
      if (a instanceof Error) throw a;
      return a;
    };
    return {
      printDocument: vi.fn(answer("print")) as DocumentWriters["printDocument"],
      exportPdfNative: vi.fn(answer("pdf")) as DocumentWriters["exportPdfNative"],
      exportDocx: vi.fn(answer("docx")) as DocumentWriters["exportDocx"],
      exportMarkdownEmbedded: vi.fn(answer("md-embedded")) as DocumentWriters["exportMarkdownEmbedded"],
    };
  }

  it.each<[DocumentExportFormat, unknown, string[]]>([
    ["print", undefined, ["Opening print dialog…", "Print dialog opened"]],
    ["pdf", "ok", ["Exporting PDF…", "Exported Report.pdf"]],
    ["pdf", "cancelled", ["Exporting PDF…", "Export cancelled"]],
    ["docx", "ok", ["Exporting DOCX…", "Exported Report.docx"]],
    ["docx", "cancelled", ["Exporting DOCX…", "Export cancelled"]],
    ["md-embedded", { status: "cancelled" }, ["Exporting Markdown with images…", "Export cancelled"]],
    ["md-embedded", { status: "same-file" }, ["Exporting Markdown with images…", "Not exported: that name is the note itself. Pick another name"]],
    ["md-embedded", { status: "ok", embedded: 2, failed: 0, size: "3 KB" }, ["Exporting Markdown with images…", "Exported with 2 image(s) embedded (3 KB)"]],
    ["md-embedded", { status: "ok", embedded: 1, failed: 1, size: "812 B" }, ["Exporting Markdown with images…", "Exported with 1 image(s) embedded (812 B), 1 could not be read"]],
  ])("%s answering %j", async (format, answer, statuses) => {
    const setStatus = vi.fn();
    const showError = vi.fn();
    await exportAction(format, doc, { setStatus, showError }, writers({ [format]: answer }));
    expect(setStatus.mock.calls.map((c) => c[0])).toEqual(statuses);
    expect(showError).not.toHaveBeenCalled();
  });

  it.each<DocumentExportFormat>(["print", "pdf", "docx", "md-embedded"])("%s: a failure says so and opens the error box with its message", async (format) => {
    const setStatus = vi.fn();
    const showError = vi.fn();
    await exportAction(format, doc, { setStatus, showError }, writers({ [format]: new Error("Permission denied (os error 13)") }));
    expect(setStatus.mock.calls.at(-1)).toEqual(["Export failed"]);
    expect(showError).toHaveBeenCalledWith("Permission denied (os error 13)");
  });

  it("hands the writers the document, its base name and its kind", async () => {
    const w = writers({ pdf: "ok" });
    await exportAction("pdf", { content: "x", path: "/n/page.html", name: "page.html" }, { setStatus: vi.fn(), showError: vi.fn() }, w);
    expect(w.exportPdfNative).toHaveBeenCalledWith("x", "/n/page.html", "page", "live", "html");
  });
});

describe("Markdown with pictures embedded", () => {
  let ipc: FakeIpc | null = null;
  afterEach(() => {
    ipc?.remove();
    ipc = null;
    vi.restoreAllMocks();
  });

  const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

  function core(chosen: string | null) {
    ipc = installFakeIpc({ "plugin:dialog|save": () => chosen, write_text_file: () => null });
    vi.spyOn(window, "fetch").mockImplementation(async (input) => {
      const url = String(input);
      return url.includes("pic.png") ? new Response(PNG, { headers: { "content-type": "image/png" } }) : new Response("", { status: 404 });
    });
    return ipc;
  }

  it("embeds a picture used twice once and counts the one it cannot read", async () => {
    const fake = core("/notes/Report (images embedded).md");
    const note = "![a](pic.png)\n\n![b](pic.png)\n\n![c](gone.png)\n";
    const result = await exportMarkdownEmbedded(note, "/notes/Report.md", "Report");
    expect(result).toMatchObject({ status: "ok", embedded: 1, failed: 1 });
    expect(fake.callsTo("plugin:dialog|save")).toEqual([
      { defaultPath: "/notes/Report (images embedded).md", filters: [{ name: "Markdown", extensions: ["md"] }] },
    ]);
    const [written] = fake.callsTo("write_text_file");
    expect(written.path).toBe("/notes/Report (images embedded).md");
    expect((written.content as string).match(/data:image\/png;base64,iVBORw0KGgo=/g)).toHaveLength(2);
    expect(written.content).toContain("![c](gone.png)");
    expect(result.status === "ok" && result.size).toBe(`${new TextEncoder().encode(written.content as string).length} B`);
  });

  it.each([
    ["the note's own path", "/notes/Note.md", "same-file", 0],
    ["another letter case, which is another file here", "/notes/note.md", "ok", 1],
    ["a closed dialog", null, "cancelled", 0],
  ])("%s", async (_, chosen, status, writes) => {
    const fake = core(chosen);
    expect((await exportMarkdownEmbedded("text", "/notes/Note.md", "Note")).status).toBe(status);
    expect(fake.callsTo("write_text_file")).toHaveLength(writes);
  });
});
