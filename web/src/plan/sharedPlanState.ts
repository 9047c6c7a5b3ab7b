// What the plan views of one window share for the life of the window: the
// rows copied in one plan (pasted into any other), the notes lately read as
// plans, and the chart pane's size when a view last measured it. The owner
// of the plan tabs makes one; a view shown on its own makes its own.

import type { PlanReadings } from "./planReadings";
import type { ClipboardRow } from "./planTypes";

export interface PaneSize {
  w: number;
  h: number;
}

export class SharedPlanState {
  private copied: readonly ClipboardRow[] = [];
  private pane: PaneSize = { w: 1600, h: 800 };
  private kept: PlanReadings | null = null;

  get copiedRows(): readonly ClipboardRow[] {
    return this.copied;
  }

  copy(rows: readonly ClipboardRow[]): void {
    this.copied = rows;
  }

  /**
   * The readings kept for the window, made by the first view that asks: the
   * reader and the scheduler load with the plan view, not with the window.
   */
  readings(make: () => PlanReadings): PlanReadings {
    return (this.kept ??= make());
  }

  /**
   * A view opening in the same window starts from the last size measured, so
   * its first frame already draws the rows and days it shows, and measuring
   * changes nothing that needs another layout.
   */
  get paneSize(): PaneSize {
    return this.pane;
  }

  /** The measured size; the same object back while the size is unchanged, so a state set to it changes nothing. */
  measured(w: number, h: number): PaneSize {
    if (this.pane.w !== w || this.pane.h !== h) this.pane = { w, h };
    return this.pane;
  }
}
