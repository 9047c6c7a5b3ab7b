// Clipboard HTML as Markdown, for captures into Markdown notes: the same
// converter pasting uses, loaded on first use.

export async function htmlToMarkdown(html: string): Promise<string> {
  const { htmlToMarkdown: convert } = await import("./htmlImages");
  return convert(html);
}
