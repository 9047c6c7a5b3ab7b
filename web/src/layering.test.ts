// The page's floors, read off its sources: a module imports only from its own
// folder or from folders on a lower floor. A lower floor that reaches up (the
// settings store importing a feature, a feature importing the root) or two
// features that lean on each other make every change ripple both ways, so
// this fails on the first such import rather than waiting for a reviewer.
//
// Test files are leaves (nothing imports them) and may reach anywhere; the
// helpers under a `testing/` folder are modules like any other.

import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = dirname(new URL(import.meta.url).pathname);

/**
 * Lowest first. A folder may import from folders of strictly lower floors,
 * so two folders of one floor never import each other. The feature floors
 * order the areas by what they are built from: the editor from pictures and
 * the outline, documents (the open and save road) from the editor, and so on.
 */
const FLOORS: readonly (readonly string[])[] = [
  ["base"],
  ["platform"],
  ["prefs"],
  ["ui", "styles"],
  ["google"],
  ["prompts", "viewer", "outline", "tabs", "generators", "tips", "pictures", "sync", "update"],
  ["editor"],
  ["documents", "find", "htmlPreview", "email", "qr", "backup"],
  ["ribbon", "kb", "export"],
  ["plan", "diagrams"],
  ["vault", "settings", "capture"],
  ["app", "mobile"],
  ["main.tsx"],
];

/** Imports that climb, each with the reason it is there. Keep this short. */
const EXCEPTIONS: readonly { from: string; to: string; why: string }[] = [];

const floorOf = new Map<string, number>();
FLOORS.forEach((names, floor) => names.forEach((name) => floorOf.set(name, floor)));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** The first component of a path under src: its folder, or the file itself at the top. */
const area = (path: string) => relative(SRC, path).split("/")[0];

interface Edge {
  file: string;
  target: string;
  from: string;
  to: string;
}

function edges(): Edge[] {
  return sources(SRC).flatMap((file) => {
    const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    return info.importedFiles
      .map((f) => f.fileName)
      .filter((spec) => spec.startsWith("."))
      .map((spec) => {
        const target = normalize(join(dirname(file), spec));
        return { file: relative(SRC, file), target: relative(SRC, target), from: area(file), to: area(target) };
      })
      .filter((e) => e.from !== e.to);
  });
}

describe("the page's floors", () => {
  const all = edges();

  it("places every folder of src on a floor", () => {
    const unplaced = readdirSync(SRC).filter((name) => !floorOf.has(name) && (statSync(join(SRC, name)).isDirectory() || name === "main.tsx"));
    expect(unplaced, "add each new folder to FLOORS").toEqual([]);
  });

  it("never imports from a floor above or beside", () => {
    const excepted = (e: Edge) => EXCEPTIONS.some((x) => e.file === x.from && e.target.startsWith(x.to));
    const climbing = all
      .filter((e) => (floorOf.get(e.to) ?? Infinity) >= (floorOf.get(e.from) ?? -1) && !excepted(e))
      .map((e) => `${e.file} imports ${e.target} (${e.from} is on floor ${floorOf.get(e.from)}, ${e.to} on ${floorOf.get(e.to)})`);
    expect(climbing).toEqual([]);
  });

  it("keeps every listed exception in use", () => {
    const unused = EXCEPTIONS.filter((x) => !all.some((e) => e.file === x.from && e.target.startsWith(x.to)));
    expect(unused).toEqual([]);
  });

  it("reads static, re-exported and dynamic imports alike", () => {
    const info = ts.preProcessFile('import a from "./x";\nexport { b } from "../y";\nconst c = () => import("../z/w");\nimport "./s.css";', true, true);
    expect(info.importedFiles.map((f) => f.fileName)).toEqual(["./x", "../y", "../z/w", "./s.css"]);
  });
});
