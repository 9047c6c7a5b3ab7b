import { afterEach, describe, expect, it } from "vitest";
import { exportFontStacks, exportFontsFromSettings } from "./exportFonts";
import { writeSetting, clearSetting } from "./settingKeys";

const NO_FONTS = { latin: "", thai: "", mono: "" };

describe("export font stacks", () => {
  it("lists every script's fonts in order, names with spaces quoted, no spaces between", () => {
    const { bodyStack, monoStack } = exportFontStacks(NO_FONTS);
    expect(bodyStack.startsWith('system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,Tahoma,"Leelawadee UI",Thonburi,')).toBe(true);
    expect(bodyStack).toContain('"Noto Sans Thai","Yu Gothic UI",');
    expect(bodyStack).toContain('"Noto Sans CJK KR","Geeza Pro",');
    expect(bodyStack.endsWith('"Noto Sans Myanmar",sans-serif')).toBe(true);
    expect(monoStack).toBe('"Cascadia Code","SF Mono",Menlo,Consolas,"DejaVu Sans Mono",ui-monospace,Tahoma,"Leelawadee UI",Thonburi,"Sukhumvit Set","Noto Sans Thai",monospace');
  });

  it("puts the user's fonts first in their place, quoted, their own quotes dropped", () => {
    const { bodyStack, monoStack } = exportFontStacks({ latin: ' My "Odd" Font ', thai: "Sarabun", mono: "   " });
    expect(bodyStack.startsWith('"My Odd Font",system-ui,')).toBe(true);
    expect(bodyStack).toContain(',Arial,"Sarabun",Tahoma,');
    expect(monoStack.startsWith('"Cascadia Code",')).toBe(true);
  });

  afterEach(() => clearSetting("exportPdfFontMono"));

  it("reads the fonts from the export settings", () => {
    writeSetting("exportPdfFontMono", "Iosevka");
    expect(exportFontsFromSettings().monoStack.startsWith('"Iosevka","Cascadia Code",')).toBe(true);
  });
});
