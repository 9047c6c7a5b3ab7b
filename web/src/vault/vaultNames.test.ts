import { describe, expect, it } from "vitest";
import { makeVault } from "../tabs/tab";
import { vaultDisplayNames } from "./vaultNames";

const names = (...paths: string[]) => {
  const vaults = paths.map((p) => makeVault(p, 0));
  const shown = vaultDisplayNames(vaults);
  return vaults.map((v) => shown.get(v.id));
};

describe("vaultDisplayNames", () => {
  it.each([
    { paths: ["/a/notes", "/b/notes"], shown: ["notes (a)", "notes (b)"] },
    { paths: ["/x/notes", "/y/notes", "/y/work"], shown: ["notes (x)", "notes (y)", "work"] },
    { paths: ["/a/b/notes", "/c/b/notes"], shown: ["notes (a/b)", "notes (c/b)"] },
    // Letter case does not tell two names apart on the switcher, and "\" parts like "/".
    { paths: ["/a/Notes", "/b/notes"], shown: ["Notes (a)", "notes (b)"] },
    { paths: ["C:\\a\\notes", "/b/notes"], shown: ["notes (a)", "notes (b)"] },
    { paths: ["/one/a/notes", "/two/a/notes", "/two/b/notes"], shown: ["notes (one/a)", "notes (two/a)", "notes (b)"] },
    { paths: ["/solo", "/notes/"], shown: ["solo", "notes"] },
  ])("$paths", ({ paths, shown }) => {
    expect(names(...paths)).toEqual(shown);
  });
});
