// The phone's Settings tab: Drive sync and its pace, the look, the font, the
// editor's text size, export fonts, the notes folder's trash, the version and
// the open-source notices.

import { useCallback, useEffect, useState } from "react";
import {
  DEFAULT_EDITOR_FONT_SIZE,
  MAX_EDITOR_FONT_SIZE,
  MIN_EDITOR_FONT_SIZE,
  getEditorFontSize,
  onEditorFontSize,
  setEditorFontSize,
  zoomPercent,
} from "../editor/addons/editorZoom";
import type { TrashItem } from "../platform/commands";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import { confirmAsk } from "../prompts/promptHost";
import { MobileDrivePanel } from "../sync/MobileDrivePanel";
import { loadSyncSettings, saveSyncSettings, SYNC_PACE_CHOICES } from "../sync/syncSettings";
import { NoticesViewer } from "../update/lazy";
import { MobileFontsPage } from "./MobileFontsPage";
import { MobileTrashList } from "./MobileTrashList";
import { applyFontStack, applyLook, readLook, saveLook, type Look } from "./mobileHelpers";
import { deleteMobileTrash, emptyMobileTrash, listMobileTrash, restoreMobileTrash } from "./mobileVaults";

export interface MobileSettingsProps {
  notesRoot: string;
  kbRoot: string;
  onChanged(): void;
  onStatus(text: string): void;
}

const PACE_LABELS: Record<number, string> = { 60: "1 minute", 300: "5 minutes", 600: "10 minutes", 1800: "30 minutes", 3600: "1 hour" };

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function MobileTextSize() {
  const [size, setSize] = useState(getEditorFontSize);
  useEffect(() => onEditorFontSize(setSize), []);
  const change = (n: number) => setEditorFontSize(Math.max(MIN_EDITOR_FONT_SIZE, Math.min(MAX_EDITOR_FONT_SIZE, n)));
  return (
    <div className="mobile-text-size">
      <button type="button" aria-label="Smaller text" onClick={() => change(size - 1)}>
        A−
      </button>
      <span>{zoomPercent(size)}%</span>
      <button type="button" aria-label="Larger text" onClick={() => change(size + 1)}>
        A+
      </button>
      <button type="button" aria-label="Reset text size" disabled={size === DEFAULT_EDITOR_FONT_SIZE} onClick={() => change(DEFAULT_EDITOR_FONT_SIZE)}>
        Reset
      </button>
    </div>
  );
}

/**
 * The trash page of the notes folder. A failed restore, delete or empty is
 * said, never passed over as done, and the list is read again either way.
 */
export function MobileTrashPage({ root, onBack, onChanged, onStatus }: { root: string; onBack(): void; onChanged(): void; onStatus(text: string): void }) {
  const [items, setItems] = useState<TrashItem[]>([]);
  const load = useCallback(() => void listMobileTrash(root).then(setItems), [root]);
  useEffect(load, [load]);
  const run = async (what: () => Promise<void>, failure: string) => {
    try {
      await what();
    } catch (e) {
      onStatus(`${failure}${errorText(e)}`);
    }
    load();
  };
  return (
    <MobileTrashList
      trash={items}
      onBack={onBack}
      onRestore={(item) =>
        void run(async () => {
          await restoreMobileTrash(root, item.trashedName);
          onChanged();
        }, "Could not restore: ")
      }
      onDelete={(item) =>
        void (async () => {
          const yes = await confirmAsk({ title: `Permanently delete “${item.name}”?`, detail: "This can't be undone.", confirmLabel: "Delete", danger: true });
          if (yes) await run(() => deleteMobileTrash(root, item.trashedName), "Could not delete: ");
        })()
      }
      onEmpty={() =>
        void (async () => {
          if (!items.length) return;
          const yes = await confirmAsk({
            title: `Permanently delete all ${items.length} item(s) in Trash?`,
            detail: "This can't be undone.",
            confirmLabel: "Empty Trash",
            danger: true,
          });
          if (yes) await run(() => emptyMobileTrash(root), "Could not empty Trash: ");
        })()
      }
    />
  );
}

/** The notices the desktop's About shows, under a bar of the phone's own. */
export function MobileNoticesPage({ onBack }: { onBack(): void }) {
  return (
    <div className="mobile-settings">
      <div className="mobile-topbar mobile-topbar-nav">
        <button type="button" className="mobile-back-link" onClick={onBack}>
          Back
        </button>
        <div className="mobile-title">Open-source notices</div>
      </div>
      <div className="mobile-settings-body mobile-notices">
        <NoticesViewer />
      </div>
    </div>
  );
}

export function MobileSettings({ notesRoot, kbRoot, onChanged, onStatus }: MobileSettingsProps) {
  const [page, setPage] = useState<"main" | "fonts" | "trash" | "notices">("main");
  const [look, setLook] = useState<Look>(readLook);
  const [font, setFont] = useState(() => readSetting("fontStack"));
  const [pace, setPace] = useState(() => loadSyncSettings().autoSyncSecs);
  const [trashCount, setTrashCount] = useState(0);
  const [version, setVersion] = useState("unknown");

  useEffect(() => {
    if (page !== "main") return;
    let live = true;
    void listMobileTrash(notesRoot).then((list) => live && setTrashCount(list.length));
    import("../platform/app").then(({ getVersion }) => getVersion()).then(
      (v) => live && setVersion(v || "unknown"),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [page, notesRoot]);

  if (page === "trash") {
    return <MobileTrashPage root={notesRoot} onBack={() => setPage("main")} onChanged={onChanged} onStatus={onStatus} />;
  }
  if (page === "fonts") return <MobileFontsPage onBack={() => setPage("main")} />;
  if (page === "notices") return <MobileNoticesPage onBack={() => setPage("main")} />;

  return (
    <div className="mobile-settings">
      <h1 className="mobile-large-title">Settings</h1>
      <div className="mobile-settings-body">
        <h2>
          Sync <span className="mobile-pill">Beta</span>
        </h2>
        <div className="mobile-group">
          <MobileDrivePanel kbRoot={kbRoot} onSynced={onChanged} />
          <label className="mobile-field">
            Auto-sync at most every
            <select
              value={pace}
              onChange={(e) => {
                const secs = Number(e.target.value);
                setPace(secs);
                saveSyncSettings({ ...loadSyncSettings(), autoSyncSecs: secs });
              }}
            >
              {SYNC_PACE_CHOICES.map((s) => (
                <option key={s} value={s}>
                  {PACE_LABELS[s]}
                </option>
              ))}
            </select>
          </label>
        </div>
        <h2>Appearance</h2>
        <div className="mobile-group">
          <div className="mobile-field" role="radiogroup" aria-label="Light or dark">
            Look
            {(
              [
                ["auto", "Auto"],
                ["light", "Light"],
                ["dark", "Dark"],
              ] as const
            ).map(([value, label]) => (
              <label key={value} className="mobile-radio">
                <input
                  type="radio"
                  name="mobile-look"
                  checked={look === value}
                  onChange={() => {
                    setLook(value);
                    saveLook(value);
                    applyLook(value);
                  }}
                />
                {label}
              </label>
            ))}
          </div>
          <label className="mobile-field">
            Font
            <select
              value={font}
              onChange={(e) => {
                const v = e.target.value as typeof font;
                setFont(v);
                applyFontStack(v);
                writeSetting("fontStack", v);
              }}
            >
              <option value="system">System</option>
              <option value="inter">Inter</option>
              <option value="noto">Noto Serif</option>
            </select>
          </label>
          <div className="mobile-field">
            Text size
            <MobileTextSize />
          </div>
          <p className="mobile-hint">Editor text only. Pinch with two fingers in a note to zoom too.</p>
        </div>
        <h2>More</h2>
        <div className="mobile-group">
          <button type="button" className="mobile-field mobile-nav" onClick={() => setPage("fonts")}>
            Word and PDF fonts <span className="mobile-value">›</span>
          </button>
          <button type="button" className="mobile-field mobile-nav" onClick={() => setPage("trash")}>
            Trash <span className="mobile-value">{trashCount ? `${trashCount} item(s)` : "Empty"}</span>
          </button>
          <p className="mobile-hint">Deleted files land here (kept on this device, not synced).</p>
          <div className="mobile-field">
            Version <span className="mobile-value">{version}</span>
          </div>
          <p className="mobile-hint">Quote this when you report a problem. It says which build you are on.</p>
          <button type="button" className="mobile-field mobile-nav" onClick={() => setPage("notices")}>
            Open-source notices <span className="mobile-value">›</span>
          </button>
          <p className="mobile-hint">Velmor is built with open-source software, including the draw.io viewer for diagrams (Apache License 2.0).</p>
        </div>
      </div>
    </div>
  );
}
