import { afterEach, describe, expect, it } from "vitest";
import { base64ToBytes } from "../platform/base64";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { shareExport, shareFileName } from "./mobileExport";

describe("share file names", () => {
  const hundred = "a".repeat(100);
  const emojiAcross80 = "b".repeat(79) + "😀" + "tail";
  it.each([
    ["Report.final", "pdf", "Report.pdf"],
    ["Minutes 3.1 final", "pdf", "Minutes 3.pdf"],
    ["Notes.md", "docx", "Notes.docx"],
    ['/:*?"<>|\\', "md", "Document.md"],
    ["", "docx", "Document.docx"],
    ["  spaced  .txt", "md", "spaced.md"],
    [hundred, "pdf", `${"a".repeat(80)}.pdf`],
    // The pair would straddle unit 80: it goes whole, never as half a character.
    [emojiAcross80, "md", `${"b".repeat(79)}.md`],
    ["b".repeat(78) + "😀" + "tail", "md", `${"b".repeat(78)}😀.md`],
  ])("%j as %s gives %j", (title, ext, name) => {
    expect(shareFileName(title, ext as "md" | "docx" | "pdf")).toBe(name);
  });
});

describe("share export", () => {
  let ipc: FakeIpc | null = null;
  afterEach(() => {
    ipc?.remove();
    ipc = null;
  });
  const DESKTOP = "Share-sheet export is only available on iOS/iPadOS.";

  it.each(["pdf", "docx", "md-embedded"] as const)("%s on the desktop rejects with the core's sentence and shares nothing", async (format) => {
    ipc = installFakeIpc({
      mobile_export_render_pdf: () => {
        throw DESKTOP;
      },
      mobile_export_write_file: () => {
        throw DESKTOP;
      },
      mobile_export_share: () => null,
    });
    await expect(shareExport(format, "# Title\n\nText", "/notes/a.md", "a")).rejects.toThrow(DESKTOP);
    expect(ipc.callsTo("mobile_export_share")).toEqual([]);
  });

  it("on a phone writes each file under its name and shares the path the core gave", async () => {
    ipc = installFakeIpc({
      mobile_export_render_pdf: (a) => `/tmp/${a.fileName}`,
      mobile_export_write_file: (a) => `/tmp/${a.fileName}`,
      mobile_export_share: () => null,
    });
    await shareExport("md-embedded", "Ünïcode text", "/notes/Plan.md", "Plan.md");
    await shareExport("docx", "# Heading", "/notes/Plan.md", "Plan.md");
    await shareExport("pdf", "plain", "/notes/Plan.txt", "Plan.txt", "text");
    const written = ipc.callsTo("mobile_export_write_file");
    expect(written.map((a) => a.fileName)).toEqual(["Plan.md", "Plan.docx"]);
    expect(new TextDecoder().decode(base64ToBytes(written[0].base64 as string))).toBe("Ünïcode text");
    // A Word file is a ZIP archive.
    expect([...base64ToBytes(written[1].base64 as string).slice(0, 2)]).toEqual([0x50, 0x4b]);
    expect(ipc.callsTo("mobile_export_render_pdf")[0]).toMatchObject({ fileName: "Plan.pdf" });
    expect(ipc.callsTo("mobile_export_render_pdf")[0].html).toContain('<pre class="plaintext">plain</pre>');
    expect(ipc.callsTo("mobile_export_share").map((a) => a.path)).toEqual(["/tmp/Plan.md", "/tmp/Plan.docx", "/tmp/Plan.pdf"]);
  });
});
