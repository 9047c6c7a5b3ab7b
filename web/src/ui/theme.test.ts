import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { applyFontStack, applyTheme } from "./theme";

const css = readFileSync(join(__dirname, "../styles/theme.css"), "utf8");

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf("}", start));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const THEMED = [
  "--bg", "--surface", "--surface-strong", "--editor-bg", "--text", "--muted", "--border", "--accent",
  "--accent-strong", "--accent-soft", "--active-line", "--selection", "--heading", "--code-bg",
  "--code-border", "--code-text", "--codeblock-bg", "--quote-text", "--table-stripe", "--tab-hover",
];

const MAIN: Record<string, string[]> = {
  // --bg, --surface, --editor-bg, --text, --muted, --border, --accent, --code-text
  ":root": ["#f4f1ea", "#fffdf8", "#fffdf8", "#24211c", "#746d61", "#ded6c8", "#28666e", "#7b3434"],
  ':root[data-theme="clean"]': ["#ffffff", "#f6f8fa", "#ffffff", "#1f2328", "#656d76", "#d0d7de", "#0969da", "#cf222e"],
  ':root[data-theme="nord"]': ["#e5e9f0", "#eceff4", "#eceff4", "#2e3440", "#4c566a", "#cdd4e0", "#5e81ac", "#bf616a"],
  ':root[data-theme="solarized"]': ["#eee8d5", "#fdf6e3", "#fdf6e3", "#586e75", "#93a1a1", "#ddd6c1", "#268bd2", "#d33682"],
};

describe("theme style sheet", () => {
  it.each(Object.entries(MAIN))("%s has the main palette", (selector, colours) => {
    const vars = block(selector);
    const names = ["--bg", "--surface", "--editor-bg", "--text", "--muted", "--border", "--accent", "--code-text"];
    expect(names.map((n) => vars.get(n))).toEqual(colours);
  });

  it.each(Object.keys(MAIN).slice(1))("%s overrides the twenty colours and leaves the heading levels", (selector) => {
    expect([...block(selector).keys()].sort()).toEqual([...THEMED].sort());
  });

  it("defines every colour and font on the bare root", () => {
    const root = block(":root");
    for (const name of [...THEMED, "--h1", "--h2", "--h3", "--font-ui", "--font-editor", "--font-read"]) expect(root.has(name), name).toBe(true);
    expect(root.get("--font-ui")).toMatch(/^"Inter"/);
    expect(root.get("--font-editor")).toMatch(/^"JetBrains Mono"/);
    expect(block(':root[data-font-stack="noto"]').get("--font-ui")).toMatch(/^"Noto Serif", "Noto Serif Thai"/);
  });
});

describe("applying the look", () => {
  it("removes the theme attribute for warm and sets it otherwise", () => {
    const el = document.createElement("html");
    applyTheme("nord", el);
    expect(el.getAttribute("data-theme")).toBe("nord");
    applyTheme("warm", el);
    expect(el.hasAttribute("data-theme")).toBe(false);
    applyFontStack("noto", el);
    expect(el.getAttribute("data-font-stack")).toBe("noto");
  });
});
