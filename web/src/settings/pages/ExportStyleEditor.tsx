// How PDF and Word files look: fonts per script and the Word style set,
// edited as a draft with a live preview and stored only on Save.

import { useEffect, useMemo, useState } from "react";
import { DOCX_STYLE_OPTIONS, docxStyleFonts, isFontInstalled, listSystemFonts } from "../../export/exportStyles";
import { exportFontStacks } from "../../prefs/exportFonts";
import type { DocxStyle } from "../../prefs/settingKeys";
import type { ExportStyleDraft } from "../exportDraft";
import { SearchableSelect, type SelectOption } from "../SearchableSelect";
import { Hint } from "../settingsWidgets";
import type { SettingsPageContext } from "../settingsPages";

const PREVIEW = {
  heading: "Monthly report รายงานประจำเดือน",
  body: "Sales grew 12% this month. ยอดขายเดือนนี้เติบโต 12% จากเดือนก่อน",
  code: "total = 1,020,000",
};

const PDF_MISSING = "Not installed on this computer, so the PDF will use the default.";
const WORD_MISSING = "Not installed on this computer. Word shows it only where it is installed.";

export interface FontRowProps {
  label: string;
  note: string;
  sample: string;
  value: string;
  fallback: string;
  fonts: readonly string[];
  onChange(value: string): void;
  missingNote: string;
}

/** The entries of a font choice: the default, the installed fonts, and a saved font that is gone. */
export function fontOptions(value: string, fallback: string, fonts: readonly string[], sample: string): SelectOption[] {
  const options: SelectOption[] = [
    { value: "", label: `Default (${fallback})`, quiet: true },
    ...fonts.map((f) => ({ value: f, label: f, note: sample, face: f })),
  ];
  // A saved name the list lacks stays choosable; without a list nothing is known to be missing.
  if (value.trim() && !fonts.some((f) => f.toLowerCase() === value.trim().toLowerCase())) {
    options.push({ value, label: value, ...(isFontInstalled(value, fonts) ? {} : { note: "not installed" }) });
  }
  return options;
}

const typedFont = (typed: string): SelectOption => ({ value: typed, label: `Use "${typed}"`, note: "not in the list" });

export function FontRow({ label, note, sample, value, fallback, fonts, onChange, missingNote }: FontRowProps) {
  const options = useMemo(() => fontOptions(value, fallback, fonts, sample), [value, fallback, fonts, sample]);
  const missing = !isFontInstalled(value, fonts);
  return (
    <div className={`settings-row export-font-row${missing ? " missing" : ""}`}>
      <span className="settings-row-label">{label}</span>
      <SearchableSelect
        value={value}
        options={options}
        onChange={onChange}
        ariaLabel={label}
        searchable
        searchPlaceholder="Search fonts, or type a name"
        customOption={typedFont}
      />
      <small className={missing ? "settings-warning" : "settings-hint"}>{missing ? missingNote : note}</small>
    </div>
  );
}

export interface ExportStyleEditorProps {
  draft: ExportStyleDraft;
  onDraft(change: Partial<ExportStyleDraft>): void;
  dirty: boolean;
  onSave(): void;
  onCancel(): void;
  onReset(): void;
  /** The machine's fonts; the core's list unless a test gives one. */
  loadFonts?: () => Promise<string[]>;
}

export function ExportStyleEditor({ draft, onDraft, dirty, onSave, onCancel, onReset, loadFonts = listSystemFonts }: ExportStyleEditorProps) {
  const [tab, setTab] = useState<"pdf" | "word">("pdf");
  const [others, setOthers] = useState(false);
  const [fonts, setFonts] = useState<readonly string[]>([]);
  useEffect(() => {
    let live = true;
    void loadFonts().then((list) => live && setFonts(list), () => undefined);
    return () => void (live = false);
  }, [loadFonts]);

  const own = docxStyleFonts(draft.docxStyle);
  const pdfStacks = exportFontStacks({ latin: draft.pdfFontLatin, thai: draft.pdfFontThai, mono: draft.pdfFontMono });
  const quoted = (name: string) => (name ? [`"${name.replace(/"/g, "")}"`] : []);
  const wordBody = [...quoted(draft.docxFontLatin.trim() || own.latin), ...quoted(draft.docxFontComplex.trim() || own.complex), "sans-serif"].join(",");
  const previewBody = tab === "pdf" ? pdfStacks.bodyStack : wordBody;
  const previewCode = tab === "pdf" ? pdfStacks.monoStack : "Tahoma, monospace";
  const row = (props: Omit<FontRowProps, "fonts">) => <FontRow {...props} fonts={fonts} />;

  return (
    <div className="export-style-editor">
      <h2>Export</h2>
      <Hint>How your PDF and Word files look. Change what you like, check the preview, then save.</Hint>
      <div role="tablist" aria-label="Export format" className="settings-tabs">
        {(
          [
            ["pdf", "PDF"],
            ["word", "Word (.docx)"],
          ] as const
        ).map(([key, label]) => (
          <button key={key} type="button" role="tab" aria-selected={tab === key} className={tab === key ? "active" : undefined} onClick={() => setTab(key)}>
            {label}
          </button>
        ))}
      </div>
      {tab === "pdf" ? (
        <div role="tabpanel" aria-label="PDF">
          {row({
            label: "English font",
            sample: "Aa 123",
            note: "Also digits and punctuation. A Thai font here sets the English text too.",
            fallback: "System font",
            value: draft.pdfFontLatin,
            onChange: (v) => onDraft({ pdfFontLatin: v }),
            missingNote: PDF_MISSING,
          })}
          {row({
            label: "Thai font",
            sample: "กขค Aa",
            note: "For example Leelawadee UI, or TH Sarabun New for official documents.",
            fallback: "Tahoma",
            value: draft.pdfFontThai,
            onChange: (v) => onDraft({ pdfFontThai: v }),
            missingNote: PDF_MISSING,
          })}
          {row({
            label: "Code font",
            sample: "{ } 0O",
            note: "Code blocks and inline code.",
            fallback: "Cascadia Code / Consolas",
            value: draft.pdfFontMono,
            onChange: (v) => onDraft({ pdfFontMono: v }),
            missingNote: PDF_MISSING,
          })}
          <button type="button" className="link-button" aria-expanded={others} onClick={() => setOthers((o) => !o)}>
            {others ? "▾" : "▸"} Other languages
          </button>
          {others && <Hint>Chinese, Japanese, Korean, Arabic, Hebrew, Hindi, Khmer, Lao and Myanmar text use the fonts this computer already has for them. Nothing to set.</Hint>}
        </div>
      ) : (
        <div role="tabpanel" aria-label="Word (.docx)">
          <div className="settings-row">
            <span className="settings-row-label">Style</span>
            <select aria-label="Style" value={draft.docxStyle} onChange={(e) => onDraft({ docxStyle: e.target.value as DocxStyle })}>
              {DOCX_STYLE_OPTIONS.map((o) => (
                <option key={o.key} value={o.key}>
                  {o.label}
                </option>
              ))}
            </select>
          </div>
          <Hint>Sets the text sizes and the fonts below. Code blocks use Tahoma 10pt.</Hint>
          {row({
            label: "English font",
            sample: "Aa 123",
            note: "Also digits and punctuation.",
            fallback: own.latin || "Word's default",
            value: draft.docxFontLatin,
            onChange: (v) => onDraft({ docxFontLatin: v }),
            missingNote: WORD_MISSING,
          })}
          {row({
            label: "Thai font",
            sample: "กขค Aa",
            note: "Also Arabic, Hebrew and Hindi.",
            fallback: own.complex || "Word's default",
            value: draft.docxFontComplex,
            onChange: (v) => onDraft({ docxFontComplex: v }),
            missingNote: WORD_MISSING,
          })}
          <button type="button" className="link-button" aria-expanded={others} onClick={() => setOthers((o) => !o)}>
            {others ? "▾" : "▸"} Other languages
          </button>
          {others &&
            row({
              label: "Chinese, Japanese, Korean",
              sample: "中文 日本 한국",
              note: "Best left on the default: Word picks the right one for each.",
              fallback: own.eastAsian || "Word's default",
              value: draft.docxFontEastAsian,
              onChange: (v) => onDraft({ docxFontEastAsian: v }),
              missingNote: WORD_MISSING,
            })}
          <Hint>A Word file stores only font names, so whoever opens it needs the same fonts installed.</Hint>
        </div>
      )}
      <figure className="export-preview">
        <figcaption>Preview</figcaption>
        <div className="export-preview-heading" style={{ fontFamily: previewBody }}>
          {PREVIEW.heading}
        </div>
        <p style={{ fontFamily: previewBody }}>{PREVIEW.body}</p>
        <code style={{ fontFamily: previewCode }}>{PREVIEW.code}</code>
      </figure>
      <div className="export-save-bar">
        <span>{dirty ? "You have unsaved changes." : "All changes saved."}</span>
        <button type="button" onClick={onReset}>
          Reset to default
        </button>
        <button type="button" onClick={onCancel} disabled={!dirty}>
          Cancel
        </button>
        <button type="button" className="primary" onClick={onSave} disabled={!dirty}>
          Save
        </button>
      </div>
    </div>
  );
}

/** The page as the Settings dialog shows it, over the dialog's draft. */
export function ExportPage({ ctx, loadFonts }: { ctx: SettingsPageContext; loadFonts?: () => Promise<string[]> }) {
  return (
    <ExportStyleEditor
      draft={ctx.draft}
      onDraft={ctx.editDraft}
      dirty={ctx.draftDirty}
      onSave={ctx.saveDraft}
      onCancel={ctx.cancelDraft}
      onReset={ctx.resetDraft}
      loadFonts={loadFonts}
    />
  );
}
