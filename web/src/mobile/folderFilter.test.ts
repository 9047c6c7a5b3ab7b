import { describe, expect, it } from "vitest";
import { folderFilter } from "./folderFilter";

interface Entry {
  name: string;
}

// The rule the list has always had: the trimmed query, lower-cased, inside the lower-cased name.
const plain = (entries: readonly Entry[], query: string) => {
  const q = query.trim().toLowerCase();
  return q ? entries.filter((e) => e.name.toLowerCase().includes(q)) : entries;
};

const entries: Entry[] = [
  "Groceries.md",
  "GROCERY list.txt",
  "Café notes.md",
  "Cafe plans.md",
  "CAFÉ.md",
  "İstanbul trip.md",
  "istanbul.md",
  "note-04321.md",
  "note-04320.md",
  "note-14321.md",
  "Ünïcode ß.md",
  "plan 2026",
].map((name) => ({ name }));
const nameOf = (e: Entry) => e.name;

describe("filtering a folder", () => {
  it.each([
    ["an empty query keeps every entry", ""],
    ["spaces alone keep every entry", "   "],
    ["case does not count", "GROC"],
    ["spaces around the query do not count", "  grocery "],
    ["a space inside counts", "y l"],
    ["accents count as typed, in either case", "café"],
    ["an upper-case accent folds to its lower case", "CAFÉ"],
    ["an unaccented query leaves accented names out", "cafe"],
    ["a dotted capital I as lower case folds it", "i̇stanbul"],
    ["digits inside names", "4321"],
    ["the extension is part of the name", ".TXT"],
    ["nothing matches", "zzz"],
  ])("%s", (_, query) => {
    expect(folderFilter(entries, nameOf)(query)).toEqual(plain(entries, query));
  });

  it("answers a query that grows, then shrinks, then changes, as the plain filter does", () => {
    const filter = folderFilter(entries, nameOf);
    const typed = ["n", "no", "not", "note-0", "note-04", "note-043", "note-0432", "note-04321", "note-0432", "note-04", "", "n", "c", "ca", "caf", "café", "Café ", "caf", "x", "xy", "x", "", "4", "43", "4", "no"];
    for (const query of typed) expect(filter(query), query).toEqual(plain(entries, query));
  });

  it("gives the same array back while the answer is the same", () => {
    const filter = folderFilter(entries, nameOf);
    expect(filter("")).toBe(entries);
    const grocery = filter("groc");
    expect(filter("GROC ")).toBe(grocery);
    filter("groce");
    expect(filter("groc")).toBe(grocery);
  });

  it("never changes the listing it was given", () => {
    const listing = entries.map((e) => ({ ...e }));
    const copy = structuredClone(listing);
    const filter = folderFilter(listing, nameOf);
    for (const query of ["c", "ca", "n", ""]) filter(query);
    expect(listing).toEqual(copy);
  });
});
