import { useCallback, useState } from "react";
import { NEW_FILE_TYPES } from "../tabs/tab";
import { useDismiss } from "../ui/useDismiss";

export interface VaultTreeToolbarProps {
  hasFolders: boolean;
  onNewFolder(): void;
  onNewFile(ext: string): void;
  onNewPlan(): void;
  /** Absent while the diagram editor is not available. */
  onNewDiagram?: () => void;
  onExpandAll(): void;
  onExpandLevel1(): void;
  onCollapseAll(): void;
}

function kindIcon(ext: string): string {
  if (ext === "md") return "📝";
  if (ext === "txt") return "📄";
  if (ext === "json") return "{}";
  return "🗎";
}

/** "Markdown (.md)" as "Markdown". */
const labelOf = (label: string) => label.replace(/\s*\([^)]*\)$/, "");

export function VaultTreeToolbar(props: VaultTreeToolbarProps) {
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, ".tree-new-menu, .tree-new-anchor", close);
  const pick = (then: () => void) => () => {
    setOpen(false);
    then();
  };
  return (
    <div className="tree-toolbar" role="toolbar" aria-label="Folder tree controls">
      <button
        type="button"
        className="tree-tool tree-new-anchor"
        tabIndex={-1}
        title="New file or folder"
        aria-label="New file or folder"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        +
      </button>
      {props.hasFolders && (
        <>
          <button type="button" className="tree-tool" tabIndex={-1} title="Expand all folders" aria-label="Expand all folders" onClick={props.onExpandAll}>
            ⊞
          </button>
          <button type="button" className="tree-tool" tabIndex={-1} title="Expand top level only" aria-label="Expand top level only" onClick={props.onExpandLevel1}>
            ⊟
          </button>
          <button type="button" className="tree-tool" tabIndex={-1} title="Collapse all folders" aria-label="Collapse all folders" onClick={props.onCollapseAll}>
            ⊖
          </button>
        </>
      )}
      {open && (
        <div className="tree-menu tree-new-menu" role="menu" aria-label="New file or folder">
          <button type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={pick(props.onNewFolder)}>
            📁 Folder
          </button>
          <button type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={pick(props.onNewPlan)}>
            📅 Project Plan
          </button>
          {props.onNewDiagram && (
            <button type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={pick(props.onNewDiagram)}>
              ◇ Diagram <small>.drawio.svg</small>
            </button>
          )}
          <hr />
          {NEW_FILE_TYPES.map((t) => (
            <button key={t.ext} type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={pick(() => props.onNewFile(t.ext))}>
              {kindIcon(t.ext)} {labelOf(t.label)} <small>.{t.ext}</small>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
