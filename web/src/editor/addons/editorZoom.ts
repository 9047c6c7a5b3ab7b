// One editor font size for the whole window. Its truth is the CSS property
// every editor's font rule reads, so no module holds it; the stored setting
// only carries it to the next start, and "velmor-zoom" tells the listeners.

import { type Extension } from "@codemirror/state";
import { EditorView, ViewPlugin, keymap, type KeyBinding } from "@codemirror/view";
import { readSetting, writeSetting } from "../../prefs/settingKeys";

export const DEFAULT_EDITOR_FONT_SIZE = 15;
export const MIN_EDITOR_FONT_SIZE = 10;
export const MAX_EDITOR_FONT_SIZE = 28;
const PROPERTY = "--editor-font-size";

export interface ZoomDetail {
  percent: number;
  size: number;
}

function root(): HTMLElement {
  return document.documentElement;
}

function storedSize(): number {
  try {
    return readSetting("editorFontSize");
  } catch {
    return DEFAULT_EDITOR_FONT_SIZE;
  }
}

/** Reads the stored size and puts it on the page; called once before the first editor shows. */
export function initEditorZoom(): number {
  const size = storedSize();
  root().style.setProperty(PROPERTY, `${size}px`);
  return size;
}

export function getEditorFontSize(): number {
  const shown = parseFloat(root().style.getPropertyValue(PROPERTY));
  return Number.isFinite(shown) ? shown : initEditorZoom();
}

export function zoomPercent(size: number): number {
  return Math.round((size / DEFAULT_EDITOR_FONT_SIZE) * 100);
}

export function setEditorFontSize(size: number): void {
  if (!Number.isFinite(size)) return;
  const next = Math.min(MAX_EDITOR_FONT_SIZE, Math.max(MIN_EDITOR_FONT_SIZE, Math.round(size)));
  if (next === getEditorFontSize()) return;
  root().style.setProperty(PROPERTY, `${next}px`);
  try {
    writeSetting("editorFontSize", next);
  } catch {
    // Without storage the size still changes, for this session only.
  }
  window.dispatchEvent(new CustomEvent<ZoomDetail>("velmor-zoom", { detail: { percent: zoomPercent(next), size: next } }));
}

export function onEditorFontSize(listener: (size: number) => void): () => void {
  const handler = (e: Event) => listener((e as CustomEvent<ZoomDetail>).detail.size);
  window.addEventListener("velmor-zoom", handler);
  return () => window.removeEventListener("velmor-zoom", handler);
}

const step = (delta: number) => () => {
  setEditorFontSize(getEditorFontSize() + delta);
  return true;
};

export const ZOOM_KEYS: readonly KeyBinding[] = [
  { key: "Mod-=", run: step(1) },
  { key: "Mod-Shift-=", run: step(1) },
  { key: "Mod-+", run: step(1) },
  { key: "Mod--", run: step(-1) },
  {
    key: "Mod-0",
    run: () => {
      setEditorFontSize(DEFAULT_EDITOR_FONT_SIZE);
      return true;
    },
  },
];

function distance(touches: TouchList): number {
  const [a, b] = [touches[0], touches[1]];
  return Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY);
}

/** Ctrl or Cmd with the wheel, and a two-finger pinch, change the size; the page itself never zooms or scrolls for them. */
const gestures = ViewPlugin.fromClass(
  class {
    private pinch: { distance: number; size: number } | null = null;
    private readonly stopResize: () => void;
    private readonly onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      setEditorFontSize(getEditorFontSize() + (e.deltaY < 0 ? 1 : -1));
    };
    private readonly onTouchStart = (e: TouchEvent) => {
      if (e.touches.length !== 2) return;
      e.preventDefault();
      this.pinch = { distance: distance(e.touches) || 1, size: getEditorFontSize() };
    };
    private readonly onTouchMove = (e: TouchEvent) => {
      if (!this.pinch || e.touches.length < 2) return;
      e.preventDefault();
      setEditorFontSize((this.pinch.size * distance(e.touches)) / this.pinch.distance);
    };
    private readonly onTouchEnd = (e: TouchEvent) => {
      if (e.type === "touchcancel" || e.touches.length < 2) this.pinch = null;
    };
    private readonly onGesture = (e: Event) => e.preventDefault();

    constructor(private readonly view: EditorView) {
      const dom = view.dom;
      dom.addEventListener("wheel", this.onWheel, { passive: false });
      dom.addEventListener("touchstart", this.onTouchStart, { passive: false });
      dom.addEventListener("touchmove", this.onTouchMove, { passive: false });
      dom.addEventListener("touchend", this.onTouchEnd);
      dom.addEventListener("touchcancel", this.onTouchEnd);
      for (const type of ["gesturestart", "gesturechange", "gestureend"]) dom.addEventListener(type, this.onGesture, { passive: false });
      // Line heights change with the font: every open editor measures again.
      // It watches the property itself, so it needs no window listener of its own.
      let last = root().style.getPropertyValue(PROPERTY);
      const watcher = new MutationObserver(() => {
        const now = root().style.getPropertyValue(PROPERTY);
        if (now !== last) {
          last = now;
          view.requestMeasure();
        }
      });
      watcher.observe(root(), { attributes: true, attributeFilter: ["style"] });
      this.stopResize = () => watcher.disconnect();
    }

    destroy() {
      const dom = this.view.dom;
      dom.removeEventListener("wheel", this.onWheel);
      dom.removeEventListener("touchstart", this.onTouchStart);
      dom.removeEventListener("touchmove", this.onTouchMove);
      dom.removeEventListener("touchend", this.onTouchEnd);
      dom.removeEventListener("touchcancel", this.onTouchEnd);
      for (const type of ["gesturestart", "gesturechange", "gestureend"]) dom.removeEventListener(type, this.onGesture);
      this.stopResize();
    }
  },
);

export function editorZoom(): Extension {
  return [keymap.of(ZOOM_KEYS), gestures];
}
