import { EditorState, Facet } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { switched } from "./switched";

const label = Facet.define<string, string>({ combine: (values) => values.join(",") });

describe("switched", () => {
  it("reconfigures only when an input changed, comparing inputs by identity", () => {
    const made: string[] = [];
    const slot = switched((name: string, _options: object | null) => {
      made.push(name);
      return label.of(name);
    });
    const options = {};
    let state = EditorState.create({ extensions: slot.of("a", options) });
    expect(state.facet(label)).toBe("a");

    expect(slot.to("a", options)).toBeNull();
    const toB = slot.to("b", options);
    expect(toB).not.toBeNull();
    state = state.update({ effects: toB! }).state;
    expect(state.facet(label)).toBe("b");
    expect(slot.to("b", options)).toBeNull();
    // An equal but new object is a change.
    expect(slot.to("b", {})).not.toBeNull();
    expect(made).toEqual(["a", "b", "b"]);
  });
});
