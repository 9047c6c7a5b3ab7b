// Work that makes a later action faster but that nobody waits for yet: it
// runs once the window is up and the user has left it alone for a moment,
// so it takes neither the first frame nor a key press's turn.

/** How long the window must have had no key, pointer or wheel input. */
export const QUIET_MS = 1000;

export interface IdleWindow {
  readonly document: { readyState: string };
  addEventListener(type: string, listener: () => void, options?: AddEventListenerOptions): void;
  requestAnimationFrame(callback: () => void): unknown;
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => unknown;
  setTimeout(callback: () => void, ms: number): unknown;
}

const INPUT_EVENTS = ["keydown", "pointerdown", "wheel", "compositionstart"];

/**
 * Calls `work` once the page has loaded and painted, in idle time, and
 * `QUIET_MS` after the last input; each step of a longer job awaits the
 * returned `quiet` again so that input arriving meanwhile goes first.
 */
export function whenWindowQuiet(win: IdleWindow, now: () => number, work: (quiet: () => Promise<void>) => void): void {
  let lastInput = -Infinity;
  for (const type of INPUT_EVENTS) {
    win.addEventListener(
      type,
      () => {
        lastInput = now();
      },
      { capture: true, passive: true },
    );
  }
  const idle = (): Promise<void> =>
    new Promise((resolve) => {
      if (win.requestIdleCallback) win.requestIdleCallback(() => resolve(), { timeout: 2000 });
      else win.setTimeout(resolve, 0);
    });
  const quiet = async (): Promise<void> => {
    for (;;) {
      const wait = lastInput + QUIET_MS - now();
      if (wait <= 0) {
        await idle();
        // Input while waiting for idle time puts the work off again.
        if (lastInput + QUIET_MS <= now()) return;
      } else {
        await new Promise<void>((resolve) => win.setTimeout(resolve, wait));
      }
    }
  };
  const painted = () => win.requestAnimationFrame(() => win.requestAnimationFrame(() => void quiet().then(() => work(quiet))));
  if (win.document.readyState === "complete") painted();
  else win.addEventListener("load", painted, { once: true });
}
