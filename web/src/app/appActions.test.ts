import { describe, expect, it, vi } from "vitest";
import { createActionRegistry } from "./appActions";

describe("the action registry", () => {
  it("runs the installed handler; removing a replaced handler leaves the newer one", () => {
    const r = createActionRegistry();
    expect(r.run("beautify")).toBe(false);
    const first = vi.fn();
    const second = vi.fn();
    const removeFirst = r.register("beautify", first);
    r.register("beautify", second);
    removeFirst();
    expect(r.run("beautify")).toBe(true);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });

  it("reads facts now; a missing or failing provider reads false", () => {
    const r = createActionRegistry();
    let open = false;
    r.provide("floatingOutlineOpen", () => open);
    open = true;
    expect(r.fact("floatingOutlineOpen")).toBe(true);
    expect(r.fact("diagramViewerOpen")).toBe(false);
    r.provide("diagramViewerOpen", () => {
      throw new Error("gone");
    });
    expect(r.fact("diagramViewerOpen")).toBe(false);
  });
});
