// The window's one-line status: any area may say something; the status bar
// alone shows it. A store, so that a message re-renders the bar and nothing
// else.

import { createContext, useContext, useSyncExternalStore } from "react";

export const READY = "Ready";
export const STATUS_SHOWN_MS = 3000;

/**
 * A message other than "Ready" gives way to "Ready" after 3 s; a newer
 * message starts its own 3 s, while setting the shown text again changes
 * nothing and so does not prolong it.
 */
export class StatusLine {
  private text = READY;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();

  get = (): string => this.text;

  set = (text: string): void => {
    if (text === this.text) return;
    this.text = text;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = text === READY ? null : setTimeout(() => this.set(READY), STATUS_SHOWN_MS);
    for (const listener of [...this.listeners]) listener();
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Stops the timer, for a window going away. */
  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export const StatusContext = createContext<StatusLine | null>(null);

function useStatusLine(): StatusLine {
  const line = useContext(StatusContext);
  if (!line) throw new Error("No status line above this component");
  return line;
}

/** The function that puts a message on the status line. */
export function useSetStatus(): (text: string) => void {
  return useStatusLine().set;
}

/** The message shown now; re-renders when it changes. */
export function useStatusText(): string {
  const line = useStatusLine();
  return useSyncExternalStore(line.subscribe, line.get);
}
