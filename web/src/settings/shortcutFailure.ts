// A capture shortcut the desktop refused, with the host's reason.

export interface ShortcutFailure {
  which: "new" | "append";
  /** The host's message, word for word. */
  message: string;
}

const TAKEN_WARNING = "Another app already uses this shortcut. Choose a different one.";

// The host's sentence when the session hands out no global shortcuts at all
// (Wayland): no other app is to blame, so the card says what the host says.
const SESSION_REFUSES = "Global shortcuts are not available";

export function shortcutWarning(failed: readonly ShortcutFailure[], which: ShortcutFailure["which"]): string | null {
  const failure = failed.find((f) => f.which === which);
  if (!failure) return null;
  return failure.message.startsWith(SESSION_REFUSES) ? failure.message : TAKEN_WARNING;
}
