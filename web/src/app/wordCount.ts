// Word count of the status bar. Code and embedded pictures are not prose,
// so they are taken out before counting.

const FENCED = /```[\s\S]*?```/g;
// "data:" + media type + optional parameters + ";base64," + payload. The
// excluded characters are where a URI written in Markdown or HTML ends.
const BASE64_DATA_URI = /data:[^\s)"',;]+(?:;[^\s)"',;]+)*;base64,[a-z0-9+/=]+/gi;

type Segmenter = { segment(text: string): Iterable<{ isWordLike?: boolean }> };

// undefined: not tried yet; null: tried and unavailable (remembered too).
let segmenter: Segmenter | null | undefined;

function wordSegmenter(): Segmenter | null {
  if (segmenter === undefined) {
    try {
      const Ctor = (Intl as unknown as { Segmenter?: new (locale?: string, options?: object) => Segmenter }).Segmenter;
      segmenter = Ctor ? new Ctor(undefined, { granularity: "word" }) : null;
    } catch {
      segmenter = null;
    }
  }
  return segmenter;
}

export function countWords(text: string | null | undefined): number {
  if (!text) return 0;
  const prose = text.replace(FENCED, "").replace(BASE64_DATA_URI, "");
  const seg = wordSegmenter();
  if (seg) {
    let n = 0;
    for (const part of seg.segment(prose)) if (part.isWordLike) n++;
    return n;
  }
  return prose.split(/\s+/u).filter((piece) => piece.length > 0).length;
}

/** Lets tests run the whitespace fallback; pass undefined to try the platform again. */
export function setWordSegmenterForTests(value: Segmenter | null | undefined): void {
  segmenter = value;
}
