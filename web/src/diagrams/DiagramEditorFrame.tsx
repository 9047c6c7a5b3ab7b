// The editing face of a diagram tab: draw.io in a sandboxed frame, with the
// bars that ask about the file changing under it and about leaving unsaved.

import { useEffect, useReducer, useRef, useState } from "react";
import { samePath } from "../base/paths";
import { writeDiagramFile } from "../documents/documents";
import { imageFileChanged } from "../pictures/imageUrls";
import { openExternal } from "../platform/files";
import { DIAGRAM_SAVE_EVENT } from "./diagramEvents";
import { readDiagramText, statDiagram, useDiagramWatch } from "./diagramWatch";
import { DiagramToolbar } from "./DiagramToolbar";
import { EDITOR_ADDRESS, EditorSession } from "./editorSession";

export interface DiagramEditorFrameProps {
  path: string;
  onDone(): void;
  onStatus?: (text: string) => void;
  draft?: string | null;
  onDraft?: (xml: string | null) => void;
  onFocus?: () => void;
  focusActive?: boolean;
}

export function DiagramEditorFrame({ path, onDone, onStatus, draft = null, onDraft, onFocus, focusActive }: DiagramEditorFrameProps) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const frame = useRef<HTMLIFrameElement | null>(null);
  const props = useRef({ onDone, onStatus, onDraft });
  props.current = { onDone, onStatus, onDraft };
  const [session] = useState(
    () =>
      new EditorSession({
        path,
        post: (message) => frame.current?.contentWindow?.postMessage(message, "*"),
        stat: statDiagram,
        read: readDiagramText,
        write: writeDiagramFile,
        fileChanged: imageFileChanged,
        openExternal: (url) => void openExternal(url),
        saveFile: (p, name, data) => import("./editorExports").then((m) => m.saveEditorFile(p, name, data)),
        savePdf: (p, html) => import("./editorExports").then((m) => m.saveEditorPdf(p, html)),
        onDraft: (xml) => props.current.onDraft?.(xml),
        onStatus: (text) => props.current.onStatus?.(text),
        onDone: () => props.current.onDone(),
        onChange: redraw,
      }),
  );

  useEffect(() => {
    void session.open(draft);
    return () => session.dispose();
    // The draft is taken once, when the editor opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session]);

  useEffect(() => {
    // Only the editor's own frame is heard: anything else may post to the page.
    const onMessage = (e: MessageEvent) => {
      if (frame.current && e.source === frame.current.contentWindow) session.receive(e.data);
    };
    const onSave = (e: WindowEventMap[typeof DIAGRAM_SAVE_EVENT]) => {
      if (samePath(e.detail.path, path)) void session.flush();
    };
    window.addEventListener("message", onMessage);
    window.addEventListener(DIAGRAM_SAVE_EVENT, onSave);
    return () => {
      window.removeEventListener("message", onMessage);
      window.removeEventListener(DIAGRAM_SAVE_EVENT, onSave);
    };
  }, [session, path]);

  useEffect(() => {
    if (session.opened) session.addressLoaded();
  }, [session, session.opened]);

  useDiagramWatch(session.watching, () => session.watchTurn());

  if (session.openError !== null) {
    return (
      <div className="diagram-view">
        <div className="diagram-note is-error" role="alert">
          <p>This diagram can't be edited.</p>
          <p>{session.openError}</p>
        </div>
      </div>
    );
  }
  const name = session.name;
  const warn = session.saveState === "error" || session.saveState === "conflict";
  return (
    <div className="diagram-view is-editing">
      <DiagramToolbar
        mode="edit"
        canEdit
        onMode={(m) => m === "view" && session.leave()}
        canSave={session.canSave}
        onSave={() => void session.flush()}
        onPresent={session.present ? () => session.present_() : undefined}
        onFocus={onFocus}
        focusActive={focusActive}
        status={session.statusText()}
        statusTone={warn ? "warn" : "normal"}
      />
      {session.overdue && (
        <div className="diagram-bar is-warn" role="alert">
          {session.overdueText()}
        </div>
      )}
      {session.conflict?.kind === "modified" && (
        <div className="diagram-bar is-warn" role="alert">
          <span>{name} was changed outside Velmor while you had unsaved changes.</span>
          <button type="button" onClick={() => session.keepMine()}>
            Keep mine
          </button>
          <button type="button" onClick={() => session.useOther()}>
            Use the other version
          </button>
        </div>
      )}
      {session.conflict?.kind === "deleted" && (
        <div className="diagram-bar is-warn" role="alert">
          <span>{name} was deleted or moved outside Velmor. Your diagram is still here.</span>
          <button type="button" onClick={() => void session.saveAgain()}>
            Save it again
          </button>
          <button type="button" onClick={() => session.leaveDeleted()}>
            Leave it deleted
          </button>
        </div>
      )}
      {session.leaveAsked && (
        <div className="diagram-bar" role="alert">
          <span>Save your changes to {name} before leaving the editor?</span>
          <button type="button" className="primary" onClick={() => void session.leaveSaving()}>
            Save
          </button>
          <button type="button" onClick={() => session.leaveDiscarding()}>
            Don't save
          </button>
          <button type="button" onClick={() => session.cancelLeave()}>
            Cancel
          </button>
        </div>
      )}
      <div className="diagram-editor-stage">
        {session.opened && (
          <iframe
            ref={frame}
            className="diagram-editor-frame"
            title={`Diagram editor: ${name}`}
            sandbox="allow-scripts"
            src={EDITOR_ADDRESS}
          />
        )}
        {!session.started && <div className="diagram-editor-cover">Opening the editor…</div>}
      </div>
    </div>
  );
}
