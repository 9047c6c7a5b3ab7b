// Views the first screen never shows sit in chunks of their own: the first
// paint then waits only for the frame and the editor, and a view's code is
// fetched the first time it is rendered. Each feature wraps its own views
// with these, so a module switches to the lazy form by its import line.
import { Suspense, createElement, lazy, type ComponentType, type ReactNode } from "react";
import "./lazyView.css";

/**
 * A component whose code loads on first render, inside its own Suspense
 * boundary: nothing above it waits, and `fallback` holds its place meanwhile.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>, fallback: (props: P) => ReactNode = () => null): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function LazyView(props: P) {
    return createElement(Suspense, { fallback: fallback(props) }, createElement(Loaded as ComponentType<P>, props));
  }
  return LazyView;
}

/** A pane fills the editor's place while its code arrives, so the frame around it does not move. */
export const lazyPane = () => createElement("div", { className: "lazy-pane", "aria-busy": true });
