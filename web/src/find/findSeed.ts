// What the find field starts with when the panel is opened over a selection.

const SEED_MAX = 200;

/**
 * The selected text as a search: a selection that spans lines says nothing
 * about what to look for, so it leaves the field as it was (""); otherwise
 * the text without its surrounding blanks, cut to a length a field can hold.
 */
export function seedFromSelection(selection: string): string {
  if (/[\r\n]/.test(selection)) return "";
  return selection.trim().slice(0, SEED_MAX);
}

/** The count beside the find field: "current / total" with thin spaces; nothing without a find text. */
export function countLabel(query: string, count: { current: number; total: number }): string {
  return query ? `${count.current}\u2009/\u2009${count.total}` : "";
}
