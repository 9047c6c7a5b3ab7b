// The note's own Markdown, for a fenced "markdown" block and for Markdown
// chosen as a text file's syntax (languageFiles.ts). The code-language
// package's list has a Markdown entry of its own, replaced there; its loader,
// though never called, would make the first screen's module carry the HTML,
// CSS and JavaScript parsers that the note's Markdown loads apart (see
// htmlInMarkdown), so vite.config.ts points its import here as well.
import { markdownSetup } from "./markdownSetup";

export const markdown = () => markdownSetup();
