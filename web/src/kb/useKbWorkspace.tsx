// The knowledge base as the root shows it: the list panel, the open entry's
// editor, the versions dialog and the entry menu, over one KbWorkspace.

import { useEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { openDocumentByPath } from "../documents/documents";
import { statFile } from "../platform/files";
import { call } from "../platform/commands";
import type { SyncRunner } from "../sync/syncRunner";
import { syncRemoteKey } from "../sync/syncSettings";
import { useDismiss } from "../ui/useDismiss";
import { EntryVersionsDialog, KbEntryEditor, KnowledgeBaseSidebar } from "./lazy";
import type { KbEntryEditorProps } from "./KbEntryEditor";
import { KB_TYPES, kbTypeLabel } from "./kbEntries";
import { tagsOf } from "./kbSidebarModel";
import type { KbItem } from "../platform/commands";
import { isPathInside, type KbSettings } from "./kbSettings";
import { useDocuments } from "../documents/documentRoad";
import { useSetStatus } from "../ui/status";
import { useWorkspace, useWorkspaceStore } from "../tabs/workspaceStore";
import { captureToKbInbox } from "./kbCapture";
import { registerKbShortcut, type KbShortcut } from "./kbShortcut";
import { readClipboardHtml, readClipboardText } from "../platform/clipboard";
import { htmlToMarkdown } from "../pictures/htmlImages";
import { readSetting } from "../prefs/settingKeys";
import { copyAssetsToKb, createKbEntry, createKbFile, readKbEntry, saveKbEntryGuarded } from "./kbStore";
import type { VersionGroup } from "./kbVersions";
import { KbWorkspace, type KbRoot } from "./kbWorkspace";
import { open } from "../platform/dialog";

export const KB_TYPE_OPTIONS = KB_TYPES.map((value) => ({ value, label: kbTypeLabel(value) }));

/** What the window hands the entry editor: its toolbar and the body editor's hooks. */
export type KbEntryWiring = Pick<KbEntryEditorProps, "toolbar" | "onPaste" | "registerEditor" | "outline" | "onActiveFormats">;

/**
 * The open entry's identity for the outline: kept from the moment it opened,
 * so the first save of a new entry does not make it another document.
 */
export function kbEntryMarker(entry: { session: string } | null): string | null {
  return entry ? entry.session || "new" : null;
}

export interface KbWorkspaceDeps {
  kbSettings: KbSettings;
  setKbSettings(next: KbSettings): void;
  sync: SyncRunner;
}

/** To the system trash, as the vault's own delete does. */
const deleteFile = async (path: string): Promise<void> => {
  await call("file_delete", { path });
};

export function useKbWorkspace(deps: KbWorkspaceDeps) {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const store = useWorkspaceStore();
  const road = useDocuments();
  const setStatus = useSetStatus();
  const width = useWorkspace((s) => s.sidebar.width);
  const kbSettings = deps.kbSettings;
  const settingsRef = useRef(kbSettings);
  settingsRef.current = kbSettings;
  const [refresh, bumpRefresh] = useReducer((n: number) => n + 1, 0);
  const [cursorLine, setCursorLine] = useState<number | null>(null);
  const [tags, setTags] = useState<string[]>([]);
  const [versions, setVersions] = useState<VersionGroup | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; path: string } | null>(null);
  useDismiss(menu !== null, ".kb-entry-menu", () => setMenu(null));

  const [ws] = useState(() => {
    const root: KbRoot = {
      kbFolder: () => settingsRef.current.root,
      device: () => depsRef.current.sync.settings.device,
      showStatus: setStatus,
      showKbPanel: () => store.setSidebar({ open: true, mode: "kb" }),
      setCursorLine,
      bumpRefresh,
      addRecent: (p) => store.addRecent(p),
      statFile: (p) => statFile(p),
      openDocument: async (p) => {
        const doc = await openDocumentByPath(p);
        return { content: doc.content, diskMtime: doc.diskMtime, diskSize: doc.diskSize };
      },
      deleteFile,
      createKbEntry,
      copyAssetsToKb: (text, notePath, folder) => copyAssetsToKb(text, notePath, folder),
      syncKbAndWait: (options, own) => depsRef.current.sync.syncKbAndWaitFor(options, own),
      holdSyncs: (on) => depsRef.current.sync.holdSyncs(on),
    };
    return new KbWorkspace(root);
  });
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => ws.subscribe(rerender), [ws]);

  const setKbSettings = (next: KbSettings) => {
    depsRef.current.setKbSettings(next);
    bumpRefresh();
  };

  // Files the program changed inside the knowledge base (a capture, a save from a tab, a sync run): the list shows them.
  useEffect(() => {
    const onChanged = (e: CustomEvent<{ paths: string[] }>) => {
      const root = settingsRef.current.root;
      if (root && e.detail.paths.some((p) => isPathInside(p, root) || isPathInside(root, p))) bumpRefresh();
    };
    window.addEventListener("velmor-files-changed", onChanged);
    return () => window.removeEventListener("velmor-files-changed", onChanged);
  }, []);

  // The shortcut that saves the clipboard as an inbox entry, registered again on every change.
  const [shortcutError, setShortcutError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let registration: KbShortcut | null = null;
    const enabled = kbSettings.hotkeyEnabled && !!kbSettings.root;
    void registerKbShortcut(kbSettings.hotkey, enabled, () => void captureClipboard()).then((r) => {
      if (!live) {
        void r.unregister();
        return;
      }
      registration = r;
      setShortcutError(enabled && !r.ok ? (r.error ?? null) : null);
    });
    return () => {
      live = false;
      void registration?.unregister();
    };
  }, [kbSettings.hotkey, kbSettings.hotkeyEnabled, kbSettings.root]);

  const captureClipboard = async () => {
    const [text, html] = await Promise.all([readClipboardText().catch(() => ""), readClipboardHtml().catch(() => "")]);
    let content = text;
    if (readSetting("capturePasteWebAsMarkdown") && html.trim()) {
      let markdown = "";
      try {
        markdown = htmlToMarkdown(html).trim();
      } catch {
        // Unreadable HTML: the plain text stands.
      }
      if (markdown) content = markdown;
    }
    await captureToKbInbox(
      { content },
      {
        kbRoot: () => settingsRef.current.root,
        refreshKb: bumpRefresh,
        setStatus,
        kbCreate: createKbFile,
      },
    );
  };

  // The disk check follows every change the list must show; the tags come
  // with the panel's own listing, so a refresh lists the folder once.
  useEffect(() => {
    void ws.checkDisk();
  }, [refresh, kbSettings.root, ws]);
  const onListed = (items: readonly KbItem[]) => {
    const next = tagsOf(items);
    setTags((now) => (now.length === next.length && now.every((t, i) => t === next[i]) ? now : next));
  };

  const chooseKbFolder = async () => {
    try {
      const chosen = await open({ directory: true, multiple: false });
      if (typeof chosen === "string") setKbSettings({ ...settingsRef.current, root: chosen });
    } catch (e) {
      setStatus(e ? String(e) : "Could not choose folder");
    }
  };

  const sync = deps.sync;
  const kbJob = sync.kbJob();
  const syncKey = kbJob ? syncRemoteKey(kbJob) : null;
  const entry = ws.entry;

  const panel: ReactNode = (
    <KnowledgeBaseSidebar
      root={kbSettings.root}
      width={width}
      onWidthChange={(w) => store.setSidebar({ width: w })}
      refreshToken={`${refresh}:${sync.settings.kbLastSyncMs ?? 0}`}
      activePath={entry?.path ?? null}
      types={KB_TYPE_OPTIONS}
      onChooseFolder={() => void chooseKbFolder()}
      onNewEntry={() => void ws.newKbEntry()}
      onOpenEntry={(path) => void ws.openKbEntry(path)}
      onContextMenu={(at, item) => setMenu({ ...at, path: item.path })}
      onResync={() => void sync.runSyncJobs(false)}
      syncing={sync.status.running.includes("kb")}
      onVersions={(group) => void ws.flushKbEntry().then(() => setVersions(group))}
      syncKey={syncKey}
      lastSyncMs={sync.settings.kbLastSyncMs}
      onListed={onListed}
    />
  );

  /** The document panel: the open entry with what the window wires to its editor, or the hint. */
  const documentPanel = (wired: KbEntryWiring): ReactNode =>
    entry ? (
    <KbEntryEditor
      {...wired}
      key={`${entry.session}:${entry.reload}`}
      content={entry.content}
      documentPath={entry.path}
      allTags={tags}
      types={KB_TYPE_OPTIONS}
      cursorLine={cursorLine}
      onChange={(text) => ws.onKbEntryChange(text)}
    />
  ) : (
    <p className="kb-placeholder">
      Select an entry on the left, or press <b>New</b> to create one.
    </p>
  );

  const overlays: ReactNode = (
    <>
      {versions && (
        <EntryVersionsDialog
          group={versions}
          readText={readKbEntry}
          writeText={async (path, text, expect) => {
            const copy = await saveKbEntryGuarded(path, text, expect, depsRef.current.sync.settings.device);
            if (copy) setStatus("This entry was also changed on another device. Both versions were kept.");
          }}
          removeFile={deleteFile}
          createFile={async (folder, name, text) => void (await createKbFile(folder, name, text))}
          onChanged={bumpRefresh}
          onClose={() => setVersions(null)}
        />
      )}
      {menu && (
        <div className="kb-entry-menu context-menu" role="menu" style={{ left: menu.x, top: menu.y, position: "fixed" }}>
          <button type="button" role="menuitem" onClick={() => (setMenu(null), void road.openPath(menu.path))}>
            Open
          </button>
          <button type="button" role="menuitem" onClick={() => (setMenu(null), void call("reveal_in_explorer", { path: menu.path }).catch(() => undefined))}>
            Reveal in Explorer
          </button>
          <button type="button" role="menuitem" className="danger" onClick={() => (setMenu(null), void ws.deleteKbEntry(menu.path))}>
            Delete
          </button>
        </div>
      )}
    </>
  );

  return { ws, kbSettings, setKbSettings, chooseKbFolder, refresh, panel, documentPanel, overlays, shortcutError, addFileToKb: (path: string) => ws.addFileToKb(path) };
}
