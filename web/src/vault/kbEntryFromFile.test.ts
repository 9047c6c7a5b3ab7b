import { describe, expect, it } from "vitest";
import { canMakeKbEntry } from "./useVault";

describe("New KB entry from this file", () => {
  it.each([
    ["/v/a.md", "/kb", true],
    ["/v/a.markdown", "/kb", true],
    ["/v/notes.txt", "/kb", true],
    ["/v/mail.eml", "/kb", false],
    ["/v/flow.drawio.svg", "/kb", false],
    ["/v/data.json", "/kb", false],
    ["/v/a.md", null, false],
    ["/v/a.md", "", false],
  ])("%s with the knowledge base at %j: %s", (path, folder, offered) => {
    expect(canMakeKbEntry(path, folder)).toBe(offered);
  });
});
