import { describe, expect, it } from "vitest";
import { NAME_REFUSED, childPath, typedName } from "./names";

describe("typedName", () => {
  it.each([
    { answer: "todo", ext: "md", result: { kind: "name", name: "todo.md" } },
    { answer: "  todo  ", ext: "md", result: { kind: "name", name: "todo.md" } },
    { answer: "data.json", ext: "md", result: { kind: "name", name: "data.json" } },
    { answer: "plan", ext: "txt", result: { kind: "name", name: "plan.txt" } },
    { answer: "New Folder", ext: null, result: { kind: "name", name: "New Folder" } },
    { answer: "...", ext: null, result: { kind: "name", name: "..." } },
    { answer: null, ext: "md", result: { kind: "none" } },
    { answer: "", ext: "md", result: { kind: "none" } },
    { answer: "   ", ext: "md", result: { kind: "none" } },
    { answer: ".", ext: null, result: { kind: "refused", message: NAME_REFUSED } },
    { answer: "..", ext: "md", result: { kind: "refused", message: NAME_REFUSED } },
    { answer: " .. ", ext: null, result: { kind: "refused", message: NAME_REFUSED } },
    { answer: "a/b", ext: "md", result: { kind: "refused", message: NAME_REFUSED } },
    { answer: "../escape", ext: "md", result: { kind: "refused", message: NAME_REFUSED } },
    { answer: "a\\b", ext: "md", result: { kind: "refused", message: NAME_REFUSED } },
    { answer: "x\t", ext: "md", result: { kind: "refused", message: NAME_REFUSED } },
    { answer: "x\u0000y", ext: "md", result: { kind: "refused", message: NAME_REFUSED } },
    { answer: "x\u007f", ext: null, result: { kind: "refused", message: NAME_REFUSED } },
  ])("$answer", ({ answer, ext, result }) => {
    expect(typedName(answer, ext)).toEqual(result);
  });

  it("words the refusal as the status line shows it", () => {
    expect(NAME_REFUSED).toBe('Names can\'t contain "/" or "\\", or be "." or ".."');
  });

  it("joins a name to its folder with one separator", () => {
    expect(childPath("/v/sub", "todo.md")).toBe("/v/sub/todo.md");
    expect(childPath("/", "todo.md")).toBe("/todo.md");
  });
});
