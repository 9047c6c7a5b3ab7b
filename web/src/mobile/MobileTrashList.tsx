import type { TrashItem } from "../platform/commands";

export interface MobileTrashListProps {
  /** As the trash listing answered: newest first. */
  trash: readonly TrashItem[];
  onBack(): void;
  onRestore(item: TrashItem): void;
  onDelete(item: TrashItem): void;
  onEmpty(): void;
}

/** The phone's page of a workspace folder's trash. It keeps no state and calls no command: its host does. */
export function MobileTrashList({ trash, onBack, onRestore, onDelete, onEmpty }: MobileTrashListProps) {
  return (
    <div className="mobile-settings">
      <div className="mobile-topbar mobile-topbar-nav">
        <button type="button" className="mobile-back" aria-label="Back" onClick={onBack}>
          <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
            <path d="M15 6l-6 6l6 6" />
          </svg>
        </button>
        <div className="mobile-title">Trash</div>
        {trash.length > 0 && (
          <button type="button" className="mobile-topbar-action" onClick={() => onEmpty()}>
            Empty
          </button>
        )}
      </div>
      <div className="mobile-settings-body">
        {trash.length === 0 ? (
          <p className="mobile-hint">Trash is empty. Deleted files land here (kept on this device, not synced).</p>
        ) : (
          <ul className="mobile-trash">
            {trash.map((item) => (
              <li key={item.trashedName} className="mobile-trash-row">
                <span className="mobile-list-name">{item.name}</span>
                <button type="button" onClick={() => onRestore(item)}>
                  Restore
                </button>
                <button type="button" className="mobile-danger" onClick={() => onDelete(item)}>
                  Delete
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
