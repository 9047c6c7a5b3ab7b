import { beforeEach, describe, expect, it, vi } from "vitest";

const save = vi.fn();
const call = vi.fn();
const htmlToPdfFile = vi.fn();
vi.mock("../platform/dialog", () => ({ save: (...a: unknown[]) => save(...a) }));
vi.mock("../platform/commands", () => ({ call: (...a: unknown[]) => call(...a) }));
vi.mock("../export/pdf", () => ({ htmlToPdfFile: (...a: unknown[]) => htmlToPdfFile(...a) }));

const { diagramBaseName, exportName, filterFor, inertHtml, safeFileName, saveEditorFile, saveEditorPdf } = await import("./editorExports");

beforeEach(() => {
  save.mockReset();
  call.mockReset();
  htmlToPdfFile.mockReset();
});

describe("names of what the editor hands out", () => {
  it.each([
    ["/v/Flow.drawio.svg", "Flow"],
    ["/v/Flow.DRAWIO", "Flow"],
    ["/v/pic.svg", "pic"],
    ["/v/.drawio", "diagram"],
  ])("takes %s as %s", (path, base) => expect(diagramBaseName(path)).toBe(base));

  it("offers a download under a clean name in the diagram's folder, with its filter", async () => {
    save.mockResolvedValue("/v/Flow.png");
    await expect(saveEditorFile("/v/Flow.drawio.svg", ".png", "AAAA")).resolves.toBe("/v/Flow.png");
    expect(save).toHaveBeenCalledWith({ defaultPath: "/v/Flow.png", filters: [{ name: "PNG", extensions: ["png"] }] });
    expect(call).toHaveBeenCalledWith("write_binary_file", { path: "/v/Flow.png", dataBase64: "AAAA" });

    save.mockResolvedValue(null);
    await expect(saveEditorFile("/v/Flow.drawio.svg", "a/b:c.png", "AAAA")).resolves.toBeNull();
    expect(save).toHaveBeenLastCalledWith({ defaultPath: "/v/bc.png", filters: [{ name: "PNG", extensions: ["png"] }] });
    expect(call).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["..", "fallback"],
    ["  ", "fallback"],
    ["x\\..", "fallback"],
    ['a<b>"|?*\u0007.txt', "ab.txt"],
  ])("cleans %j", (name, expected) => expect(safeFileName(name, "fallback")).toBe(expected));

  it("filters by a short plain extension only", () => {
    expect(filterFor("a.Drawio")).toEqual([{ name: "DRAWIO", extensions: ["drawio"] }]);
    expect(filterFor(".png")).toEqual([]);
    expect(filterFor("a.toolongext")).toEqual([]);
    expect(filterFor("noext")).toEqual([]);
    expect(exportName("-page.png", "/v/x.drawio")).toBe("x-page.png");
    expect(exportName("kept.png", "/v/x.drawio")).toBe("kept.png");
  });
});

describe("print pages", () => {
  it("lose scripts, frames, plugins and event handlers of any letter case", () => {
    const page = inertHtml(
      `<html><head><script>1</script></head><body ONLOAD="x()"><img src="a.png" onerror="y()"><iframe src="z"></iframe><object></object><embed><a href="javascript:1" OnClick="z()">k</a></body></html>`,
    );
    expect(page.startsWith("<!DOCTYPE html>\n<html>")).toBe(true);
    expect(page).not.toMatch(/<script|<iframe|<object|<embed|onload|onerror|onclick/i);
    expect(page).toContain(`<img src="a.png">`);
    // Addresses stay: the print view disarms those.
    expect(page).toContain(`href="javascript:1"`);
  });

  it("become a PDF where the user picks, made from the inert page", async () => {
    save.mockResolvedValue("/v/Flow.pdf");
    await expect(saveEditorPdf("/v/Flow.drawio", "<html><body onload='x()'>p</body></html>")).resolves.toBe("/v/Flow.pdf");
    expect(save).toHaveBeenCalledWith({ defaultPath: "/v/Flow.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] });
    expect(htmlToPdfFile).toHaveBeenCalledWith("<!DOCTYPE html>\n<html><head></head><body>p</body></html>", "/v/Flow.pdf");
  });
});
