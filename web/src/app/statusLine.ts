import { useEffect, useState } from "react";

export const READY = "Ready";
export const STATUS_SHOWN_MS = 3000;

/**
 * The one-line status. A message other than "Ready" gives way to "Ready"
 * after 3 s; a newer message starts its own 3 s, while setting the shown
 * text again changes nothing and so does not prolong it.
 */
export function useStatusLine(): [string, (text: string) => void] {
  const [message, setMessage] = useState(READY);
  useEffect(() => {
    if (message === READY) return;
    const timer = setTimeout(() => setMessage(READY), STATUS_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [message]);
  return [message, setMessage];
}

/** "name *? - Velmor" while a tab is active, else "Velmor". */
export function windowTitle(tab: { name: string; content: string; savedContent: string } | null): string {
  if (!tab) return "Velmor";
  return `${tab.name}${tab.content !== tab.savedContent ? " *" : ""} - Velmor`;
}
