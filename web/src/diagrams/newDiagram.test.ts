import { describe, expect, it, vi } from "vitest";
import { DIAGRAM_EDIT_EVENT, takeDiagramEditRequest } from "./diagramEvents";
import { SAVE_NOTE_FIRST, assetStem, createDiagramFile, insertDiagramIntoNote, newDiagramFromDialog, newDiagramInFolder } from "./newDiagram";

function createDeps() {
  const files = new Map<string, string>();
  const steps: string[] = [];
  return {
    files,
    steps,
    createFile: vi.fn(async (path: string, content: string) => {
      if (files.has(path)) throw "File already exists";
      files.set(path, content);
      steps.push(`create ${path}`);
    }),
    openPath: vi.fn(async (path: string) => steps.push(`open ${path} (edit ${takeDiagramEditRequest(path)})`)),
    filesChanged: vi.fn(),
    setStatus: vi.fn(),
  };
}

describe("new diagrams", () => {
  it("asks for the editor before the tab opens, and names the file", async () => {
    const deps = createDeps();
    const heard: string[] = [];
    const onEdit = (e: CustomEvent<{ path: string }>) => heard.push(e.detail.path);
    window.addEventListener(DIAGRAM_EDIT_EVENT, onEdit);
    await createDiagramFile("/v/a.drawio", deps);
    window.removeEventListener(DIAGRAM_EDIT_EVENT, onEdit);
    expect(deps.steps).toEqual(["create /v/a.drawio", "open /v/a.drawio (edit true)"]);
    expect(heard).toEqual(["/v/a.drawio"]);
    expect(deps.files.get("/v/a.drawio")).toMatch(/^<mxfile>.*\n$/);
    expect(deps.setStatus).toHaveBeenLastCalledWith("Created a.drawio");
  });

  it.each([
    ["flow.svg", "/v/sub/flow.drawio.svg"],
    ["flow.drawio", "/v/sub/flow.drawio"],
    ["  ", null],
  ])("from the tree names %j as %s", async (typed, path) => {
    const deps = { ...createDeps(), promptText: vi.fn(async () => typed) };
    await newDiagramInFolder("/v/sub", deps, true);
    expect([...deps.files.keys()]).toEqual(path ? [path] : []);
  });

  it("from the tab strip refuses a name that is taken, and writes nothing", async () => {
    const deps = { ...createDeps(), save: vi.fn(async () => "/v/plan.svg"), exists: vi.fn(async (p: string) => p === "/v/plan.drawio.svg") };
    await newDiagramFromDialog("/v", deps);
    expect(deps.save).toHaveBeenCalledWith({ title: "New diagram", defaultPath: "/v/Diagram.drawio.svg", filters: [{ name: "Diagram", extensions: ["svg", "drawio"] }] });
    expect(deps.files.size).toBe(0);
    expect(deps.setStatus).toHaveBeenLastCalledWith("plan.drawio.svg already exists. Open it from the sidebar or with Open file.");
  });

  it("from a note's toolbar wants a saved note, then links the file kept in its assets", async () => {
    const base = {
      promptText: vi.fn(async () => " Sales [flow] "),
      saveAsset: vi.fn(async () => "sales-flow.drawio.svg"),
      insertAtCursor: vi.fn(),
      openPath: vi.fn(async (path: string) => takeDiagramEditRequest(path)),
      setStatus: vi.fn(),
    };
    await insertDiagramIntoNote({ ...base, notePath: null });
    expect(base.setStatus).toHaveBeenLastCalledWith(SAVE_NOTE_FIRST);
    expect(base.promptText).not.toHaveBeenCalled();

    await insertDiagramIntoNote({ ...base, notePath: "/v/notes/a.md" });
    expect(base.saveAsset).toHaveBeenCalledWith("/v/notes/assets", "sales-flow", "drawio.svg", expect.anything());
    expect(base.insertAtCursor).toHaveBeenCalledWith("![Sales flow](assets/sales-flow.drawio.svg)");
    await expect(base.openPath.mock.results[0].value).resolves.toBe(true);
    expect(base.setStatus).toHaveBeenLastCalledWith("Added sales-flow.drawio.svg to ./assets");

    base.saveAsset.mockRejectedValueOnce("Disk full");
    await insertDiagramIntoNote({ ...base, notePath: "/v/notes/a.md" });
    expect(base.setStatus).toHaveBeenLastCalledWith("Could not create the diagram: Disk full");
  });

  it.each([
    ["Über Straße", "u-ber-stra-e"], // the marks split off by decomposition are not letters,
    ["Ｆｌｏｗ ２", "flow-2"],
    ["--", "diagram"],
    ["ไทย", "diagram"],
  ])("makes the asset stem of %j %j", (name, stem) => expect(assetStem(name)).toBe(stem));
});
