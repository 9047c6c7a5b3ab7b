// The phone's page for the fonts of Word and PDF export. Unlike the desktop's
// draft-and-save editor, every keystroke is stored at once: there is no save
// bar on a phone.

import { useEffect, useState } from "react";
import { DOCX_STYLE_OPTIONS, docxStyleFonts, listSystemFonts } from "../export/exportStyles";
import { CODE_FONTS, THAI_FONTS } from "../prefs/exportFonts";
import { readSetting, writeSetting, type DocxStyle } from "../prefs/settingKeys";
import { firstInstalledFont } from "./mobileHelpers";

type FontKey = "exportPdfFontLatin" | "exportPdfFontThai" | "exportPdfFontMono" | "exportDocxFontLatin" | "exportDocxFontComplex" | "exportDocxFontEastAsian";

// The system aliases are no names a user would type or a Word file could keep.
const CODE_CANDIDATES = CODE_FONTS.filter((f) => !f.startsWith("ui-"));

function FontField({ name, label, placeholder }: { name: FontKey; label: string; placeholder: string }) {
  const [value, setValue] = useState(() => readSetting(name));
  return (
    <label className="mobile-field">
      {label}
      <input
        type="text"
        value={value}
        placeholder={placeholder}
        autoCapitalize="off"
        autoCorrect="off"
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => {
          setValue(e.target.value);
          writeSetting(name, e.target.value);
        }}
      />
    </label>
  );
}

export interface MobileFontsPageProps {
  onBack(): void;
  /** The machine's font families; the core's kept list unless a test gives one. */
  loadFonts?: () => Promise<string[]>;
}

export function MobileFontsPage({ onBack, loadFonts = listSystemFonts }: MobileFontsPageProps) {
  const [installed, setInstalled] = useState<readonly string[]>([]);
  const [style, setStyle] = useState<DocxStyle>(() => readSetting("exportDocxStyle"));
  // Shown only when set elsewhere, and then for the whole visit, so clearing it here does not pull the field away mid-edit.
  const [showEastAsian] = useState(() => readSetting("exportDocxFontEastAsian").trim() !== "");

  useEffect(() => {
    let live = true;
    void loadFonts().then(
      (fonts) => live && setInstalled(fonts),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [loadFonts]);

  const styleFonts = docxStyleFonts(style);
  const wordDefault = (font: string) => font || "Word's default";

  return (
    <div className="mobile-settings mobile-fonts">
      <div className="mobile-topbar mobile-topbar-nav">
        <button type="button" className="mobile-back-link" onClick={onBack}>
          ‹ Settings
        </button>
        <div className="mobile-title">Word and PDF fonts</div>
      </div>
      <div className="mobile-settings-body">
        <h2>PDF</h2>
        <div className="mobile-group">
          <FontField name="exportPdfFontLatin" label="English font" placeholder="System font" />
          <FontField name="exportPdfFontThai" label="Thai font" placeholder={firstInstalledFont(THAI_FONTS, installed) ?? "Thonburi"} />
          <FontField name="exportPdfFontMono" label="Code font" placeholder={firstInstalledFont(CODE_CANDIDATES, installed) ?? "Menlo"} />
        </div>
        <p className="mobile-hint">Leave a field empty for the default. A Thai font as English font sets the English text too.</p>
        <p className="mobile-hint">
          Other languages (Chinese, Japanese, Korean, Arabic, Hebrew, Hindi, Khmer, Lao, Myanmar) use the fonts this phone already has. Nothing to set.
        </p>
        <h2>Word</h2>
        <div className="mobile-group">
          <label className="mobile-field">
            Style
            <select
              value={style}
              onChange={(e) => {
                const next = e.target.value as DocxStyle;
                setStyle(next);
                writeSetting("exportDocxStyle", next);
              }}
            >
              {DOCX_STYLE_OPTIONS.map((o) => (
                <option key={o.key} value={o.key}>
                  {o.label}
                </option>
              ))}
            </select>
          </label>
          <p className="mobile-hint">Sets the text sizes and the fonts below. Code blocks use Tahoma 10pt.</p>
          <FontField name="exportDocxFontLatin" label="English font" placeholder={wordDefault(styleFonts.latin)} />
          <FontField name="exportDocxFontComplex" label="Thai font" placeholder={wordDefault(styleFonts.complex)} />
          {showEastAsian && <FontField name="exportDocxFontEastAsian" label="Chinese, Japanese, Korean" placeholder={wordDefault(styleFonts.eastAsian)} />}
        </div>
        <p className="mobile-hint">
          Leave a field empty for the style's font. A Word file stores only font names, so whoever opens it needs the same fonts installed. Other languages use
          what Word picks on that computer.
        </p>
      </div>
    </div>
  );
}
