// "Search this folder" over a listing that can hold thousands of names. Each
// name is folded once per listing rather than once per key, and a query that
// only grew is answered from what the shorter one kept: a name holding the
// longer query holds every one of its prefixes. A Backspace finds its answer
// among the shorter queries already asked.

/** The query as it is matched: spaces around it do not count, and neither does case. */
export function foldQuery(query: string): string {
  return query.trim().toLowerCase();
}

interface Step<T> {
  query: string;
  items: T[];
  names: string[];
}

export type FolderFilter<T> = (query: string) => readonly T[];

/**
 * Filters `items` by their names. The same query gives back the same array,
 * so what is drawn from it can tell that nothing changed.
 */
export function folderFilter<T>(items: readonly T[], nameOf: (item: T) => string): FolderFilter<T> {
  let folded: string[] | null = null;
  // The answers to the prefixes of the last query, shortest first.
  const steps: Step<T>[] = [];
  return (query) => {
    const q = foldQuery(query);
    if (!q) return items;
    while (steps.length > 0 && !q.startsWith(steps[steps.length - 1].query)) steps.pop();
    const last = steps[steps.length - 1];
    if (last?.query === q) return last.items;
    folded ??= items.map((item) => nameOf(item).toLowerCase());
    const fromItems = last ? last.items : items;
    const fromNames = last ? last.names : folded;
    const step: Step<T> = { query: q, items: [], names: [] };
    for (let i = 0; i < fromNames.length; i++) {
      if (fromNames[i].includes(q)) {
        step.items.push(fromItems[i]);
        step.names.push(fromNames[i]);
      }
    }
    steps.push(step);
    return step.items;
  };
}
