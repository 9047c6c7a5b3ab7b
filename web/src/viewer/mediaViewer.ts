// The media viewer: a full-window overlay showing one picture or diagram at a
// time, with zoom, pan, stepping through a list and Copy image. Built from
// plain elements on the page's body, outside React's tree, so the live
// preview's widgets can open it without a root.

import {
  ZOOM_STEP,
  centred,
  fitted,
  percent,
  svgNaturalSize,
  wheelFactor,
  zoomAt,
  type Placement,
  type Size,
} from "./viewerMath";
import type { Action, ActionRegistry } from "../ui/actions";
import "./mediaViewer.css";

export { diagramTitle, imageTitle } from "./viewerMath";

export interface ImageItem {
  kind: "image";
  title: string;
  load: () => Promise<string | null>;
  /** Where the picture's text can be read from, or null when it cannot be read here. */
  ocrSource?: () => Promise<unknown | null>;
  /** Reads the text from a source `ocrSource` gave; rejects with the message the user sees. */
  ocrRead?: (source: unknown) => Promise<string>;
}

export interface DiagramItem {
  kind: "diagram";
  svg: SVGSVGElement;
  title: string;
  code: string;
}

export type ViewerItem = ImageItem | DiagramItem;

const TOAST_MS = 2600;

/** The open viewer's overlay carries its own close, so the page holds one viewer at most. */
type ViewerOverlay = HTMLElement & { closeViewer?: () => void };

function openOverlay(): ViewerOverlay | null {
  return document.querySelector<ViewerOverlay>(".diagram-viewer");
}

export function isDiagramViewerOpen(): boolean {
  return openOverlay() !== null;
}

/** The window's keys, for the scope the viewer claims while it is open. */
export type ViewerKeys = Pick<ActionRegistry, "add" | "claim">;

export function openDiagramViewer(svg: SVGSVGElement, title: string, code: string, keys: ViewerKeys | null): void {
  openMediaViewer([{ kind: "diagram", svg, title, code }], 0, keys);
}

function button(text: string, title: string, extra = ""): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `dv-btn${extra ? ` ${extra}` : ""}`;
  b.textContent = text;
  b.title = title;
  b.setAttribute("aria-label", title);
  return b;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  return e;
}

/** A PNG of whatever the web view can load at `url`, drawn at its own size when it is another type. */
async function pngOf(url: string): Promise<Blob> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`status ${response.status}`);
  const blob = await response.blob();
  if (blob.type === "image/png") return blob;
  const object = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = object;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, img.naturalWidth);
    canvas.height = Math.max(1, img.naturalHeight);
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Canvas is unavailable");
    ctx.drawImage(img, 0, 0);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!png) throw new Error("Could not encode the image");
    return png;
  } finally {
    URL.revokeObjectURL(object);
  }
}

async function diagramPng(code: string): Promise<Blob> {
  const { mermaidPngForExport } = await import("./mermaidExport");
  const answer = await mermaidPngForExport(code);
  if (!answer) throw new Error("no picture");
  return new Blob([answer.data], { type: "image/png" });
}

/**
 * Opens the viewer on `items[index]` (clamped); an empty list only closes an
 * open one. While it is open it claims the window's keys: its own act on
 * the picture, the window's shortcuts (Ctrl+W, Ctrl+Tab) do nothing, and no
 * key reaches the note under it.
 */
export function openMediaViewer(items: ViewerItem[], index: number, keys: ViewerKeys | null): void {
  openOverlay()?.closeViewer?.();
  if (items.length === 0) return;

  let current = Math.min(Math.max(0, Math.floor(index) || 0), items.length - 1);
  let natural: Size = { width: 1, height: 1 };
  let place: Placement = { scale: 1, x: 0, y: 0 };
  let isFitted = true;
  let cap = 1;
  let token = 0;
  let shown = false;
  const pointers = new Map<number, { x: number; y: number }>();
  let pinch: { distance: number; mid: { x: number; y: number } } | null = null;
  let toastTimer: ReturnType<typeof setTimeout> | null = null;
  const restoreFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;

  const overlay: ViewerOverlay = el("div", "diagram-viewer");
  overlay.setAttribute("role", "dialog");
  overlay.setAttribute("aria-modal", "true");
  const bar = el("div", "dv-bar");
  const title = el("div", "dv-title");
  const stepGroup = el("div", "dv-group");
  const prev = button("‹", "Previous image (←)");
  const count = el("span", "dv-count");
  const next = button("›", "Next image (→)");
  stepGroup.append(prev, count, next);
  const zoomGroup = el("div", "dv-group");
  const zoomOut = button("−", "Zoom out (−)");
  const pct = el("span", "dv-pct");
  pct.setAttribute("aria-live", "polite");
  const zoomIn = button("+", "Zoom in (+)");
  zoomGroup.append(zoomOut, pct, zoomIn);
  const viewGroup = el("div", "dv-group");
  const fitButton = button("Fit", "Fit to window (F)");
  const actual = button("100%", "Actual size (0)");
  const copy = button("Copy image", "Copy as image");
  const extract = button("Extract text", "Extract the text in this image");
  extract.hidden = true;
  viewGroup.append(fitButton, actual, copy, extract);
  const close = button("✕", "Close (Esc)", "dv-close");
  bar.append(title, stepGroup, zoomGroup, viewGroup, close);
  const stage = el("div", "dv-stage");
  const layer = el("div", "dv-layer");
  stage.append(layer);
  overlay.append(bar, stage);
  stepGroup.hidden = items.length < 2;

  let toast: HTMLDivElement | null = null;
  const showToast = (text: string) => {
    if (!toast) {
      toast = el("div", "dv-toast");
      toast.setAttribute("role", "status");
      overlay.append(toast);
    }
    toast.textContent = text;
    toast.hidden = false;
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      if (toast) toast.hidden = true;
    }, TOAST_MS);
  };

  const stageSize = (): Size => {
    const r = stage.getBoundingClientRect();
    return { width: r.width, height: r.height };
  };
  const apply = () => {
    layer.style.transform = `translate(${place.x}px, ${place.y}px) scale(${place.scale})`;
    pct.textContent = percent(place.scale);
    overlay.dataset.scale = String(place.scale);
    overlay.dataset.fitted = String(isFitted);
  };
  const fit = () => {
    isFitted = true;
    place = fitted(stageSize(), natural, cap);
    apply();
  };
  const actualSize = () => {
    isFitted = false;
    place = centred(stageSize(), natural, 1);
    apply();
  };
  const zoomBy = (factor: number, p?: { x: number; y: number }) => {
    const s = stageSize();
    place = zoomAt(place, factor, p ?? { x: s.width / 2, y: s.height / 2 });
    isFitted = false;
    apply();
  };
  const stagePoint = (e: { clientX: number; clientY: number }) => {
    const r = stage.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  const show = (i: number) => {
    current = i;
    const mine = ++token;
    const item = items[i];
    overlay.querySelector(".dv-text")?.remove();
    title.textContent = item.title;
    overlay.setAttribute("aria-label", item.title);
    count.textContent = `${i + 1} / ${items.length}`;
    prev.disabled = i === 0;
    next.disabled = i === items.length - 1;
    extract.hidden = true;
    layer.replaceChildren();
    layer.removeAttribute("style");
    shown = false;
    if (item.kind === "diagram") {
      cap = 4;
      const copySvg = item.svg.cloneNode(true) as SVGSVGElement;
      const box = item.svg.getBoundingClientRect();
      natural = svgNaturalSize(item.svg.getAttribute("viewBox"), { width: box.width, height: box.height });
      copySvg.setAttribute("width", String(natural.width));
      copySvg.setAttribute("height", String(natural.height));
      copySvg.style.maxWidth = "none";
      // Labels were measured in the font of the place the diagram was drawn
      // (its font is "inherit"); the copy keeps that font, or they clip.
      if (item.svg.isConnected) {
        const from = getComputedStyle(item.svg);
        layer.style.fontFamily = from.fontFamily;
        layer.style.fontSize = from.fontSize;
        layer.style.lineHeight = from.lineHeight;
      }
      layer.append(copySvg);
      requestAnimationFrame(() => {
        if (mine !== token) return;
        shown = true;
        fit();
      });
      return;
    }
    cap = 1;
    const img = el("img", "dv-img");
    img.alt = item.title;
    img.draggable = false;
    void item.load().then(
      async (url) => {
        if (mine !== token) return;
        if (!url) return showToast("This image cannot be found");
        img.src = url;
        try {
          await img.decode();
        } catch {
          if (mine === token) showToast("This image could not be loaded");
          return;
        }
        if (mine !== token) return;
        natural = { width: img.naturalWidth || 1, height: img.naturalHeight || 1 };
        layer.append(img);
        shown = true;
        fit();
      },
      () => mine === token && showToast("This image cannot be found"),
    );
    void item.ocrSource?.().then(
      (source) => {
        if (source && mine === token) extract.hidden = false;
      },
      () => undefined,
    );
  };

  const step = (delta: number) => {
    const to = current + delta;
    if (to >= 0 && to < items.length) show(to);
  };

  const copyImage = () => {
    const item = items[current];
    const png: Promise<Blob> =
      item.kind === "diagram"
        ? diagramPng(item.code)
        : item.load().then((url) => {
            if (!url) throw new Error("not found");
            return pngOf(url);
          });
    try {
      // The write starts inside the click with the picture still pending, so
      // it counts as the user's own action.
      void navigator.clipboard
        .write([new ClipboardItem({ "image/png": png })])
        .then(
          () => showToast("Copied as image"),
          () => showToast("Could not copy the image"),
        );
    } catch {
      png.catch(() => undefined);
      showToast("Could not copy the image");
    }
  };

  const showText = (text: string) => {
    overlay.querySelector(".dv-text")?.remove();
    const panel = el("div", "dv-text");
    const head = el("div", "dv-text-head");
    const label = el("span", "dv-text-title");
    label.textContent = "Text in this image";
    const copyText = button("Copy text", "Copy the extracted text");
    const closeText = button("✕", "Close the text");
    head.append(label, copyText, closeText);
    const body = el("pre", "dv-text-body");
    body.textContent = text;
    panel.append(head, body);
    overlay.append(panel);
    // "Extracting text…" is over once the text is there.
    if (toast) toast.hidden = true;
    closeText.addEventListener("click", () => panel.remove());
    copyText.addEventListener("click", () => {
      // Where the clipboard refuses, the text is left selected for the user's own copy.
      const selectIt = () => {
        const range = document.createRange();
        range.selectNodeContents(body);
        const selection = window.getSelection();
        selection?.removeAllRanges();
        selection?.addRange(range);
        showToast("Selected. Copy with Ctrl+C");
      };
      try {
        navigator.clipboard.writeText(text).then(() => showToast("Text copied"), selectIt);
      } catch {
        selectIt();
      }
    });
  };

  const extractText = () => {
    const item = items[current];
    if (item.kind !== "image") return;
    const mine = token;
    showToast("Extracting text…");
    const read = async () => {
      const source = await item.ocrSource?.();
      if (!source || !item.ocrRead) throw new Error("This image is not on this device");
      return item.ocrRead(source);
    };
    read().then(
      (text) => {
        if (mine !== token) return;
        const trimmed = text.trim();
        if (trimmed) showText(trimmed);
        else showToast("No text found in the image");
      },
      (e: unknown) => {
        if (mine === token) showToast(e instanceof Error ? e.message : String(e));
      },
    );
  };

  // A field of the viewer's own (the recognised text) keeps its keys.
  const typing = (e: KeyboardEvent | null) => {
    const target = e?.target as HTMLElement | null;
    return !!target && (target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA");
  };
  const viewerActions: Action[] = [
    {
      id: "viewer.close",
      keys: ["Escape"],
      when: (e) => !typing(e),
      run: () => {
        const panel = overlay.querySelector(".dv-text");
        if (panel) panel.remove();
        else doClose();
      },
    },
    { id: "viewer.zoomIn", keys: ["+", "="], when: (e) => !typing(e), run: () => zoomBy(ZOOM_STEP) },
    { id: "viewer.zoomOut", keys: ["-", "_"], when: (e) => !typing(e), run: () => zoomBy(1 / ZOOM_STEP) },
    { id: "viewer.actualSize", keys: ["0"], when: (e) => !typing(e), run: () => actualSize() },
    { id: "viewer.fit", keys: ["f", "Shift-f"], when: (e) => !typing(e), run: () => fit() },
    { id: "viewer.previous", keys: ["ArrowLeft"], when: (e) => items.length > 1 && !typing(e), run: () => step(-1) },
    { id: "viewer.next", keys: ["ArrowRight"], when: (e) => items.length > 1 && !typing(e), run: () => step(1) },
  ];
  const scope = `viewer:${Math.random()}`;
  const removeActions = keys?.add(scope, viewerActions);
  // A key the viewer has no use for does nothing: let through, the web view's
  // own handling of arrows and the like can move the focus to the hidden note,
  // which then takes every key after it. Its own controls keep what they need:
  // the text field its keys, the buttons Tab, Enter and Space.
  const ownControl = (e: KeyboardEvent) =>
    e.target instanceof Node &&
    overlay.contains(e.target) &&
    (typing(e) || (!e.ctrlKey && !e.metaKey && !e.altKey && (e.key === "Tab" || e.key === "Enter" || e.key === " ")));
  const releaseKeys = keys?.claim(scope, { take: (e) => !ownControl(e) });
  // Whatever moves the focus out (a click, Tab past the last button), it comes back.
  const keepFocus = (e: FocusEvent) => {
    if (e.target instanceof Node && !overlay.contains(e.target)) close.focus({ preventScroll: true });
  };
  document.addEventListener("focusin", keepFocus);
  const onResize = () => {
    if (isFitted && shown) fit();
  };

  stage.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      zoomBy(wheelFactor(e.deltaY, e.deltaMode, e.ctrlKey), stagePoint(e));
    },
    { passive: false },
  );
  stage.addEventListener("pointerdown", (e) => {
    stage.setPointerCapture?.(e.pointerId);
    pointers.set(e.pointerId, stagePoint(e));
    stage.classList.add("dv-dragging");
    if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      pinch = { distance: Math.hypot(a.x - b.x, a.y - b.y), mid: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 } };
    }
  });
  stage.addEventListener("pointermove", (e) => {
    const last = pointers.get(e.pointerId);
    if (!last) return;
    const now = stagePoint(e);
    pointers.set(e.pointerId, now);
    if (pointers.size >= 2 && pinch) {
      const [a, b] = [...pointers.values()];
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      place = { ...place, x: place.x + mid.x - pinch.mid.x, y: place.y + mid.y - pinch.mid.y };
      zoomBy(pinch.distance > 0 ? distance / pinch.distance : 1, mid);
      pinch = { distance, mid };
    } else if (pointers.size === 1) {
      place = { ...place, x: place.x + now.x - last.x, y: place.y + now.y - last.y };
      isFitted = false;
      apply();
    }
  });
  const release = (e: PointerEvent) => {
    pointers.delete(e.pointerId);
    if (pointers.size < 2) pinch = null;
    if (pointers.size === 0) stage.classList.remove("dv-dragging");
  };
  stage.addEventListener("pointerup", release);
  stage.addEventListener("pointercancel", release);
  stage.addEventListener("dblclick", (e) => {
    if (isFitted) {
      const p = stagePoint(e);
      zoomBy(1 / place.scale, p);
    } else fit();
  });

  prev.addEventListener("click", () => step(-1));
  next.addEventListener("click", () => step(1));
  zoomIn.addEventListener("click", () => zoomBy(ZOOM_STEP));
  zoomOut.addEventListener("click", () => zoomBy(1 / ZOOM_STEP));
  fitButton.addEventListener("click", fit);
  actual.addEventListener("click", actualSize);
  copy.addEventListener("click", copyImage);
  extract.addEventListener("click", extractText);
  close.addEventListener("click", () => doClose());

  function doClose() {
    document.removeEventListener("focusin", keepFocus);
    releaseKeys?.();
    removeActions?.();
    window.removeEventListener("resize", onResize);
    if (toastTimer) clearTimeout(toastTimer);
    token++;
    overlay.remove();
    restoreFocus?.focus({ preventScroll: true });
  }

  window.addEventListener("resize", onResize);
  document.body.append(overlay);
  overlay.closeViewer = doClose;
  show(current);
  close.focus({ preventScroll: true });
}
