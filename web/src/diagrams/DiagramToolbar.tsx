import { IconFocus2, IconLock, IconMaximize } from "@tabler/icons-react";
import { FileActions } from "../ribbon/FileActions";

export type DiagramMode = "view" | "edit";

export interface DiagramToolbarProps {
  mode: DiagramMode;
  canEdit: boolean;
  onMode(mode: DiagramMode): void;
  canSave: boolean;
  onSave(): void;
  pages?: readonly string[];
  page?: number;
  onPage?: (index: number) => void;
  onFullScreen?: () => void;
  onPresent?: () => void;
  onFocus?: () => void;
  focusActive?: boolean;
  status?: string;
  statusTone?: "normal" | "warn";
}

const ICON = { size: 16, stroke: 2 } as const;
const nothing = () => undefined;

export function DiagramToolbar(props: DiagramToolbarProps) {
  const { mode, canEdit, onMode, canSave, onSave, pages = [], page = 0, onPage, onFullScreen, onPresent, onFocus, focusActive = false, status, statusTone = "normal" } = props;
  return (
    <nav className="diagram-toolbar" aria-label="Diagram">
      <FileActions canSave={canSave} onSave={onSave} onSaveAs={nothing} canSaveAs={false} canExport={false} />
      <span className="tb-divider" />
      {canEdit ? (
        <div className="diagram-mode" role="group" aria-label="Diagram mode">
          <button type="button" className="tb-text-button" title="View the diagram" aria-pressed={mode === "view"} onClick={() => onMode("view")}>
            View
          </button>
          <button type="button" className="tb-text-button" title="Edit the diagram" aria-pressed={mode === "edit"} onClick={() => onMode("edit")}>
            Edit
          </button>
        </div>
      ) : (
        <span className="diagram-readonly" title="Diagrams open read-only in this version">
          <IconLock {...ICON} /> View only
        </span>
      )}
      {mode === "view" && pages.length > 1 && onPage && (
        <label className="diagram-page">
          Page{" "}
          <select value={page} onChange={(e) => onPage(Number(e.target.value))}>
            {pages.map((name, i) => (
              <option key={i} value={i}>
                {name}
              </option>
            ))}
          </select>
        </label>
      )}
      {mode === "view" && onFullScreen && (
        <button type="button" className="tb-text-button" title="Full screen, to zoom and pan" onClick={onFullScreen}>
          <IconMaximize {...ICON} /> Full screen
        </button>
      )}
      {mode === "edit" && onPresent && (
        <button type="button" className="tb-text-button" title="Show the diagram full size, page by page (Esc to leave)" onClick={onPresent}>
          Present
        </button>
      )}
      {mode === "edit" && onFocus && (
        <button
          type="button"
          className="tb-button"
          aria-pressed={focusActive}
          aria-label={focusActive ? "Show everything again" : "Give the editor the whole window"}
          title={focusActive ? "Show everything again" : "Give the editor the whole window"}
          onClick={onFocus}
        >
          <IconFocus2 {...ICON} />
        </button>
      )}
      {status ? (
        <span className={`diagram-status${statusTone === "warn" ? " is-warn" : ""}`} role="status" aria-live="polite" aria-invalid={statusTone === "warn" || undefined}>
          {status}
        </span>
      ) : null}
    </nav>
  );
}
