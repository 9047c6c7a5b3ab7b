// Measured heights of the live preview's block widgets, so that the editor
// can lay out a long note without drawing every table and diagram in it.

export const HEIGHT_CACHE_LIMIT = 500;

/** Last measured heights by key, the oldest dropped beyond the limit; a write makes a key the newest. */
export class HeightCache {
  private readonly heights = new Map<string, number>();

  constructor(private readonly limit = HEIGHT_CACHE_LIMIT) {}

  get(key: string): number | undefined {
    return this.heights.get(key);
  }

  set(key: string, height: number): void {
    const h = Math.round(height);
    if (!(h > 0)) return;
    this.heights.delete(key);
    this.heights.set(key, h);
    if (this.heights.size > this.limit) this.heights.delete(this.heights.keys().next().value!);
  }

  get size(): number {
    return this.heights.size;
  }

  /** A table's height before it is drawn: measured, else a row's height for each line past the first. */
  tableEstimate(text: string): number {
    const known = this.get("table:" + text);
    if (known !== undefined) return known;
    let lines = 1;
    for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) lines++;
    return 12 + 38 * Math.max(1, lines - 1);
  }

  /** A diagram's height before it is drawn. */
  diagramEstimate(code: string): number {
    return this.get("mermaid:" + code) ?? 320;
  }
}

/** The page's one cache. */
export const widgetHeights = new HeightCache();
