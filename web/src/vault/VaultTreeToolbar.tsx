import { useCallback, useState, type ReactNode } from "react";
import { IconBraces, IconCalendar, IconFile, IconFileText, IconFoldDown, IconFoldUp, IconFolder, IconListTree, IconPlus, IconSitemap } from "@tabler/icons-react";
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

const ICON = { size: 15, stroke: 1.8, "aria-hidden": true } as const;

function kindIcon(ext: string): ReactNode {
  if (ext === "md" || ext === "txt") return <IconFileText {...ICON} />;
  if (ext === "json") return <IconBraces {...ICON} />;
  return <IconFile {...ICON} />;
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
        <IconPlus {...ICON} />
      </button>
      {props.hasFolders && (
        <>
          <button type="button" className="tree-tool" tabIndex={-1} title="Expand all folders" aria-label="Expand all folders" onClick={props.onExpandAll}>
            <IconFoldDown {...ICON} />
          </button>
          <button type="button" className="tree-tool" tabIndex={-1} title="Expand top level only" aria-label="Expand top level only" onClick={props.onExpandLevel1}>
            <IconListTree {...ICON} />
          </button>
          <button type="button" className="tree-tool" tabIndex={-1} title="Collapse all folders" aria-label="Collapse all folders" onClick={props.onCollapseAll}>
            <IconFoldUp {...ICON} />
          </button>
        </>
      )}
      {open && (
        <div className="tree-menu tree-new-menu" role="menu" aria-label="New file or folder">
          <button type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={pick(props.onNewFolder)}>
            <IconFolder {...ICON} /> Folder
          </button>
          <button type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={pick(props.onNewPlan)}>
            <IconCalendar {...ICON} /> Project Plan
          </button>
          {props.onNewDiagram && (
            <button type="button" role="menuitem" className="tree-menu-item" tabIndex={-1} onClick={pick(props.onNewDiagram)}>
              <IconSitemap {...ICON} /> Diagram <small>.drawio.svg</small>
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
