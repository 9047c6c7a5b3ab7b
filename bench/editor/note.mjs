// The generated note every editor benchmark types into, the same text on the
// editor-alone page and in the real workspace, so their figures compare.

/** A deterministic note of about `bytes` characters mixing every common block: headings, prose, lists, code, tables, quotes. */
export function generateNote(bytes) {
  const words = ["alpha", "beta", "gamma", "delta", "**bold**", "_em_", "`code`", "[link](https://example.org)", "==mark==", "plan", "note", "วันนี้"];
  const parts = [];
  let size = 0;
  for (let section = 1; size < bytes; section++) {
    const prose = Array.from({ length: 60 }, (_, i) => words[(section * 7 + i * 3) % words.length]).join(" ");
    const block = [
      `## Section ${section}`,
      "",
      prose,
      "",
      `1. first ${section}`,
      "2. second",
      "    - nested bullet",
      "",
      "```ts",
      `const value${section} = ${section} * 2; // comment`,
      "```",
      "",
      "| Column | Value |",
      "| --- | --- |",
      `| row ${section} | ${section * 3} |`,
      "",
      `> quoted line ${section}`,
      "",
    ].join("\n");
    parts.push(block);
    size += block.length;
  }
  return parts.join("\n");
}

/** Where the benchmarks type in a note of `length` characters: 200 before its end. */
export function typingOffset(length) {
  return length - 200;
}
