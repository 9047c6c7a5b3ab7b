// Markdown as a fenced "markdown" block and as a text file's syntax
// (languageFiles.ts). The code-language package's own loader for it, though
// never called, would make the first screen's module carry the HTML, CSS and
// JavaScript parsers that a note's Markdown loads apart (see htmlInMarkdown),
// so vite.config.ts points its import here as well.
import { plainMarkdownSupport } from "./markdownSetup";

export const markdown = () => plainMarkdownSupport();
