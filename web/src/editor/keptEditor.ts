// What an editor leaves behind when its view is let go while its tab stays
// open: the caret, the undo history, the folds and where it was scrolled,
// as values. A view costs megabytes of the page's memory, so a tab not shown
// for a while gives its view up; shown again, it gets a new view that starts
// where the old one stood, as if it had never left.

import type { EditorSelection, StateEffect } from "@codemirror/state";

export interface KeptEditor {
  /** The path of the document the editor held; another document starts afresh. */
  path: string | null;
  /** The text the editor held, as the owner last had it. */
  text: string;
  selection: EditorSelection;
  /** The undo history's value (immutable), or undefined when it was off. */
  history: unknown;
  folds: readonly { from: number; to: number }[];
  /** Where the view was scrolled, taken while it was on screen; null when it never scrolled. */
  scroll: StateEffect<unknown> | null;
}

/** One tab's place for what its editor leaves: taken once by the next editor. */
export interface KeptSlot {
  put(kept: KeptEditor): void;
  take(): KeptEditor | null;
}

/** The kept editors of the tabs, by tab id. */
export class EditorKeeper {
  private readonly kept = new Map<string, KeptEditor>();
  private readonly slots = new Map<string, KeptSlot>();

  /** A stable slot per id, so the editor's props stay the same across renders. */
  slot(id: string): KeptSlot {
    let slot = this.slots.get(id);
    if (!slot) {
      slot = {
        put: (kept) => void this.kept.set(id, kept),
        take: () => {
          const kept = this.kept.get(id) ?? null;
          this.kept.delete(id);
          return kept;
        },
      };
      this.slots.set(id, slot);
    }
    return slot;
  }

  /** Lets go of everything kept for tabs that are no longer open. */
  keepOnly(open: ReadonlySet<string>): void {
    for (const id of [...this.slots.keys()]) {
      if (open.has(id)) continue;
      this.slots.delete(id);
      this.kept.delete(id);
    }
  }
}
