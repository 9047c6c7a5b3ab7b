// The benchmarks' long note: about 200 A4 pages of headings, nested lists,
// tables, code, 20 pictures beside the note and, unless left out, 5 diagrams.

export function generateNote({ diagrams = true } = {}) {
  const parts = ["# Export benchmark\n"];
  for (let s = 1; s <= 100; s++) {
    parts.push(`## Section ${s}\n`);
    parts.push(`Paragraph ${s} with **bold**, *italic*, \`code\` and a [link](https://example.org/${s}). `.repeat(6) + "\n");
    parts.push(`1. First point of ${s}\n2. Second point\n   1. Nested detail\n   2. Another detail\n      - a bullet\n      - another\n3. Third point\n`);
    parts.push(`| Name | Value | Note |\n|---|---|---|\n${Array.from({ length: 8 }, (_, r) => `| row ${r} | ${s * r} | text ${r} |`).join("\n")}\n`);
    parts.push("```js\n" + Array.from({ length: 12 }, (_, l) => `const value${l} = compute(${s}, ${l}); // line ${l}`).join("\n") + "\n```\n");
    if (s % 5 === 0) parts.push(`![picture ${s / 5}](assets/pic-${s / 5}.png)\n`);
    if (diagrams && s % 20 === 0) parts.push("```mermaid\ngraph TD\n" + `  A${s}[Start ${s}] --> B${s}{Check}\n  B${s} -->|yes| C${s}[Done]\n  B${s} -->|no| A${s}\n` + "```\n");
    parts.push(`> A quotation in section ${s}, long enough to wrap onto a second line of the printed page.\n`);
  }
  return parts.join("\n");
}

