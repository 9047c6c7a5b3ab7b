// Marks of the start's steps on the page's timeline, each made once. The
// tabs bench reads them (with --trace) to tell where the time between the
// page's navigation and its first painted note went.

export type StartStep = "page-code-runs" | "session-in" | "page-code-evaluated" | "root-render" | "first-editor-built";

export function markStart(step: StartStep): void {
  const name = `velmor:${step}`;
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  if (performance.getEntriesByName(name).length === 0) performance.mark(name);
}
