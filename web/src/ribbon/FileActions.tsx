import { useCallback, useState } from "react";
import { IconDeviceFloppy, IconFileExport, IconFileSymlink } from "@tabler/icons-react";
import { useDismiss } from "../ui/useDismiss";
import { useInsideWindow } from "../ui/insideWindow";

export interface ExportItem {
  format: string;
  label: string;
}

export interface FileActionsProps {
  canSave: boolean;
  onSave(): void;
  onSaveAs(): void;
  canSaveAs?: boolean;
  canExport: boolean;
  onExport?: (format: string) => void;
  exportItems?: readonly ExportItem[];
}

const ICON = { size: 17, stroke: 2 } as const;
const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

export function FileActions({ canSave, onSave, onSaveAs, canSaveAs = canSave, canExport, onExport, exportItems = [] }: FileActionsProps) {
  const [open, setOpen] = useState(false);
  const inside = useInsideWindow<HTMLDivElement>();
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, ".tb-export", close);
  return (
    <div className="tb-group tb-file">
      <button type="button" className="tb-button" title="Save (Ctrl+S)" aria-label="Save" disabled={!canSave} onMouseDown={keepFocus} onClick={onSave}>
        <IconDeviceFloppy {...ICON} />
      </button>
      <button type="button" className="tb-button" title="Save As (Ctrl+Shift+S)" aria-label="Save As" disabled={!canSaveAs} onMouseDown={keepFocus} onClick={onSaveAs}>
        <IconFileExport {...ICON} />
      </button>
      <span className="tb-export">
        <button
          type="button"
          className="tb-button"
          title="Export"
          aria-label="Export"
          aria-haspopup="menu"
          aria-expanded={open}
          disabled={!canExport}
          onMouseDown={keepFocus}
          onClick={() => setOpen((o) => !o)}
        >
          <IconFileSymlink {...ICON} />
        </button>
        {open && (
          <div ref={inside} className="tb-menu" role="menu">
            {exportItems.map((item) => (
              <button
                key={item.format}
                type="button"
                role="menuitem"
                className="tb-menu-item"
                onMouseDown={keepFocus}
                onClick={() => {
                  setOpen(false);
                  onExport?.(item.format);
                }}
              >
                {item.label}
              </button>
            ))}
          </div>
        )}
      </span>
    </div>
  );
}
