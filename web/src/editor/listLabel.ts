// A numbered item's label, shared by the live preview and the exported page
// (which builds in a worker, away from the editor's modules).

/** A numbered item's label from its number path: [3] is "3.", [2, 3] is "2.3" (no final point). */
export function listLabel(numbers: readonly number[]): string {
  return numbers.length === 1 ? numbers[0] + "." : numbers.join(".");
}
