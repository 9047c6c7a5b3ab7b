// Clipboard HTML as Markdown, for captures into Markdown notes. The converter
// is loaded on first use.

let service: Promise<{ turndown(html: string): string }> | null = null;

export async function htmlToMarkdown(html: string): Promise<string> {
  service ??= import("turndown").then(({ default: TurndownService }) => new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced", bulletListMarker: "-" }));
  return (await service).turndown(html);
}
