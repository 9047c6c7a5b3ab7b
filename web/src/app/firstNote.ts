// The moment the window's first screen is on it: the active note painted, or
// the panes drawn with no document. Work the first screen does not need (the
// rest of the stored session, megabytes of other notes) waits for it, so it
// does not hold the frames that show the note.

let shown: () => void = () => undefined;
const firstShown = new Promise<void>((resolve) => (shown = resolve));

/** Called by the panes once the first note was painted, or when there is none to paint. */
export function firstScreenShown(): void {
  shown();
}

/** Settles once the first screen is shown; at once after that. */
export function afterFirstScreen(): Promise<void> {
  return firstShown;
}
