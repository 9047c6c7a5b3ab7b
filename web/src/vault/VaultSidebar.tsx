import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { vaultColor, type Vault } from "../tabs/tab";
import { useDismiss } from "../ui/useDismiss";
import { vaultDisplayNames } from "./vaultNames";

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 480;

export interface VaultSidebarProps {
  vault: Vault | null;
  vaults: readonly Vault[];
  activeVaultId: string | null;
  width: number;
  onWidthChange(width: number): void;
  onOpenFolder(): void;
  onSwitchVault(id: string): void;
  onCloseVault(id: string): void;
  /** The toolbar and the tree. */
  children?: ReactNode;
}

/** The width a drag gives: the width at the press plus the movement, whole and kept in bounds. */
export function draggedWidth(start: number, dx: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(start + dx)));
}

export function VaultSidebar({ vault, vaults, activeVaultId, width, onWidthChange, onOpenFolder, onSwitchVault, onCloseVault, children }: VaultSidebarProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const close = useCallback(() => setMenuOpen(false), []);
  useDismiss(menuOpen, ".vault-header", close);
  const names = useMemo(() => vaultDisplayNames(vaults), [vaults]);
  const drag = useRef<{ x: number; width: number; last: number } | null>(null);

  const swatch = (v: Vault) => <span className="vault-swatch" style={{ background: vaultColor(v.colorHue) }} />;
  return (
    <aside className="vault-sidebar" aria-label="Vault sidebar" style={{ width }}>
      <div className="vault-header">
        <button type="button" className="vault-switcher" tabIndex={-1} title={vault?.path ?? "Open a folder"} aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
          {vault && swatch(vault)}
          <span className="vault-switcher-name">{vault ? (names.get(vault.id) ?? vault.name) : "No vault"}</span>
          <span className="vault-switcher-caret">▾</span>
        </button>
        {menuOpen && (
          <div className="tree-menu vault-menu" role="menu" aria-label="Vaults">
            {vaults.map((v) => {
              const name = names.get(v.id) ?? v.name;
              return (
                <div key={v.id} className={`vault-menu-row${v.id === activeVaultId ? " active" : ""}`}>
                  <button
                    type="button"
                    role="menuitem"
                    className="tree-menu-item"
                    tabIndex={-1}
                    title={v.path}
                    aria-current={v.id === activeVaultId}
                    onClick={() => {
                      setMenuOpen(false);
                      onSwitchVault(v.id);
                    }}
                  >
                    {swatch(v)} {name}
                  </button>
                  <button type="button" className="vault-remove" tabIndex={-1} aria-label={`Remove ${name} from sidebar`} title="Remove from sidebar (keeps files on disk)" onClick={() => onCloseVault(v.id)}>
                    ×
                  </button>
                </div>
              );
            })}
            <hr />
            <button
              type="button"
              role="menuitem"
              className="tree-menu-item"
              tabIndex={-1}
              onClick={() => {
                setMenuOpen(false);
                onOpenFolder();
              }}
            >
              Open Folder…
            </button>
          </div>
        )}
      </div>
      <div className="vault-body">
        {vault ? (
          children
        ) : (
          <div className="vault-empty">
            <p>Open a folder to browse Markdown files in it.</p>
            <button type="button" tabIndex={-1} onClick={onOpenFolder}>
              Open Folder
            </button>
          </div>
        )}
      </div>
      <div
        className="vault-resize"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize sidebar"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          e.currentTarget.setPointerCapture?.(e.pointerId);
          drag.current = { x: e.clientX, width, last: width };
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          const next = draggedWidth(d.width, e.clientX - d.x);
          if (next === d.last) return;
          d.last = next;
          onWidthChange(next);
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      />
    </aside>
  );
}
