// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { collectNotices, composeNotices, packageRootOf } from "./thirdPartyNotices";

describe("packageRootOf", () => {
  it.each([
    ["/w/web/node_modules/react/cjs/react.production.js", "/w/web/node_modules/react"],
    ["/w/web/node_modules/@fontsource/inter/files/inter-latin-400-normal.woff2", "/w/web/node_modules/@fontsource/inter"],
    ["/w/web/node_modules/a/node_modules/@s/b/index.js?commonjs-exports", "/w/web/node_modules/a/node_modules/@s/b"],
    ["\0/w/web/node_modules/scheduler/index.js", "/w/web/node_modules/scheduler"],
    ["C:\\w\\web\\node_modules\\react\\index.js", "C:/w/web/node_modules/react"],
    ["/w/web/src/main.tsx", null],
    ["/w/web/node_modules/@scope", null],
  ])("%s -> %s", (id, root) => {
    expect(packageRootOf(id)).toBe(root);
  });
});

describe("collectNotices", () => {
  const dir = mkdtempSync(join(tmpdir(), "notices-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  function pkg(name: string, manifest: object, files: Record<string, string>) {
    const root = join(dir, "node_modules", name);
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, "package.json"), JSON.stringify({ name, ...manifest }));
    for (const [file, text] of Object.entries(files)) writeFileSync(join(root, file), text);
    return root;
  }

  it("lists each bundled package once with its licence texts, sorted by name", () => {
    const zed = pkg("zed", { version: "1.0.0", license: "MIT" }, { LICENSE: "MIT text of zed", "index.js": "" });
    const font = pkg("@fonts/serif", { version: "5.0.0", license: "OFL-1.1" }, { "LICENSE.md": "OFL text", "NOTICE": "notice text" });
    const bare = pkg("bare", { version: "0.1.0", licenses: [{ type: "BSD-3-Clause" }] }, {});
    const text = composeNotices(
      collectNotices([join(zed, "index.js"), join(zed, "other.js"), join(font, "files/a.woff2"), join(bare, "x.js"), "/w/src/own.ts"]),
      "Velmor",
    );
    expect(text.indexOf("@fonts/serif 5.0.0")).toBeLessThan(text.indexOf("bare 0.1.0"));
    expect(text.indexOf("bare 0.1.0")).toBeLessThan(text.indexOf("zed 1.0.0"));
    expect(text.match(/zed 1\.0\.0/g)).toHaveLength(1);
    expect(text).toContain("MIT text of zed");
    expect(text).toContain("OFL text\n\nnotice text");
    expect(text).toContain("License: BSD-3-Clause");
    expect(text).toContain("declared licence is BSD-3-Clause");
    expect(text).not.toContain("own.ts");
  });
});
