// The unsaved-changes question's "Save" on a diagram tab: the tab's text is
// the editor's drawing, which only the diagram writer may put in the file.
import { describe, expect, it, vi } from "vitest";
import { EditorHandles } from "../editor/editorHandles";
import { makeTab } from "../tabs/tab";
import { WorkspaceStore, initialWorkspace } from "../tabs/workspaceStore";
import { DocumentRoad } from "./documentRoad";

function rig(writeDiagram?: (path: string, xml: string) => Promise<void>) {
  const diagram = { ...makeTab("", "flow.drawio.svg", "/v/flow.drawio.svg"), content: "<mxfile>draft</mxfile>" };
  const note = makeTab("n", "n.md", "/v/n.md");
  const store = new WorkspaceStore(initialWorkspace({ tabs: [note, diagram], activeTabId: diagram.id }));
  const statuses: string[] = [];
  const road = new DocumentRoad({ store, editors: new EditorHandles(), setStatus: (s) => statuses.push(s), writeDiagram });
  return { store, road, statuses, diagram };
}

describe("closing a diagram tab with a draft", () => {
  it("Save writes the draft through the diagram writer, then closes", async () => {
    const write = vi.fn(async () => undefined);
    const r = rig(write);
    r.road.requestClose([r.diagram.id]);
    expect(r.road.getHealth().closing).not.toBeNull();
    await r.road.saveAndClose();
    expect(write).toHaveBeenCalledWith("/v/flow.drawio.svg", "<mxfile>draft</mxfile>");
    expect(r.store.tabs.map((t) => t.name)).toEqual(["n.md"]);
    expect(r.statuses.at(-1)).toBe("Saved and closed flow.drawio.svg");
  });

  it("a failed write closes nothing and keeps the draft", async () => {
    const r = rig(async () => {
      throw new Error("The diagram viewer is missing (vendor/drawio/viewer-static.min.js: 404).");
    });
    r.road.requestClose([r.diagram.id]);
    await r.road.saveAndClose();
    expect(r.store.tabs.map((t) => t.name)).toEqual(["n.md", "flow.drawio.svg"]);
    expect(r.store.tab(r.diagram.id)?.content).toBe("<mxfile>draft</mxfile>");
    expect(r.statuses.at(-1)).toBe("Could not save flow.drawio.svg: The diagram viewer is missing (vendor/drawio/viewer-static.min.js: 404).");
    expect(r.road.getHealth().closing).toBeNull();
  });
});
