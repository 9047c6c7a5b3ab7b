// The font stacks every export writer shares. Each script gets named fonts
// from every desktop the note may be opened on, so a printed page looks the
// same wherever it was made; the machine's font configuration fills in the
// names it lacks. The user's own fonts (the export settings) go first.

import { readSetting } from "./settingKeys";

export const LATIN_SYSTEM_FONTS = ["system-ui", "-apple-system", "Segoe UI", "Roboto", "Helvetica Neue", "Arial"] as const;
export const THAI_FONTS = ["Tahoma", "Leelawadee UI", "Thonburi", "Sukhumvit Set", "Noto Sans Thai"] as const;
export const CJK_FONTS = [
  "Yu Gothic UI", "Hiragino Sans", "Noto Sans CJK JP",
  "Microsoft YaHei", "PingFang SC", "Noto Sans CJK SC",
  "Microsoft JhengHei", "PingFang TC", "Noto Sans CJK TC",
  "Malgun Gothic", "Apple SD Gothic Neo", "Noto Sans CJK KR",
] as const;
export const OTHER_SCRIPT_FONTS = [
  "Geeza Pro", "Noto Sans Arabic", "Arial Hebrew", "Noto Sans Hebrew", "Nirmala UI", "Devanagari Sangam MN",
  "Noto Sans Devanagari", "Khmer Sangam MN", "Noto Sans Khmer", "Lao Sangam MN", "Noto Sans Lao", "Myanmar Text",
  "Myanmar Sangam MN", "Noto Sans Myanmar",
] as const;
export const CODE_FONTS = ["Cascadia Code", "SF Mono", "Menlo", "Consolas", "DejaVu Sans Mono", "ui-monospace"] as const;

export interface ExportFonts {
  latin: string;
  thai: string;
  mono: string;
}

export interface FontStacks {
  bodyStack: string;
  monoStack: string;
}

/** A name with spaces is quoted; generic and single-word names stay bare. */
const listed = (name: string) => (name.includes(" ") ? `"${name}"` : name);

/** A user's font, quoted whatever it holds (its own quotes dropped), or nothing when blank. */
function userFont(name: string): string[] {
  const trimmed = name.trim();
  return trimmed ? [`"${trimmed.replace(/"/g, "")}"`] : [];
}

/** CSS font-family lists for the body and for code. */
export function exportFontStacks(fonts: ExportFonts): FontStacks {
  const body = [
    ...userFont(fonts.latin),
    ...LATIN_SYSTEM_FONTS.map(listed),
    ...userFont(fonts.thai),
    ...THAI_FONTS.map(listed),
    ...CJK_FONTS.map(listed),
    ...OTHER_SCRIPT_FONTS.map(listed),
    "sans-serif",
  ];
  const mono = [...userFont(fonts.mono), ...CODE_FONTS.map(listed), ...THAI_FONTS.map(listed), "monospace"];
  return { bodyStack: body.join(","), monoStack: mono.join(",") };
}

/** The stacks with the fonts chosen in the export settings. */
export function exportFontsFromSettings(): FontStacks {
  return exportFontStacks({
    latin: readSetting("exportPdfFontLatin"),
    thai: readSetting("exportPdfFontThai"),
    mono: readSetting("exportPdfFontMono"),
  });
}
