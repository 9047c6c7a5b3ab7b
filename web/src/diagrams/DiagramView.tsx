// A diagram tab: the chosen page drawn by the viewer and shown as a picture,
// or, when the editor is there, the editor in place of it.

import { useCallback, useEffect, useRef, useState } from "react";
import { samePath } from "../base/paths";
import { imageFileChanged } from "../pictures/imageUrls";
import { useActionRegistry } from "../ui/actions";
import { DIAGRAM_EDIT_EVENT, diagramEditorAvailable, takeDiagramEditRequest } from "./diagramEvents";
import { parseDiagram } from "./diagramParse";
import { fileNameOf, fitSize, iconNotice, isBlankText, isEmptyPicture, messageOf, type Size } from "./diagramShow";
import { readDiagramText, sameSignature, statDiagram, useDiagramWatch, type Signature } from "./diagramWatch";
import { DiagramEditorFrame } from "./DiagramEditorFrame";
import { DiagramToolbar } from "./DiagramToolbar";
import { prepareDrawioRenderer, renderDrawio, resizeSvg, svgDataUrl, type RenderedPage } from "./drawioRender";
import "./diagrams.css";

export interface DiagramViewProps {
  path: string;
  variant?: "desktop" | "mobile";
  /** The file's text, given by the phone layout: then the file is not read, watched or edited. */
  text?: string;
  onStatus?: (text: string) => void;
  draft?: string | null;
  onDraft?: (xml: string | null) => void;
  onFocus?: () => void;
  focusActive?: boolean;
}

type Shown =
  | { kind: "drawing" }
  | { kind: "empty" }
  | { kind: "failed"; message: string }
  | { kind: "drawn"; page: RenderedPage; pages: string[]; pageIndex: number };

function useStageSize(stage: HTMLElement | null): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useEffect(() => {
    if (!stage) return;
    const measure = () => setSize({ width: stage.clientWidth, height: stage.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(stage);
    return () => observer.disconnect();
  }, [stage]);
  return size;
}

export function DiagramView({ path, variant = "desktop", text, onStatus, draft = null, onDraft, onFocus, focusActive }: DiagramViewProps) {
  const desktop = variant === "desktop" && text === undefined;
  const name = fileNameOf(path);
  const keys = useActionRegistry();
  const [canEdit, setCanEdit] = useState(false);
  const [mode, setMode] = useState<"view" | "edit">("view");
  const [shown, setShown] = useState<Shown>({ kind: "drawing" });
  const [chosenPage, setChosenPage] = useState(0);
  const [reading, setReading] = useState(0);
  const [stage, setStage] = useState<HTMLElement | null>(null);
  const stageSize = useStageSize(stage);
  const signature = useRef<Signature>(undefined);
  const hadDraft = useRef(draft !== null && draft !== "");

  // Whether editing is offered, and whether this tab opens straight into it.
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    void diagramEditorAvailable().then((available) => {
      if (!live) return;
      setCanEdit(available);
      if (available && (takeDiagramEditRequest(path) || hadDraft.current)) setMode("edit");
    });
    const onEdit = (e: WindowEventMap[typeof DIAGRAM_EDIT_EVENT]) => {
      if (!samePath(e.detail.path, path)) return;
      void diagramEditorAvailable().then((available) => {
        if (live && available && takeDiagramEditRequest(path)) {
          setCanEdit(true);
          setMode("edit");
        }
      });
    };
    window.addEventListener(DIAGRAM_EDIT_EVENT, onEdit);
    return () => {
      live = false;
      window.removeEventListener(DIAGRAM_EDIT_EVENT, onEdit);
    };
  }, [desktop, path]);

  // Reading and drawing the chosen page.
  useEffect(() => {
    if (mode !== "view") return;
    let live = true;
    setShown({ kind: "drawing" });
    // The viewer starts while the file is read: its start is most of a first view.
    prepareDrawioRenderer();
    void (async () => {
      try {
        if (desktop) signature.current = await statDiagram(path);
        const source = text ?? (await readDiagramText(path));
        if (isBlankText(source)) {
          if (live) setShown({ kind: "empty" });
          return;
        }
        const parsed = parseDiagram(source);
        const pageIndex = chosenPage < parsed.pages.length ? chosenPage : 0;
        const page = await renderDrawio(parsed.xml, pageIndex);
        if (!live) return;
        if (isEmptyPicture(parsed.pages.length, page)) setShown({ kind: "empty" });
        else setShown({ kind: "drawn", page, pages: parsed.pages, pageIndex });
        onStatus?.(`${name}: view only`);
      } catch (e) {
        if (live) setShown({ kind: "failed", message: messageOf(e) });
      }
    })();
    return () => {
      live = false;
    };
    // onStatus is the caller's; a new function is no reason to draw again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, path, text, chosenPage, reading, desktop, name]);

  const checkDisk = useCallback(async () => {
    const now = await statDiagram(path);
    if (now === undefined || signature.current === undefined || sameSignature(now, signature.current)) return;
    signature.current = now;
    imageFileChanged(path);
    setReading((n) => n + 1);
  }, [path]);
  useDiagramWatch(desktop && mode === "view", checkDisk);

  const leaveEditor = useCallback(() => {
    setMode("view");
    setReading((n) => n + 1);
  }, []);

  const fullScreen = () => {
    if (shown.kind !== "drawn") return;
    const { page, pages, pageIndex } = shown;
    const title = pages.length > 1 ? `${name}: ${pages[pageIndex]}` : name;
    const data = svgDataUrl(resizeSvg(page.svg, page.width * 2, page.height * 2));
    void import("../viewer/mediaViewer").then((m) => m.openMediaViewer([{ kind: "image", title, load: async () => data }], 0, keys));
  };

  if (desktop && mode === "edit") {
    return (
      <DiagramEditorFrame
        path={path}
        onDone={leaveEditor}
        onStatus={onStatus}
        draft={draft}
        onDraft={onDraft}
        onFocus={onFocus}
        focusActive={focusActive}
      />
    );
  }

  const pages = shown.kind === "drawn" ? shown.pages : [];
  const pageIndex = shown.kind === "drawn" ? shown.pageIndex : 0;
  const drawnSize = shown.kind === "drawn" && stageSize ? fitSize(stageSize, shown.page) : null;
  const notice = shown.kind === "drawn" ? iconNotice(shown.page.linkedImages) : null;
  return (
    <div className={`diagram-view is-${variant}`}>
      {variant === "desktop" ? (
        <DiagramToolbar
          mode="view"
          canEdit={canEdit}
          onMode={(m) => m === "edit" && setMode("edit")}
          canSave={false}
          onSave={() => undefined}
          pages={pages}
          page={pageIndex}
          onPage={setChosenPage}
          onFullScreen={fullScreen}
        />
      ) : (
        <div className="diagram-phone-bar">
          {pages.length > 1 && (
            <select aria-label="Page" value={pageIndex} onChange={(e) => setChosenPage(Number(e.target.value))}>
              {pages.map((p, i) => (
                <option key={i} value={i}>
                  {p}
                </option>
              ))}
            </select>
          )}
          <span className="diagram-readonly" title="Diagrams open read-only in this version">
            View only
          </span>
          <span className="diagram-spacer" />
          <button type="button" disabled={shown.kind !== "drawn"} onClick={fullScreen}>
            Full screen
          </button>
        </div>
      )}
      <div className="diagram-stage" ref={setStage}>
        {shown.kind === "drawing" && <p className="diagram-note">Drawing the diagram…</p>}
        {shown.kind === "empty" && (
          <p className="diagram-note">
            This diagram is empty. {canEdit ? "Press Edit to draw it." : "Nothing has been drawn in it yet."}
          </p>
        )}
        {shown.kind === "failed" && (
          <div className="diagram-note is-error" role="alert">
            <p>This diagram can't be shown.</p>
            <p>{shown.message}</p>
          </div>
        )}
        {shown.kind === "drawn" && (
          <>
            <button type="button" className="diagram-picture" aria-label="Open full screen to zoom" title="Open full screen to zoom" onClick={fullScreen}>
              <img
                src={svgDataUrl(shown.page.svg)}
                alt={shown.pages[shown.pageIndex] || name}
                draggable={false}
                width={drawnSize?.width}
                height={drawnSize?.height}
              />
            </button>
            {notice && <p className="diagram-note">{notice}</p>}
          </>
        )}
      </div>
    </div>
  );
}
