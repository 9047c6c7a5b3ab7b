import { useCallback, useRef, useState, type RefObject } from "react";

type Next<T> = T | ((prev: T) => T);

/**
 * State whose newest value is readable at once through a ref. Handlers that
 * run between renders (a save finishing, an editor reporting typing, the
 * page unloading) must act on what is true now, not on what was rendered.
 */
export function useLiveState<T>(initial: T | (() => T)): [T, (next: Next<T>) => void, RefObject<T>] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next: Next<T>) => {
    const v = typeof next === "function" ? (next as (prev: T) => T)(ref.current) : next;
    if (Object.is(v, ref.current)) return;
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref];
}
