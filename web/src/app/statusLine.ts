/** "name *? - Velmor" while a tab is active, else "Velmor". */
export function windowTitle(tab: { name: string; content: string; savedContent: string } | null): string {
  if (!tab) return "Velmor";
  return `${tab.name}${tab.content !== tab.savedContent ? " *" : ""} - Velmor`;
}
