import { baseName } from "../base/paths";
import { Modal } from "../ui/Modal";

export interface RecentFilesDialogProps {
  files: readonly string[];
  onPick(path: string): void;
  onClose(): void;
}

export function RecentFilesDialog({ files, onPick, onClose }: RecentFilesDialogProps) {
  return (
    <Modal label="Recent files" className="prompt-modal recent-files" onClose={onClose}>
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
    </Modal>
  );
}
