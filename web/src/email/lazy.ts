import { createElement, useState, type ComponentType } from "react";
import { lazyPane, lazyView } from "../ui/lazyView";
import type { EmailViewProps } from "./EmailView";

let ready: ComponentType<EmailViewProps> | null = null;
const load = () =>
  import("./EmailView").then((m) => {
    ready = m.EmailView;
    return m.EmailView;
  });

const Lazy = lazyView(load, lazyPane);

/**
 * The reader. Its code is fetched beside the first module; once it has been
 * run, a message opened later is shown in the same frame instead of after a
 * suspended one. A view keeps the form it started in, so it is never mounted
 * twice (which would read the file again).
 */
export function EmailView(props: EmailViewProps) {
  const [Shown] = useState(() => ready ?? Lazy);
  return createElement(Shown, props);
}

// A message handed over while the window runs would otherwise wait for the
// reader's code to run first; it is run once the first screen is well past.
if (import.meta.env.PROD && typeof window !== "undefined") {
  const warm = () => setTimeout(() => void load().catch(() => undefined), 1000);
  if (document.readyState === "complete") warm();
  else window.addEventListener("load", warm, { once: true });
}
