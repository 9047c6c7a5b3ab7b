// The on-screen keyboard shows itself only as a visual viewport shorter than
// the window. Following the viewport (not a keyboard event) also covers any
// other way it shrinks, so the document screen always fits what is visible.

import { useEffect, useState } from "react";

/** Less than this is a browser bar coming and going, not a keyboard. */
const KEYBOARD_MIN_PX = 50;

interface Viewport {
  readonly height: number;
}

/** The keyboard-reduced height in whole pixels, or null while the viewport fills the window. */
export function keyboardHeight(viewport: Viewport | null | undefined, windowHeight: number): number | null {
  if (!viewport || !(viewport.height > 0)) return null;
  return windowHeight - viewport.height > KEYBOARD_MIN_PX ? Math.round(viewport.height) : null;
}

export function useKeyboardHeight(): number | null {
  const [height, setHeight] = useState(() => keyboardHeight(window.visualViewport, window.innerHeight));
  useEffect(() => {
    const viewport = window.visualViewport;
    if (!viewport) return;
    const measure = () => setHeight(keyboardHeight(viewport, window.innerHeight));
    measure();
    viewport.addEventListener("resize", measure);
    viewport.addEventListener("scroll", measure);
    return () => {
      viewport.removeEventListener("resize", measure);
      viewport.removeEventListener("scroll", measure);
    };
  }, []);
  return height;
}
