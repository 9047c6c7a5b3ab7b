import { describe, expect, it } from "vitest";
import { filterOptions } from "./SearchableSelect";
import { placeList } from "./selectPlacement";

const fonts = [
  { value: "inter", label: "Inter" },
  { value: "noto", label: "Noto Serif" },
  { value: "", label: "Default", quiet: true },
];
const custom = (typed: string) => ({ value: typed, label: `Use “${typed}”` });

describe("select search", () => {
  it.each([
    ["", ["Inter", "Noto Serif", "Default"]],
    ["ser", ["Noto Serif", "Use “ser”"]],
    ["NOTO SERIF", ["Noto Serif"]],
    [" inter ", ["Inter"]],
    ["default", []],
    ["zzz", ["Use “zzz”"]],
  ])("%j leaves %j", (search, labels) => {
    expect(filterOptions(fonts, search, custom).map((o) => o.label)).toEqual(labels);
  });

  it("adds no row of its own without customOption", () => {
    expect(filterOptions(fonts, "zzz")).toEqual([]);
  });
});

describe("where the list opens", () => {
  const trigger = { left: 40, top: 100, bottom: 130, width: 200 };
  it("opens 4 px below, capped at 300 px or 344 px with search", () => {
    expect(placeList(trigger, 900, false)).toEqual({ left: 40, minWidth: 200, maxWidth: 360, maxHeight: 300, top: 134 });
    expect(placeList(trigger, 900, true).maxHeight).toBe(344);
  });

  it("opens upward when the room below is short and there is more above", () => {
    const low = { left: 0, top: 600, bottom: 630, width: 400 };
    expect(placeList(low, 800, false)).toEqual({ left: 0, minWidth: 400, maxWidth: 400, maxHeight: 300, bottom: 204 });
  });

  it("keeps a short list inside the room below, minus the margin", () => {
    expect(placeList({ left: 0, top: 20, bottom: 50, width: 100 }, 250, false)).toMatchObject({ top: 54, maxHeight: 184 });
  });
});
