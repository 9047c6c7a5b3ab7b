// The undo history of one plan tab. The plan view hands over whole note
// texts; quick successive changes (typing a name) join one step. The text
// can also change where this history does not see it (the source view, a
// reload from disk): such a change is kept as a step of its own, so undo in
// the plan view takes it back first and redo returns it, instead of jumping
// over it and losing it to the next plan edit.

export const GROUP_MS = 450;
export const HISTORY_LIMIT = 200;

export class PlanHistory {
  private undoList: string[] = [];
  private redoList: string[] = [];
  private lastPush = Number.NEGATIVE_INFINITY;
  /** The text as this history last left it; null until it first acts. */
  private recorded: string | null = null;

  constructor(private readonly now: () => number = () => Date.now()) {}

  get canUndo(): boolean {
    return this.undoList.length > 0;
  }

  get canRedo(): boolean {
    return this.redoList.length > 0;
  }

  private push(text: string): void {
    this.undoList.push(text);
    if (this.undoList.length > HISTORY_LIMIT) this.undoList.splice(0, this.undoList.length - HISTORY_LIMIT);
  }

  private changedOutside(current: string): boolean {
    return this.recorded !== null && current !== this.recorded;
  }

  /** A change made in the plan view: returns the text the tab now holds. */
  record(current: string, next: string): string {
    if (next === current) return current;
    const at = this.now();
    if (this.changedOutside(current)) {
      // The outside change becomes its own step, and this edit starts another.
      this.push(this.recorded as string);
      this.push(current);
      this.lastPush = at;
    } else if (this.undoList.length === 0 || at - this.lastPush > GROUP_MS) {
      this.push(current);
      this.lastPush = at;
    }
    this.redoList = [];
    this.recorded = next;
    return next;
  }

  /** The text to show after one undo, or null when there is nothing to undo. */
  undo(current: string): string | null {
    let back: string | undefined;
    if (this.changedOutside(current)) back = this.recorded as string;
    else back = this.undoList.pop();
    if (back === undefined) return null;
    this.redoList.push(current);
    this.lastPush = Number.NEGATIVE_INFINITY;
    this.recorded = back;
    return back;
  }

  /** The text to show after one redo, or null when there is nothing to redo. */
  redo(current: string): string | null {
    if (this.changedOutside(current)) {
      // What was undone no longer follows from this text; keep the text.
      this.redoList = [];
      return null;
    }
    const forward = this.redoList.pop();
    if (forward === undefined) return null;
    this.push(current);
    this.lastPush = Number.NEGATIVE_INFINITY;
    this.recorded = forward;
    return forward;
  }
}
