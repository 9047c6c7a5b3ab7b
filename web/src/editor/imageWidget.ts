// Pictures in the live preview: the widget that shows one, the small bar
// that edits it, and opening the media viewer on the note's pictures.

import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { EditorView, WidgetType } from "@codemirror/view";
import { resolveImageUrl, trackImage } from "../pictures/imageUrls";
import { diagramEditorAvailable } from "../platform/diagramEditor";
import { fireWindowEvent } from "../platform/events";
import { isExtPath } from "../platform/extVault";
import { extractEmbeddedImages } from "../pictures/noteImages";
import { ocrProvider, ocrRead, ocrSourceFor, type OcrSource } from "../pictures/ocrClient";
import type { ViewerItem } from "../viewer/mediaViewer";
import { imageTitle } from "../viewer/viewerMath";
import { windowKeysOf } from "./windowKeys";

/** "![alt](source "title")" as the live preview draws it; anything else stays text. */
export const PICTURE = /^!\[([^\]]*)\]\(([^)\s]+)(?:\s+"[^"]*")?\)$/;

/** Sources the web view loads as written. */
export const DIRECT_SOURCE = /^(?:https?:|data:|blob:|asset:|velmor-file:)/i;

const EMBEDDED = /^(?:data|blob):/i;
/** A diagram file next to the note, which the diagram editor can open. */
const DIAGRAM_SOURCE = /\.drawio\.svg(?:[?#].*)?$/i;
const REMOTE_OR_EMBEDDED = /^(?:data:|blob:|https?:)/i;
const BAR_NOTE_MS = 1500;
const BAR_ERROR_MS = 2500;

function loaderFor(src: string, documentPath: string | null): () => Promise<string | null> {
  return DIRECT_SOURCE.test(src) ? () => Promise.resolve(src) : () => resolveImageUrl(src, documentPath);
}

/**
 * Opens the viewer on every picture of the note, at the one that starts at
 * `at`. The whole note is parsed first (at most a second; then as far as it
 * got), so pictures far below the screen are in the list too.
 */
export function openViewerAt(view: EditorView, at: number, documentPath: string | null): void {
  const { state } = view;
  const tree = ensureSyntaxTree(state, state.doc.length, 1000) ?? syntaxTree(state);
  const items: ViewerItem[] = [];
  let index = -1;
  tree.iterate({
    enter(n) {
      if (n.name !== "Image") return;
      const m = PICTURE.exec(state.sliceDoc(n.from, n.to));
      if (m) {
        if (n.from === at) index = items.length;
        const src = m[2];
        items.push({
          kind: "image",
          title: imageTitle(m[1], src),
          load: loaderFor(src, documentPath),
          ocrSource: () => ocrProvider().then((engine) => (engine ? ocrSourceFor(src, documentPath) : null)),
          ocrRead: (source) => ocrRead(source as OcrSource),
        });
      }
      return false;
    },
  });
  // The viewer is a chunk of its own, fetched on its first opening.
  if (index >= 0) void import("../viewer/mediaViewer").then((m) => m.openMediaViewer(items, index, windowKeysOf(view)));
}

// The one open bar on the page, with its way to close.
let openBar: { span: HTMLElement; close: () => void } | null = null;

function closeBar() {
  openBar?.close();
}

export class ImageWidget extends WidgetType {
  constructor(
    readonly alt: string,
    readonly src: string,
    readonly documentPath: string | null,
    readonly from: number,
    readonly to: number,
    readonly reading: boolean,
  ) {
    super();
  }

  eq(o: ImageWidget) {
    return (
      o.alt === this.alt &&
      o.src === this.src &&
      o.documentPath === this.documentPath &&
      o.from === this.from &&
      o.to === this.to &&
      o.reading === this.reading
    );
  }

  ignoreEvent() {
    return false;
  }

  toDOM(view: EditorView) {
    const span = document.createElement("span");
    span.className = "cm-md-image";
    const img = span.appendChild(document.createElement("img"));
    img.alt = this.alt || this.src;
    img.draggable = false;
    if (DIRECT_SOURCE.test(this.src)) img.src = this.src;
    else {
      trackImage(img, this.src, this.documentPath);
      void resolveImageUrl(this.src, this.documentPath).then((url) => {
        if (!span.isConnected && !span.parentNode) return;
        if (url) img.src = url;
        else {
          span.className = "cm-md-image-missing";
          span.textContent = `![${this.alt}](${this.src})`;
        }
      });
    }
    if (this.reading) {
      span.classList.add("cm-md-image-zoomable");
      span.title = "Click to zoom";
      span.addEventListener("mousedown", (e) => {
        e.preventDefault();
        openViewerAt(view, this.from, this.documentPath);
      });
      return span;
    }
    span.addEventListener("mousedown", (e) => {
      if ((e.target as HTMLElement).closest(".cm-md-image-bar")) return;
      e.preventDefault();
      if (e.detail >= 2) {
        closeBar();
        openViewerAt(view, this.from, this.documentPath);
        return;
      }
      if (openBar?.span === span) closeBar();
      else this.openBar(view, span);
    });
    return span;
  }

  destroy(dom: HTMLElement) {
    if (openBar?.span === dom) closeBar();
  }

  /** The picture's Markdown range now, found from where it is drawn; the recorded one as a fallback. */
  private range(view: EditorView, span: HTMLElement): { from: number; to: number } {
    try {
      const from = view.posAtDOM(span);
      return { from, to: from + (this.to - this.from) };
    } catch {
      return { from: this.from, to: this.to };
    }
  }

  private openBar(view: EditorView, span: HTMLElement) {
    closeBar();
    span.classList.add("cm-md-image-active");
    const bar = document.createElement("div");
    bar.className = "cm-md-image-bar";
    for (const type of ["mousedown", "keydown", "keyup", "keypress", "click"]) bar.addEventListener(type, (e) => e.stopPropagation());
    span.appendChild(bar);
    let timer: ReturnType<typeof setTimeout> | null = null;

    const onDocDown = (e: Event) => {
      if (!span.contains(e.target as Node)) close();
    };
    const onDocKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    let closed = false;
    const close = () => {
      closed = true;
      document.removeEventListener("mousedown", onDocDown, true);
      document.removeEventListener("keydown", onDocKey, true);
      if (timer) clearTimeout(timer);
      bar.remove();
      span.classList.remove("cm-md-image-active");
      if (openBar?.span === span) openBar = null;
    };
    document.addEventListener("mousedown", onDocDown, true);
    document.addEventListener("keydown", onDocKey, true);
    openBar = { span, close };

    const note = (text: string, closeAfter: number) => {
      // A move that ends after the bar was closed has nobody to tell.
      if (closed) return;
      if (timer) clearTimeout(timer);
      bar.replaceChildren();
      const msg = bar.appendChild(document.createElement("span"));
      msg.className = "cm-md-image-bar-note";
      msg.textContent = text;
      timer = setTimeout(close, closeAfter);
    };
    const links: HTMLElement[] = [];
    const makeLink = (text: string, act: () => void, extra = "") => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = `cm-md-image-link${extra ? ` ${extra}` : ""}`;
      b.textContent = text;
      b.addEventListener("mousedown", (e) => {
        e.preventDefault();
        act();
      });
      return b;
    };
    const link = (text: string, act: () => void, extra = "") => links.push(makeLink(text, act, extra));
    const separator = () => {
      const sep = document.createElement("span");
      sep.className = "cm-md-image-sep";
      sep.textContent = "|";
      return sep;
    };

    const name = document.createElement("span");
    name.className = "cm-md-image-bar-name";
    if (EMBEDDED.test(this.src)) name.textContent = "(embedded image)";
    else {
      name.textContent = this.src.slice(Math.max(this.src.lastIndexOf("/"), this.src.lastIndexOf("\\")) + 1);
      name.title = this.src;
    }

    link("Zoom", () => {
      close();
      openViewerAt(view, this.range(view, span).from, this.documentPath);
    });
    link("Edit alt", () => {
      bar.replaceChildren();
      const input = bar.appendChild(document.createElement("input"));
      input.className = "cm-md-image-alt";
      input.placeholder = "Alt text";
      input.value = this.alt;
      const save = bar.appendChild(document.createElement("button"));
      save.type = "button";
      save.className = "cm-md-image-link";
      save.textContent = "Save";
      const commit = () => {
        const { from, to } = this.range(view, span);
        const alt = input.value.replace(/[[\]]/g, "");
        close();
        view.dispatch({ changes: { from, to, insert: `![${alt}](${this.src})` } });
        view.focus();
      };
      input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          commit();
        }
      });
      save.addEventListener("mousedown", (e) => {
        e.preventDefault();
        commit();
      });
      requestAnimationFrame(() => input.focus());
    });
    // Filled in once the editor is known to be there, if the bar is still open.
    if (DIAGRAM_SOURCE.test(this.src) && !REMOTE_OR_EMBEDDED.test(this.src) && this.documentPath) {
      const documentPath = this.documentPath;
      const slot = document.createElement("span");
      slot.className = "cm-md-image-slot";
      slot.style.display = "contents";
      links.push(slot);
      void diagramEditorAvailable().then((available) => {
        if (!available || closed || !slot.isConnected) return;
        const b = document.createElement("button");
        b.type = "button";
        b.className = "cm-md-image-link";
        b.textContent = "Edit diagram";
        b.addEventListener("mousedown", (e) => {
          e.preventDefault();
          close();
          fireWindowEvent("velmor-open-link", { url: this.src, documentPath, editDiagram: true });
        });
        const sep = document.createElement("span");
        sep.className = "cm-md-image-sep";
        sep.textContent = "|";
        slot.append(b, sep);
      });
    }
    const ocrSource = ocrSourceFor(this.src, this.documentPath);
    if (ocrSource) {
      // A place kept for the button, which comes with its own separator once
      // the engine is known to be there (asked long before, as a rule).
      const slot = document.createElement("span");
      slot.className = "cm-md-image-slot";
      slot.style.display = "contents";
      links.push(slot);
      void ocrProvider().then((engine) => {
        if (engine && !closed) slot.append(makeLink("Extract text", () => this.extractText(view, span, ocrSource, note, close)), separator());
      });
    }
    // A picked folder's note has no folder of its own on this side to put assets in.
    if (/^data:image\//i.test(this.src) && this.documentPath && !isExtPath(this.documentPath)) {
      const documentPath = this.documentPath;
      link("Move to ./assets", () => {
        note("Moving images to ./assets…", 60_000);
        const before = view.state.doc.toString();
        void extractEmbeddedImages(before, documentPath).then(
          (r) => {
            if (timer) clearTimeout(timer);
            const now = view.state.doc.toString();
            if (now !== before) return note("The note changed in the meantime. Try again", BAR_NOTE_MS);
            if (!r.replacements.length) return note("Could not move the image", BAR_NOTE_MS);
            view.dispatch({ changes: r.replacements.map(({ from, to, insert }) => ({ from, to, insert })) });
            note(`Moved ${r.done} image(s) to ./assets${r.failed ? `, ${r.failed} failed` : ""}`, BAR_NOTE_MS);
          },
          (e: unknown) => {
            if (timer) clearTimeout(timer);
            note(e instanceof Error ? e.message : String(e), BAR_NOTE_MS);
          },
        );
      });
    }
    link(
      "Remove",
      () => {
        const { from, to } = this.range(view, span);
        close();
        view.dispatch({ changes: { from, to, insert: "" } });
        view.focus();
      },
      "cm-md-image-link-danger",
    );

    bar.append(name);
    links.forEach((b, i) => {
      bar.append(b);
      if (i < links.length - 1 && !b.classList.contains("cm-md-image-slot")) bar.append(separator());
    });
  }

  /** Reads the picture's text and puts it under the picture, after a blank line. */
  private extractText(
    view: EditorView,
    span: HTMLElement,
    source: OcrSource,
    note: (text: string, closeAfter: number) => void,
    close: () => void,
  ) {
    note("Extracting text…", 10 * 60_000);
    ocrRead(source).then(
      (text) => {
        const trimmed = text.trim();
        if (!trimmed) return note("No text found in the image", BAR_NOTE_MS);
        close();
        // The picture may have gone with the note meanwhile: then there is no line to add to.
        if (!span.isConnected) return;
        const end = view.state.doc.lineAt(this.range(view, span).from).to;
        const insert = `\n\n${trimmed}`;
        view.dispatch({ changes: { from: end, insert }, effects: EditorView.scrollIntoView(end + insert.length) });
        view.focus();
      },
      (e: unknown) => note(e instanceof Error ? e.message : String(e), BAR_ERROR_MS),
    );
  }
}
