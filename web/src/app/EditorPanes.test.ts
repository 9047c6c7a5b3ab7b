import { describe, expect, it } from "vitest";
import { panesToKeep } from "./EditorPanes";

describe("panesToKeep", () => {
  // Each row: the panes kept (oldest shown first), the open tabs, the tab shown now,
  // the tabs whose pane can be let go, the limit, and the panes kept after.
  const CASES: Array<[string, string[], string[], string | null, string[], number, string[]]> = [
    ["a tab shown the first time joins, most recent last", ["a", "b"], ["a", "b", "c"], "c", ["a", "b", "c"], 2, ["a", "b", "c"]],
    ["the one shown longest ago goes past the limit", ["a", "b", "c"], ["a", "b", "c", "d"], "d", ["a", "b", "c", "d"], 2, ["b", "c", "d"]],
    ["a tab shown again becomes the most recent", ["a", "b", "c"], ["a", "b", "c", "d"], "a", ["a", "b", "c", "d"], 2, ["b", "c", "a"]],
    ["panes that cannot be let go stay and do not count", ["m", "a", "b"], ["m", "a", "b", "c"], "c", ["a", "b", "c"], 1, ["m", "b", "c"]],
    ["closed tabs go", ["a", "b", "c"], ["b", "c"], "c", ["b", "c"], 2, ["b", "c"]],
    ["with nothing active, only the limit applies", ["a", "b", "c"], ["a", "b", "c"], null, ["a", "b", "c"], 2, ["b", "c"]],
    ["the active tab stays even when it could be let go and the limit is 0", ["a", "b"], ["a", "b"], "b", ["a", "b"], 0, ["b"]],
  ];

  it.each(CASES)("%s", (_label, list, open, active, releasable, limit, expected) => {
    expect(panesToKeep(list, open, active, (id) => releasable.includes(id), limit)).toEqual(expected);
  });
});
