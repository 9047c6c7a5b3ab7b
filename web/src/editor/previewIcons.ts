// Small line icons of the live preview's buttons, drawn in the text colour.
// (The interface fonts have no glyphs for these symbols.)

const svg = (body: string) =>
  `<svg viewBox="0 0 24 24" width="13" height="13" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const ICONS = {
  copy: svg('<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/>'),
  check: svg('<path d="M5 12l5 5L20 7"/>'),
  plus: svg('<path d="M12 5v14M5 12h14"/>'),
  trash: svg('<path d="M4 7h16M10 11v6M14 11v6M5 7l1 12a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2l1-12M9 7V4h6v3"/>'),
} as const;

/** Fills a button with an icon and, when given, a text after it. */
export function iconButton(button: HTMLElement, icon: keyof typeof ICONS, text = ""): void {
  button.innerHTML = ICONS[icon];
  if (text) button.append(" " + text);
}
