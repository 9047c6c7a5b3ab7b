import type { ReactNode } from "react";
import type { HtmlView } from "./htmlPreviewModel";
import { zoomPercent } from "./htmlPreviewModel";

export interface HtmlToolbarProps {
  view: HtmlView;
  autoUpdate: boolean;
  zoom: number;
  onView(view: HtmlView): void;
  onToggleAuto(): void;
  onRefresh(): void;
  onOpenBrowser(): void;
  onZoom(dir: number): void;
  /** The file actions, shown first with a divider after them. */
  leading?: ReactNode;
  outline?: { open: boolean; onToggle(): void; shortcut: string } | null;
}

const VIEWS: { view: HtmlView; label: string }[] = [
  { view: "source", label: "Source" },
  { view: "preview", label: "Preview" },
  { view: "split", label: "Split" },
];

/** The HTML tab's toolbar: view, automatic update, zoom, refresh, browser, outline. */
export function HtmlToolbar(props: HtmlToolbarProps) {
  const { view, autoUpdate, zoom, outline } = props;
  const percent = zoomPercent(zoom);
  return (
    <div className="html-toolbar" role="toolbar" aria-label="HTML preview">
      {props.leading && (
        <>
          {props.leading}
          <span className="html-toolbar-divider" aria-hidden="true" />
        </>
      )}
      <div className="html-toolbar-group" role="group" aria-label="HTML view">
        {VIEWS.map(({ view: v, label }) => (
          <button key={v} type="button" className={v === view ? "active" : undefined} aria-pressed={v === view} onClick={() => props.onView(v)}>
            {label}
          </button>
        ))}
      </div>
      <label className="html-toolbar-auto" title="Update the preview as you type">
        <input type="checkbox" checked={autoUpdate} onChange={props.onToggleAuto} />
        Auto
      </label>
      {view !== "source" && (
        <div className="html-toolbar-group" role="group" aria-label="Preview zoom">
          <button type="button" title="Zoom out (Ctrl+scroll in preview)" aria-label="Zoom out" onClick={() => props.onZoom(-1)}>
            −
          </button>
          <button type="button" title="Reset zoom to 100%" aria-label={`Zoom ${percent} percent. Click to reset`} onClick={() => props.onZoom(0)}>
            {percent}%
          </button>
          <button type="button" title="Zoom in (Ctrl+scroll in preview)" aria-label="Zoom in" onClick={() => props.onZoom(1)}>
            +
          </button>
        </div>
      )}
      <span className="html-toolbar-spacer" />
      <button type="button" title="Refresh preview" aria-label="Refresh preview" onClick={props.onRefresh}>
        ⟳
      </button>
      <button type="button" title="Open in system browser" onClick={props.onOpenBrowser}>
        <span aria-hidden="true">↗</span> Open in browser
      </button>
      {outline && (
        <button
          type="button"
          title={`Outline (${outline.shortcut})`}
          aria-label="Outline"
          aria-pressed={outline.open}
          data-outline-toggle=""
          onClick={outline.onToggle}
        >
          ☰
        </button>
      )}
    </div>
  );
}
