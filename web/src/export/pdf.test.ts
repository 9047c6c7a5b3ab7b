import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { buildPrintHtml, createPdfWriter, exportPdfNative, printDocument, PDF_DONE_EVENT } from "./pdf";

let ipc: FakeIpc | null = null;
afterEach(() => {
  ipc?.remove();
  ipc = null;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.body.innerHTML = "";
});
beforeEach(() => {
  // jsdom has no canvas: labels are estimated.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});

const mainOf = (page: string) => /<main class="doc">([\s\S]*)<\/main><\/body><\/html>$/.exec(page)?.[1];

describe("buildPrintHtml", () => {
  it("makes one page of each kind, escaping only the three markup characters", async () => {
    const text = await buildPrintHtml(`a < b && c > "d" 'e'`, null, "Notes <1> & 'two'", "live", "text");
    expect(text.startsWith('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Notes &lt;1&gt; &amp; \'two\'</title><style>')).toBe(true);
    expect(mainOf(text)).toBe(`<pre class="plaintext">a &lt; b &amp;&amp; c &gt; "d" 'e'</pre>`);
    expect(text).toContain("@page{size:A4;margin:18mm}");

    const html = await buildPrintHtml("<html><head><style>p{color:red}</style><script>alert(1)</script></head><body><p>Body only</p></body></html>", null, "H", "live", "html");
    expect(mainOf(html)).toBe("<p>Body only</p>");

    const md = await buildPrintHtml("# Title\n\n1. one\n2. two\n\n- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<kbd>raw</kbd>", null, "M");
    const body = mainOf(md) ?? "";
    expect(body).toContain("<h1>Title</h1>");
    expect(body).toMatch(/<ol class="doc-num" style="--hang: [\d.]+em;">\s*<li data-num="1.">one<\/li>/);
    expect(body).toContain('<ul class="contains-task-list doc-bul">');
    expect(body).toContain("<table>");
    expect(body).toContain("<kbd>raw</kbd>");
  });

  it("titles an untitled page Document", async () => {
    expect(await buildPrintHtml("x", null, "", "live", "text")).toContain("<title>Document</title>");
  });

  it("inlines pictures beside the note and leaves data, web and unresolvable ones as they are", async () => {
    ipc = installFakeIpc();
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      // The page's own Blob, which its FileReader reads.
      if (url.includes("missing.png")) return { ok: false, status: 404, blob: async () => new Blob([]) };
      return { ok: true, status: 200, blob: async () => new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" }) };
    });
    const md = [
      "![a](data:image/png;base64,AAAA)",
      "![b](HTTPS://example.org/b.png)",
      "![c](pics/c.png)",
      "![d](/etc/d.png)",
      "![e](missing.png)",
    ].join("\n\n");
    const body = mainOf(await buildPrintHtml(md, "/notes/note.md", "P")) ?? "";
    const sources = [...body.matchAll(/src="([^"]*)"/g)].map((m) => m[1]);
    expect(sources).toEqual(["data:image/png;base64,AAAA", "HTTPS://example.org/b.png", "data:image/png;base64,iVBORw==", "/etc/d.png", "missing.png"]);
    expect(fetched.map(decodeURIComponent)).toEqual(expect.arrayContaining([expect.stringContaining("/notes/pics/c.png"), expect.stringContaining("/notes/missing.png")]));
    expect(fetched).toHaveLength(2);
  });
});

describe("htmlToPdfFile", () => {
  it("listens before it calls, so an event sent before the answer still counts", async () => {
    ipc = installFakeIpc({
      export_pdf_native: () => {
        expect(ipc!.listening(PDF_DONE_EVENT)).toBe(true);
        void ipc!.emit(PDF_DONE_EVENT, { ok: true });
        return null;
      },
    });
    const write = createPdfWriter();
    await expect(write("<p>x</p>", "/tmp/x.pdf")).resolves.toBe("ok");
    expect(ipc.callsTo("export_pdf_native")).toEqual([{ html: "<p>x</p>", outputPath: "/tmp/x.pdf" }]);
    expect(ipc.listening(PDF_DONE_EVENT)).toBe(false);
  });

  it("stops listening when the call is refused and rejects with its text", async () => {
    ipc = installFakeIpc({
      export_pdf_native: () => {
        throw "Printing needs the program's window";
      },
    });
    await expect(createPdfWriter()("<p/>", "/tmp/x.pdf")).rejects.toThrow("Printing needs the program's window");
    expect(ipc.listening(PDF_DONE_EVENT)).toBe(false);
  });

  it.each([
    [{ ok: false, error: "Output path has an interior NUL" }, "Output path has an interior NUL"],
    [{ ok: false, error: "" }, "PDF export failed"],
    [{ ok: false }, "PDF export failed"],
  ])("rejects a failed job's event %j with %s", async (payload, message) => {
    ipc = installFakeIpc();
    const done = createPdfWriter()("<p/>", "/tmp/x.pdf");
    await ipc.nextCall("export_pdf_native");
    await ipc.emit(PDF_DONE_EVENT, payload);
    await expect(done).rejects.toThrow(new RegExp(`^${message}$`));
    expect(ipc.listening(PDF_DONE_EVENT)).toBe(false);
  });

  it("gives up after 90 s without an event", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ipc = installFakeIpc();
    const done = createPdfWriter()("<p/>", "/tmp/x.pdf");
    const failed = expect(done).rejects.toThrow("PDF export timed out");
    await ipc.nextCall("export_pdf_native");
    await vi.advanceTimersByTimeAsync(89_999);
    expect(ipc.listening(PDF_DONE_EVENT)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    expect(ipc.listening(PDF_DONE_EVENT)).toBe(false);
  });

  it("runs a second call only after the first one's event, which never settles it", async () => {
    ipc = installFakeIpc();
    const write = createPdfWriter();
    const first = write("<p>1</p>", "/tmp/1.pdf");
    const second = write("<p>2</p>", "/tmp/2.pdf");
    await ipc.nextCall("export_pdf_native");
    expect(ipc.callsTo("export_pdf_native")).toHaveLength(1);
    const secondCalled = ipc.nextCall("export_pdf_native");
    await ipc.emit(PDF_DONE_EVENT, { ok: false, error: "first failed" });
    await expect(first).rejects.toThrow("first failed");
    expect(await secondCalled).toEqual({ html: "<p>2</p>", outputPath: "/tmp/2.pdf" });
    await ipc.emit(PDF_DONE_EVENT, { ok: true });
    await expect(second).resolves.toBe("ok");
  });
});

describe("exportPdfNative and the print route", () => {
  it("asks where to save beside the note, and a cancelled dialog calls nothing", async () => {
    ipc = installFakeIpc({ "plugin:dialog|save": () => null });
    expect(await exportPdfNative("# x", "/notes/a\\b/note.md", "")).toBe("cancelled");
    expect(ipc.callsTo("plugin:dialog|save")).toEqual([{ defaultPath: "/notes/a\\b/Document.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }]);
    expect(ipc.callsTo("export_pdf_native")).toEqual([]);
  });

  it("prints by the core whenever one runs", async () => {
    ipc = installFakeIpc();
    await printDocument("<b>hi</b>", null, "T", "live", "html");
    expect(ipc.callsTo("print_native")).toEqual([{ html: expect.stringContaining("<main class=\"doc\"><b>hi</b></main>") }]);
    expect(document.querySelector("iframe")).toBeNull();
  });

  it("without a core prints through a frame in which no script runs", async () => {
    const printing = printDocument("<script>parent.hit = 1</script><p>x</p>", null, "T", "live", "html").catch(() => undefined);
    await vi.waitFor(() => expect(document.querySelector("iframe")).not.toBeNull());
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin allow-modals");
    expect(frame.getAttribute("aria-hidden")).toBe("true");
    expect(frame.srcdoc).toContain("<p>x</p>");
    frame.dispatchEvent(new Event("load"));
    await printing;
  });
});
