import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const web = join(__dirname, "../..");
const fontsCss = readFileSync(join(__dirname, "fonts.css"), "utf8");
const indexHtml = readFileSync(join(web, "index.html"), "utf8");

/** The style sheets fonts.css imports, read from the installed packages. */
const imported = [...fontsCss.matchAll(/@import "([^"]+)";/g)].map((m) => ({
  name: m[1],
  css: readFileSync(join(web, "node_modules", m[1]), "utf8"),
}));

describe("fonts", () => {
  it("every face swaps, so no text waits for a font file", () => {
    for (const { name, css } of imported) {
      const faces = css.split("@font-face").slice(1);
      expect(faces.length, name).toBeGreaterThan(0);
      for (const face of faces) expect(face, name).toMatch(/font-display:\s*swap/);
    }
  });

  it("the preloaded font is a file the style sheets use", () => {
    const preloads = [...indexHtml.matchAll(/<link rel="preload" as="font"[^>]*href="\.\/node_modules\/([^"]+)"/g)].map((m) => m[1]);
    expect(preloads).toHaveLength(1);
    const [file] = preloads;
    expect(existsSync(join(web, "node_modules", file)), file).toBe(true);
    const name = file.split("/").pop()!;
    expect(imported.some(({ css }) => css.includes(`/files/${name})`))).toBe(true);
  });
});
