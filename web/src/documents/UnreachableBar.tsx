import { Icon } from "../ui/Icon";
import "./documents.css";

export interface UnreachableBarProps {
  name: string;
  onRetry(): void;
  onSaveCopy(): void;
  onClose(): void;
}

/** Shown above a document whose file cannot be reached; the text stays in the tab meanwhile. */
export function UnreachableBar({ name, onRetry, onSaveCopy, onClose }: UnreachableBarProps) {
  return (
    <div className="unreachable-bar" role="status">
      <Icon name="cloud-off" />
      <span className="unreachable-text">
        <b>{name}</b> can't be reached right now. The network drive or share it is on may be disconnected. Your text is kept here.
      </span>
      <button type="button" onClick={onRetry}>
        Retry
      </button>
      <button type="button" onClick={onSaveCopy}>
        Save a copy…
      </button>
      <button type="button" onClick={onClose}>
        Close tab
      </button>
    </div>
  );
}
