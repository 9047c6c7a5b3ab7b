// The highlight colours a plan row may carry. The view block stores a colour
// as free text, and a shared plan can hold anything there; only these keys
// ever reach a class name, a style or a cell fill.

export const HIGHLIGHT_COLOURS = [
  { name: "orange", label: "Orange", colour: "#f97316", tint: "rgba(249, 115, 22, 0.18)", row: "#f973162e" },
  { name: "pink", label: "Pink", colour: "#ec4899", tint: "rgba(236, 72, 153, 0.16)", row: "#ec489929" },
  { name: "purple", label: "Purple", colour: "#8b5cf6", tint: "rgba(139, 92, 246, 0.18)", row: "#8b5cf62e" },
  { name: "blue", label: "Blue", colour: "#3b82f6", tint: "rgba(59, 130, 246, 0.18)", row: "#3b82f62e" },
  { name: "teal", label: "Teal", colour: "#14b8a6", tint: "rgba(20, 184, 166, 0.18)", row: "#14b8a62e" },
  { name: "green", label: "Green", colour: "#22c55e", tint: "rgba(34, 197, 94, 0.18)", row: "#22c55e2e" },
] as const;

export type HighlightColour = (typeof HIGHLIGHT_COLOURS)[number]["name"];

export function isHighlightColour(value: unknown): value is HighlightColour {
  return typeof value === "string" && HIGHLIGHT_COLOURS.some((c) => c.name === value);
}
