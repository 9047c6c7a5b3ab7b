import { describe, expect, it } from "vitest";
import { CODE_LANGUAGES, SUPPORTED_FILE_TYPES, SYNTAX_LANGUAGES, languageForFile, loadLanguage } from "./languageFiles";
import { extensionOf } from "../base/paths";
import { documentKind, isDiagramFile, isEmailFile, isHtmlFile, isViewerFile } from "../base/fileKinds";

describe("file kinds", () => {
  it.each([
    // path, extension, kind, html, email, diagram, language
    ["", "", "markdown", false, false, false, "Plain Text"],
    ["/notes/Plan.MD", "md", "markdown", false, false, false, "Plain Text"],
    ["/notes/plan.md", "md", "markdown", false, false, false, "Markdown"],
    ["C:\\notes\\todo.mkd", "mkd", "markdown", false, false, false, "Markdown"],
    ["/repo/README", "", "text", false, false, false, "Plain Text"],
    ["/repo/.gitignore", "", "text", false, false, false, "Plain Text"],
    ["/site/index.HTM", "htm", "text", true, false, false, "Plain Text"],
    ["/mail/offer.eml", "eml", "text", false, true, false, "Plain Text"],
    ["/mail/offer.msg", "msg", "text", false, true, false, "Plain Text"],
    ["/d/Flow.DRAWIO.SVG", "svg", "text", false, false, true, "Plain Text"],
    ["/d/flow.drawio", "drawio", "text", false, false, true, "Plain Text"],
    ["/db/schema.dbml", "dbml", "text", false, false, false, "DBML"],
    ["/web/page.astro", "astro", "text", false, false, false, "Astro"],
    ["/src/main.rs", "rs", "text", false, false, false, "Rust"],
    ["/build/Dockerfile", "", "text", false, false, false, "Dockerfile"],
    ["/x/data.unknownext", "unknownext", "text", false, false, false, "Plain Text"],
  ] as const)("%s", (path, ext, kind, html, email, diagram, language) => {
    expect(extensionOf(path)).toBe(ext);
    expect(documentKind(path)).toBe(kind);
    expect(isHtmlFile(path)).toBe(html);
    expect(isEmailFile(path)).toBe(email);
    expect(isDiagramFile(path)).toBe(diagram);
    expect(isViewerFile(path)).toBe(email || diagram);
    if (path !== "/site/index.HTM") expect(languageForFile(path)).toBe(language);
  });

  it("treats an absent path as an unsaved note", () => {
    expect(documentKind(null)).toBe("markdown");
    expect(isViewerFile(undefined)).toBe(false);
    expect(languageForFile(null)).toBe("Plain Text");
  });
});

describe("language lists", () => {
  it("is the language data list followed by Astro and DBML", () => {
    expect(CODE_LANGUAGES[0].name).toBe("C");
    expect(CODE_LANGUAGES.slice(-3).map((d) => d.name)).toEqual(["Angular Template", "Astro", "DBML"]);
  });

  it("offers Plain Text first, then every distinct name in locale order", () => {
    expect(SYNTAX_LANGUAGES[0]).toBe("Plain Text");
    const rest = SYNTAX_LANGUAGES.slice(1);
    expect(new Set(rest).size).toBe(rest.length);
    expect(rest).toEqual([...rest].sort((a, b) => a.localeCompare(b)));
    expect(rest).toContain("DBML");
  });

  it("keeps the fixed file types first, then languages with extensions by name", () => {
    expect(SUPPORTED_FILE_TYPES.slice(0, 5)).toEqual([
      { name: "All files", extensions: ["*"] },
      { name: "Markdown", extensions: ["md", "markdown", "mdown", "mkd"] },
      { name: "Plain text", extensions: ["txt", "text", "log"] },
      { name: "Email (.eml, .msg)", extensions: ["eml", "msg"] },
      { name: "Diagram (.drawio, .drawio.svg)", extensions: ["drawio", "svg"] },
    ]);
    const languages = SUPPORTED_FILE_TYPES.slice(5);
    expect(languages.map((t) => t.name)).toEqual(languages.map((t) => t.name).sort((a, b) => a.localeCompare(b)));
    expect(languages.every((t) => t.extensions.length > 0 && t.extensions.every((e) => !e.startsWith(".")))).toBe(true);
    expect(languages.find((t) => t.name === "DBML")?.extensions).toEqual(["dbml"]);
    expect(languages.some((t) => t.name === "Dockerfile")).toBe(false);
  });
});

describe("loadLanguage", () => {
  it.each([["", null], ["Plain Text", null], ["No Such Language", null]])("%j gives no language", async (name) => {
    await expect(loadLanguage(name)).resolves.toBeNull();
  });

  it("loads a language support on demand", async () => {
    const support = await loadLanguage("DBML");
    expect(support?.language.name).toBe("dbml");
  });
});
