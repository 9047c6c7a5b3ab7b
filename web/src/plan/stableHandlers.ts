// Handlers handed to memoized children: the same functions, in the same
// object, from render to render, while each call reaches the newest closure.
// A child that compares its props then draws again only for its data.

import { useRef, useState } from "react";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyFunction = (...args: any[]) => any;

/** `handlers` made stable; every render must pass the same keys. */
export function useStableHandlers<T extends Record<string, AnyFunction>>(handlers: T): T {
  const latest = useRef(handlers);
  latest.current = handlers;
  const [stable] = useState(() => {
    const out: Record<string, AnyFunction> = {};
    for (const key of Object.keys(handlers)) out[key] = (...args) => latest.current[key](...args);
    return out as T;
  });
  return stable;
}
