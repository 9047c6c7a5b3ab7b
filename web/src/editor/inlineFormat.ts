// Formatting shared by the editor and the formatting toolbar.

export type FormatName =
  | "bold"
  | "italic"
  | "strike"
  | "highlight"
  | "inlineCode"
  | "bulletList"
  | "numberedList"
  | "taskList"
  | "blockquote";

export interface ActiveFormats {
  formats: ReadonlySet<FormatName>;
  heading: number;
}

export const EMPTY_ACTIVE_FORMATS: ActiveFormats = Object.freeze({ formats: new Set<FormatName>(), heading: 0 });

type Segmenter = { segment(text: string): Iterable<{ segment: string; index: number; isWordLike?: boolean }> };

// undefined: not tried yet; null: unavailable.
let thaiWords: Segmenter | null | undefined;

function wordSegmenter(): Segmenter | null {
  if (thaiWords === undefined) {
    try {
      const Ctor = (Intl as unknown as { Segmenter?: new (locale: string, options: object) => Segmenter }).Segmenter;
      thaiWords = Ctor ? new Ctor("th", { granularity: "word" }) : null;
    } catch {
      thaiWords = null;
    }
  }
  return thaiWords;
}

function words(text: string): Array<[number, number]> {
  const seg = wordSegmenter();
  const out: Array<[number, number]> = [];
  if (seg) {
    for (const part of seg.segment(text)) if (part.isWordLike) out.push([part.index, part.index + part.segment.length]);
  } else {
    for (const m of text.matchAll(/[\p{L}\p{N}\p{M}_]+/gu)) out.push([m.index!, m.index! + m[0].length]);
  }
  return out;
}

/**
 * The word at a caret offset: one that strictly contains it, else one that
 * ends there, else one that starts there. The Thai segmenter also splits
 * Thai text, which has no spaces between words.
 */
export function wordAt(text: string, offset: number): [number, number] | null {
  const list = words(text);
  return (
    list.find(([s, e]) => s < offset && offset < e) ??
    list.find(([, e]) => e === offset) ??
    list.find(([s]) => s === offset) ??
    null
  );
}
