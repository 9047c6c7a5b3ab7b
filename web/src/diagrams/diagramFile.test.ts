import { beforeEach, describe, expect, it, vi } from "vitest";

const writes: [string, string][] = [];
const changed: string[] = [];
vi.mock("../platform/commands", () => ({
  call: async (cmd: string, args: { path: string; content: string }) => {
    if (cmd === "write_text_file") writes.push([args.path, args.content]);
    return null;
  },
}));
vi.mock("../pictures/imageUrls", () => ({ imageFileChanged: (path: string) => changed.push(path) }));
vi.mock("./drawioRender", () => ({ drawioSvgFile: async (xml: string) => `<svg content="${xml.length}"/>\n` }));

const { writeDiagramXml } = await import("./diagramFile");

beforeEach(() => {
  writes.length = 0;
  changed.length = 0;
});

describe("writeDiagramXml", () => {
  it("writes a .drawio file's XML exactly, and an SVG file's picture, each then reloaded where shown", async () => {
    await writeDiagramXml("/v/a.drawio", "<mxfile/>");
    await writeDiagramXml("/v/b.DRAWIO.SVG", "<mxfile/>");
    expect(writes).toEqual([
      ["/v/a.drawio", "<mxfile/>"],
      ["/v/b.DRAWIO.SVG", `<svg content="9"/>\n`],
    ]);
    expect(changed).toEqual(["/v/a.drawio", "/v/b.DRAWIO.SVG"]);
  });
});
