// A list label's width when nothing can measure it: points are narrow,
// digits about half an em. Shared by the page and the Word worker.

/** A label's width in em in the export body font, or null when it cannot be measured. */
export type MeasureLabel = (label: string) => number | null;

export function estimate(label: string): number {
  let em = 0;
  for (const ch of label) em += ch === "." ? 0.28 : 0.55;
  return em;
}
