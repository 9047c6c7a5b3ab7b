// The theme's colours as the export writers need them: six upper-case
// hexadecimal digits, read from the page's own theme when it is drawn; the
// Word style sets; the machine's fonts for the settings page.

import type { IStylesOptions } from "docx";
import { call } from "../platform/commands";
import { isDesktopRuntime } from "../platform/core";
import { readSetting, type DocxStyle } from "../prefs/settingKeys";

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

// ---------------------------------------------------------------------------
// Word style sets. Sizes are in half-points, as Word stores them.

export type { DocxStyle };

interface DocxStyleSet {
  label: string;
  latin: string;
  complex: string;
  eastAsian: string;
  body: number;
  headings: readonly [number, number, number, number, number, number];
}

const DOCX_STYLE_SETS: Readonly<Record<DocxStyle, DocxStyleSet>> = {
  "sarabun-th": {
    label: "TH Sarabun New 16pt",
    latin: "TH Sarabun New",
    complex: "TH Sarabun New",
    eastAsian: "",
    body: 32,
    headings: [52, 44, 38, 36, 32, 30],
  },
  cordia: {
    label: "Cordia New (14pt body, 20/18/16 headings)",
    latin: "Cordia New",
    complex: "Cordia New",
    eastAsian: "",
    body: 28,
    headings: [40, 36, 32, 28, 28, 28],
  },
};

export const DOCX_STYLE_OPTIONS: readonly { key: DocxStyle; label: string }[] = (Object.keys(DOCX_STYLE_SETS) as DocxStyle[]).map((key) => ({
  key,
  label: DOCX_STYLE_SETS[key].label,
}));

/** A stored key from an older or newer build may name no set: it reads as the first. */
function styleSet(style: string): DocxStyleSet {
  return Object.hasOwn(DOCX_STYLE_SETS, style) ? DOCX_STYLE_SETS[style as DocxStyle] : DOCX_STYLE_SETS["sarabun-th"];
}

export interface DocxFonts {
  latin: string;
  complex: string;
  /** Empty: Word picks East Asian fonts itself. */
  eastAsian: string;
}

/** The set's own fonts. */
export function docxStyleFonts(style: string): DocxFonts {
  const set = styleSet(style);
  return { latin: set.latin, complex: set.complex, eastAsian: set.eastAsian };
}

export interface DocxFontChoice {
  docxFontLatin: string;
  docxFontComplex: string;
  docxFontEastAsian: string;
}

/** The user's fonts where set, else the set's. */
export function docxFonts(style: string, chosen: DocxFontChoice = docxFontSettings()): DocxFonts {
  const own = docxStyleFonts(style);
  return {
    latin: chosen.docxFontLatin.trim() || own.latin,
    complex: chosen.docxFontComplex.trim() || own.complex,
    eastAsian: chosen.docxFontEastAsian.trim() || own.eastAsian,
  };
}

function docxFontSettings(): DocxFontChoice {
  return {
    docxFontLatin: readSetting("exportDocxFontLatin"),
    docxFontComplex: readSetting("exportDocxFontComplex"),
    docxFontEastAsian: readSetting("exportDocxFontEastAsian"),
  };
}

/** The body size in points. */
export function docxBodySizePt(style: string): number {
  return styleSet(style).body / 2;
}

/** The document defaults and the six heading styles of a Word file. */
export function docxStyles(style: string, fonts: DocxFonts = docxFonts(style), colours: ExportColours = exportColours()): IStylesOptions {
  const set = styleSet(style);
  const font = { ascii: fonts.latin, hAnsi: fonts.latin, cs: fonts.complex, ...(fonts.eastAsian ? { eastAsia: fonts.eastAsian } : {}) };
  const heading = (size: number) => ({
    run: { font, size, bold: true, color: colours.heading },
    paragraph: { spacing: { before: 240, after: 120 }, keepNext: true },
  });
  const [h1, h2, h3, h4, h5, h6] = set.headings;
  return {
    default: {
      document: {
        run: { font, size: set.body, language: { bidirectional: "th-TH" } },
        paragraph: { spacing: { line: 276, after: 0 } },
      },
      heading1: heading(h1),
      heading2: heading(h2),
      heading3: heading(h3),
      heading4: heading(h4),
      heading5: heading(h5),
      heading6: heading(h6),
    },
  };
}

// ---------------------------------------------------------------------------
// Installed fonts.

let systemFonts: Promise<string[]> | undefined;

/**
 * The machine's font families, asked of the core once per run and kept:
 * fontconfig's list of hundreds of families is no cheaper the second time,
 * and every visit to the export settings wants it. Empty without the core or
 * when it cannot say; an empty or failed answer is not kept, so the next
 * visit asks again instead of showing no fonts until a restart.
 */
export function listSystemFonts(): Promise<string[]> {
  if (!isDesktopRuntime()) return Promise.resolve([]);
  if (systemFonts) return systemFonts;
  const asked: Promise<string[]> = call("list_system_fonts", {}).then(
    (fonts) => {
      // The core answers an empty list when fontconfig fails: no machine that draws this page has no fonts.
      if (Array.isArray(fonts) && fonts.length > 0) return fonts;
      forget(asked);
      return [];
    },
    () => {
      forget(asked);
      return [];
    },
  );
  systemFonts = asked;
  return asked;
}

const forget = (asked: Promise<string[]>) => {
  if (systemFonts === asked) systemFonts = undefined;
};

/** An empty name is the default, and an empty list knows nothing: both count as installed. */
export function isFontInstalled(name: string, fonts: readonly string[]): boolean {
  const wanted = name.trim().toLowerCase();
  if (!wanted || fonts.length === 0) return true;
  return fonts.some((f) => f.toLowerCase() === wanted);
}
