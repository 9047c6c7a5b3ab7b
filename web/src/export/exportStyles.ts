// The theme's colours as the export writers need them: six upper-case
// hexadecimal digits, read from the page's own theme when it is drawn.

export interface ExportColours {
  heading: string;
  tableHeader: string;
  codeBg: string;
  accent: string;
}

const COLOUR_VARIABLES: readonly [keyof ExportColours, string, string][] = [
  ["heading", "--heading", "183F46"],
  ["tableHeader", "--surface-strong", "ECE7DC"],
  ["codeBg", "--codeblock-bg", "F6F5EC"],
  ["accent", "--accent", "28666E"],
];

const hex2 = (n: number) => Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, "0");

/** "#abc", "#aabbcc", "rgb(…)" or "rgba(…)" as six hexadecimal digits, upper case; null for anything else. */
export function colourHex(value: string): string | null {
  const v = value.trim();
  let m = /^#([0-9a-f]{3})$/i.exec(v);
  if (m) return [...m[1]].map((d) => d + d).join("").toUpperCase();
  m = /^#([0-9a-f]{6})$/i.exec(v);
  if (m) return m[1].toUpperCase();
  m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(v);
  if (m) return (hex2(Number(m[1])) + hex2(Number(m[2])) + hex2(Number(m[3]))).toUpperCase();
  return null;
}

/** The heading, table header, code background and accent colours of the current theme. */
export function exportColours(root: Element = document.documentElement): ExportColours {
  let style: CSSStyleDeclaration | null = null;
  try {
    style = getComputedStyle(root);
  } catch {
    style = null;
  }
  const out = {} as ExportColours;
  for (const [key, variable, fallback] of COLOUR_VARIABLES) {
    out[key] = colourHex(style?.getPropertyValue(variable) ?? "") ?? fallback;
  }
  return out;
}
