// Mod-click on a link of a Markdown note: an anchor jumps to its heading,
// web and mail links open outside through the shell, and any other path goes
// to the root, which resolves it against the note's own path.

import { EditorSelection, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { fireWindowEvent } from "../platform/events";
import { openExternal } from "../platform/files";
import { classifyLinkUrl, findAnchorHeading, linkUrlAt } from "./editorCommands";
import { linkMarker, modifierClass } from "./editorTheme";

export interface LinkClicksConfig {
  /** The note's path; null for a note never saved. */
  documentPath: string | null;
  /** Hands the owner the text of a change not reported yet; runs on every press, before a link is followed. */
  flushText(): void;
}

export function linkClicks({ documentPath, flushText }: LinkClicksConfig): Extension {
  return [
    linkMarker,
    modifierClass,
    EditorView.domEventHandlers({
      mousedown: (event, view) => {
        flushText();
        return followLink(event, view, documentPath);
      },
    }),
  ];
}

function followLink(event: MouseEvent, view: EditorView, documentPath: string | null): boolean {
  if (event.button !== 0 || !(event.metaKey || event.ctrlKey)) return false;
  const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
  if (pos === null) return false;
  const url = linkUrlAt(view.state, pos);
  if (!url) return false;
  const action = classifyLinkUrl(url);
  switch (action.kind) {
    case "anchor": {
      const target = findAnchorHeading(view.state, action.anchor);
      if (target === null) return false;
      view.dispatch({ selection: EditorSelection.cursor(target), effects: EditorView.scrollIntoView(target, { y: "start", yMargin: 48 }) });
      view.focus();
      break;
    }
    case "external":
      openExternal(action.url).catch(() => {
        // The shell reports nothing the editor could show; the click stays handled.
      });
      break;
    case "local":
      fireWindowEvent("velmor-open-link", { url: action.url, documentPath });
      break;
    case "none":
      return false;
  }
  event.preventDefault();
  return true;
}
