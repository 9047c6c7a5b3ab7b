// One value that views read through useSyncExternalStore: a change
// re-renders the views that read it and nothing above them.

export class ValueStore<T> {
  private value: T;
  private readonly listeners = new Set<() => void>();

  constructor(initial: T) {
    this.value = initial;
  }

  get = (): T => this.value;

  /** Stores `next`; the same value again tells nobody. */
  set = (next: T): void => {
    if (Object.is(next, this.value)) return;
    this.value = next;
    for (const listener of [...this.listeners]) listener();
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

/** What a view of the value needs: reading it and hearing of changes. */
export type ReadableStore<T> = Pick<ValueStore<T>, "get" | "subscribe">;
