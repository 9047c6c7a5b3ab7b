// The export styles are edited as a draft and stored only on Save, unlike
// every other setting; these are the rules of that draft.

import { DEFAULT_CAPTURE_SETTINGS, type CaptureSettings } from "../prefs/captureSettings";

export const EXPORT_DRAFT_FIELDS = [
  "docxStyle",
  "docxFontLatin",
  "docxFontComplex",
  "docxFontEastAsian",
  "pdfFontLatin",
  "pdfFontThai",
  "pdfFontMono",
] as const satisfies readonly (keyof CaptureSettings)[];

export type ExportStyleDraft = Pick<CaptureSettings, (typeof EXPORT_DRAFT_FIELDS)[number]>;

export function draftOf(settings: ExportStyleDraft): ExportStyleDraft {
  const draft = {} as Record<string, unknown>;
  for (const f of EXPORT_DRAFT_FIELDS) draft[f] = settings[f];
  return draft as ExportStyleDraft;
}

export function isDraftDirty(draft: ExportStyleDraft, settings: ExportStyleDraft): boolean {
  return EXPORT_DRAFT_FIELDS.some((f) => draft[f] !== settings[f]);
}

export function withDraft(settings: CaptureSettings, draft: ExportStyleDraft): CaptureSettings {
  return { ...settings, ...draftOf(draft) };
}

export const DEFAULT_EXPORT_DRAFT: ExportStyleDraft = Object.freeze(draftOf(DEFAULT_CAPTURE_SETTINGS));
