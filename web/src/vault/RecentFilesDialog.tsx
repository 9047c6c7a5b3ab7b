import { useEffect } from "react";
import { baseName } from "../base/paths";

export interface RecentFilesDialogProps {
  files: readonly string[];
  onPick(path: string): void;
  onClose(): void;
}

export function RecentFilesDialog({ files, onPick, onClose }: RecentFilesDialogProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div
      className="prompt-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="prompt-modal recent-files" role="dialog" aria-modal="true" aria-label="Recent files">
        <div className="prompt-label">Recent files</div>
        {files.length === 0 ? (
          <p className="prompt-detail">No recent files yet.</p>
        ) : (
          <div className="recent-list">
            {files.map((path) => (
              <button
                key={path}
                type="button"
                className="recent-item"
                title={path}
                onClick={() => {
                  onClose();
                  onPick(path);
                }}
              >
                <span className="recent-name">{baseName(path) || path}</span>
                <small className="recent-path">{path}</small>
              </button>
            ))}
          </div>
        )}
        <div className="prompt-buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
