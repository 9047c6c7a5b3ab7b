// The vault sidebar's state and actions, as the root mounts them: the tree
// of the active vault, its open folders, the switcher, the tree's menus and
// every file action behind them, the rename from the tab strip, and links
// followed in a note. The root keeps the records (vaults, tabs); this hook
// reaches them through the small host interface below.

import { useCallback, useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { isDesktopRuntime } from "../platform/core";
import { type DiskStat } from "../documents/documents";
import { openExternal, statFile } from "../platform/files";
import { documentKind } from "../base/fileKinds";
import { baseName, extensionOf, folderOf, isInsideFolder, samePath, trimTrailingSlashes } from "../base/paths";
import { messageOf } from "../documents/saving";
import { useDocuments } from "../documents/documentRoad";
import { RenamingSet } from "../documents/renaming";
import { announceFilesChanged } from "../platform/events";
import { useSetStatus } from "../ui/status";
import { useWorkspace, useWorkspaceStore } from "../tabs/workspaceStore";
import { newPlanNoteText } from "../plan/newPlan";
import { call, type VaultNode } from "../platform/commands";
import { confirmAsk, promptText } from "../prompts/promptHost";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import { isDirty, type Vault } from "../tabs/tab";
import { DeleteConfirmDialog } from "./DeleteConfirmDialog";
import { createListingGate } from "./listing";
import { childPath, typedName } from "./names";
import { followNoteLink } from "./noteLinks";
import { requestDiagramEdit } from "../diagrams/diagramEvents";
import { newDiagramInFolder } from "../diagrams/newDiagram";
import { diagramEditorAvailable } from "../platform/diagramEditor";
import { pathAfterRename, tabsAfterRename } from "./renames";
import { TreeContextMenu, type TreeAction } from "./TreeContextMenu";
import {
  collapseAll,
  expandAll,
  expandTopLevel,
  hasFolders,
  keepUnchanged,
  loadTreeExpanded,
  saveTreeExpanded,
  type ExpandedMap,
} from "./treeState";
import { createFile, createFolder, deletePath, listVault, pickVaultFolder, renamePath, vaultFromFolder } from "./vaultFiles";
import { VaultSidebar } from "./VaultSidebar";
import { VaultTree, type TreeTarget } from "./VaultTree";
import { VaultTreeToolbar } from "./VaultTreeToolbar";
import "./vault.css";
import { writeText } from "../platform/clipboard";

export interface VaultView {
  /** The sidebar with its tree, and the tree's menu and dialogs. */
  sidebar: ReactNode;
  /** Menus and dialogs that float over the window. */
  overlays: ReactNode;
  /** The tab strip's "Rename…". */
  renameTab(id: string): void;
  openVault(path: string): void;
  /** Lists the active vault again (the root calls it when the window gains focus). */
  reloadTree(): Promise<void>;
}

interface TreeState {
  vaultId: string;
  root: VaultNode;
}

interface Menu extends TreeTarget {
  x: number;
  y: number;
}

interface PendingDelete {
  path: string;
  name: string;
  isFolder: boolean;
}

async function copyText(text: string): Promise<void> {
  await writeText(text);
}

/** What the tree's "New KB entry from this file" needs of the knowledge base. */
export interface VaultKb {
  /** The knowledge-base folder, or null while none is set. */
  folder: string | null;
  /** Makes an entry of the file as it is on disk (a file that cannot be read says so and makes none). */
  addFile(path: string): Promise<void>;
}

/** Files a knowledge-base entry can be made of: notes and plain text, while a knowledge base is set. */
export function canMakeKbEntry(path: string, kbFolder: string | null): boolean {
  return !!kbFolder && (extensionOf(path) === "txt" || documentKind(path) === "markdown");
}

export function useVault(kb?: VaultKb): VaultView {
  const store = useWorkspaceStore();
  const road = useDocuments();
  const setStatus = useSetStatus();
  const vaults = useWorkspace((s) => s.vaults);
  const activeVaultId = useWorkspace((s) => s.activeVaultId);
  const activePath = useWorkspace((s) => s.tabs.find((t) => t.id === s.activeTabId)?.path ?? null);
  const sidebarWidth = useWorkspace((s) => s.sidebar.width);
  const [tree, setTree] = useState<TreeState | null>(null);
  const [expanded, setExpandedState] = useState<ExpandedMap>(loadTreeExpanded);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PendingDelete | null>(null);
  const [gate] = useState(createListingGate);
  // New diagrams are offered only when this build carries the editor.
  const [diagramEditor, setDiagramEditor] = useState(false);
  useEffect(() => {
    let live = true;
    void diagramEditorAvailable().then((available) => live && setDiagramEditor(available));
    return () => {
      live = false;
    };
  }, []);

  const activeVault = (): Vault | null => {
    const { vaults: list, activeVaultId: id } = store.getState();
    return list.find((v) => v.id === id) ?? null;
  };

  const setExpanded = (next: ExpandedMap) => {
    setExpandedState(next);
    saveTreeExpanded(next);
  };

  const reloadTree = useCallback(async () => {
    const vault = activeVault();
    const ticket = gate.begin(vault?.id ?? null);
    if (!vault) {
      setTree(null);
      return;
    }
    try {
      const root = await listVault(vault.path);
      // A later request, or another vault made active meanwhile: this answer is stale.
      if (!ticket.current(store.getState().activeVaultId)) return;
      setTree((before) => ({ vaultId: vault.id, root: keepUnchanged(before?.vaultId === vault.id ? before.root : null, root) }));
    } catch (e) {
      if (!ticket.current(store.getState().activeVaultId)) return;
      setTree(null);
      setStatus(messageOf(e, "Could not load vault"));
    }
  }, [gate, store, setStatus]);

  // A vault change shows "Loading…" until its own listing arrives.
  useEffect(() => {
    setTree(null);
    setMenu(null);
    void reloadTree();
  }, [activeVaultId, reloadTree]);

  // Files the program changed (a save, a rename, a sync run): the tree follows when one lies in the vault.
  useEffect(() => {
    const onChanged = (e: CustomEvent<{ paths: string[] }>) => {
      const vault = activeVault();
      if (vault && e.detail.paths.some((p) => isInsideFolder(p, vault.path) || isInsideFolder(vault.path, p))) void reloadTree();
    };
    window.addEventListener("velmor-files-changed", onChanged);
    return () => window.removeEventListener("velmor-files-changed", onChanged);
  }, [reloadTree]);

  // A link followed in a note.
  useEffect(() => {
    const onLink = (e: CustomEvent<{ url: string; documentPath: string | null; editDiagram?: true }>) =>
      void followNoteLink(
        e.detail.url,
        e.detail.documentPath,
        { setStatus, statFile, openInTab: (p) => road.showPath(p), openExternal, requestDiagramEdit },
        e.detail.editDiagram === true,
      );
    window.addEventListener("velmor-open-link", onLink);
    return () => window.removeEventListener("velmor-open-link", onLink);
  }, [road, setStatus]);

  // ---------------------------------------------------------------------------
  // Vaults.

  const openVault = (path: string) => {
    const existing = store.getState().vaults.find((v) => samePath(v.path, path)) ?? null;
    const vault = vaultFromFolder(path, existing);
    store.update((s) => ({ vaults: existing ? s.vaults.map((v) => (v.id === existing.id ? vault : v)) : [vault, ...s.vaults], activeVaultId: vault.id }));
    store.setSidebar({ open: true });
    setStatus(`Opened vault ${path}`);
  };

  const openFolder = async () => {
    try {
      const path = await pickVaultFolder();
      if (path) openVault(path);
    } catch (e) {
      setStatus(messageOf(e, "Could not open vault"));
    }
  };

  const closeVault = (id: string) => {
    const vault = store.getState().vaults.find((v) => v.id === id);
    if (!vault) return;
    store.update((s) => ({ vaults: s.vaults.filter((v) => v.id !== id), ...(s.activeVaultId === id ? { activeVaultId: null } : {}) }));
    setStatus(`Removed ${vault.name} from sidebar (files kept on disk)`);
  };

  // ---------------------------------------------------------------------------
  // Creating.

  /** Asks for a name and creates the file in `folder`; the tree reloads and the file opens. */
  const newFile = async (folder: string, prompt: { title: string; value: string }, ext: string, content: () => string, fallback: string) => {
    const named = typedName(await promptText({ ...prompt, confirmLabel: "Create" }), ext);
    if (named.kind === "none") return;
    if (named.kind === "refused") return setStatus(named.message);
    const path = childPath(folder, named.name);
    try {
      await createFile(path, content());
    } catch (e) {
      return setStatus(messageOf(e, fallback));
    }
    announceFilesChanged([path]);
    await road.openPath(path);
  };

  const diagramDeps = {
    createFile,
    openPath: (path: string) => road.openPath(path),
    filesChanged: announceFilesChanged,
    setStatus,
    promptText,
  };

  const newFolder = async (folder: string) => {
    const named = typedName(await promptText({ title: "New folder name", value: "New Folder", confirmLabel: "Create" }));
    if (named.kind === "none") return;
    if (named.kind === "refused") return setStatus(named.message);
    try {
      await createFolder(childPath(folder, named.name));
    } catch (e) {
      return setStatus(messageOf(e, "Could not create folder"));
    }
    announceFilesChanged([folder]);
  };

  // ---------------------------------------------------------------------------
  // Renaming and deleting.

  const renameEntry = async (path: string, isFolder: boolean) => {
    const old = baseName(path);
    const named = typedName(await promptText({ title: "New name", value: old, confirmLabel: "Rename" }));
    if (named.kind === "none") return;
    if (named.kind === "refused") return setStatus(named.message);
    if (named.name === old) return;
    const to = childPath(folderOf(path), named.name);
    const { renaming } = road;
    const entry = RenamingSet.entryFor(path, isFolder);
    renaming.add(path);
    renaming.add(entry);
    try {
      await renamePath(path, to);
      // Each moved tab takes its file's time and size at the new place, so
      // the next check compares against what is there now.
      const stats = new Map<string, DiskStat | null>();
      for (const tab of store.tabs) {
        const moved = tab.path ? pathAfterRename(tab.path, path, to, isFolder) : null;
        if (moved !== null && !stats.has(moved)) stats.set(moved, await statFile(moved).catch(() => null));
      }
      store.setTabs((list) => tabsAfterRename(list, path, to, isFolder, (p) => stats.get(p), store.getState().vaults));
      announceFilesChanged([path, to]);
      setStatus(`Renamed ${old} → ${named.name}`);
    } catch (e) {
      setStatus(messageOf(e, "Could not rename"));
    } finally {
      renaming.delete(path);
      renaming.delete(entry);
    }
  };

  const doDelete = async (path: string) => {
    try {
      await deletePath(path);
    } catch (e) {
      return setStatus(messageOf(e, "Could not delete"));
    }
    const ids = store.tabs.filter((t) => samePath(t.path, path)).map((t) => t.id);
    if (ids.length) road.closeNow(ids);
    announceFilesChanged([path]);
    setStatus("Deleted");
    // Notes open from inside a deleted folder are gone now: the check tells
    // their tabs at once, as files no longer on disk.
    if (store.tabs.some((t) => t.path && !samePath(t.path, path) && isInsideFolder(t.path, path))) void road.checkFiles();
  };

  const deleteEntry = async (path: string, isFolder: boolean) => {
    const name = baseName(path);
    // Unsaved text is never thrown away unasked, whatever "Don't ask again" said.
    if (store.tabs.some((t) => samePath(t.path, path) && isDirty(t))) {
      const discard = await confirmAsk({ title: `${name} has unsaved changes`, detail: "Delete it and discard them?", confirmLabel: "Delete and discard", danger: true });
      if (discard) await doDelete(path);
      return;
    }
    if (readSetting("skipDeleteConfirm")) return doDelete(path);
    setPendingDelete({ path, name, isFolder });
  };

  // ---------------------------------------------------------------------------
  // The menus.

  const vaultPath = (path: string): string => {
    const vault = activeVault();
    if (!vault) return path;
    const root = trimTrailingSlashes(vault.path);
    const rel = path.startsWith(root) ? path.slice(root.length) : path;
    return `${vault.name}/${rel.replace(/^\/+/, "")}`;
  };

  const onTreeAction = async (action: TreeAction, target: TreeTarget) => {
    setMenu(null);
    const { path, kind, parentFolder } = target;
    try {
      switch (action) {
        case "open":
          return await road.openPath(path);
        case "openDefault":
          await call("open_external", { url: path });
          return setStatus("Opened in default app");
        case "newFile":
          return await newFile(parentFolder, { title: "New file name", value: "Untitled.md" }, "md", () => "", "Could not create file");
        case "newFolder":
          return await newFolder(parentFolder);
        case "rename":
          return await renameEntry(path, kind === "folder");
        case "delete":
          return await deleteEntry(path, kind === "folder");
        case "copyPath":
          await copyText(path);
          return setStatus("Copied path to clipboard");
        case "copyVaultPath":
          await copyText(vaultPath(path));
          return setStatus("Copied vault path to clipboard");
        case "reveal":
          return await call("reveal_in_explorer", { path });
        case "newKb":
          return await kb?.addFile(path);
        case "newDiagram":
          return await newDiagramInFolder(parentFolder, diagramDeps, false);
      }
    } catch (e) {
      setStatus(messageOf(e, "Tree action failed"));
    }
  };

  const vault = vaults.find((v) => v.id === activeVaultId) ?? null;
  const root = tree && vault && tree.vaultId === vault.id ? tree.root : null;
  const rootFolder = root?.kind === "folder" ? root : null;

  const onToggleExpand = useCallback((path: string, open: boolean) => {
    setExpandedState((map) => {
      const next = { ...map, [path]: open };
      saveTreeExpanded(next);
      return next;
    });
  }, []);
  const onOpenFile = useCallback((path: string) => void road.openPath(path), [road]);
  const onContextMenu = useCallback((e: MouseEvent, target: TreeTarget) => setMenu({ ...target, x: e.clientX, y: e.clientY }), []);

  const sidebar = (
    <VaultSidebar
      vault={vault}
      vaults={vaults}
      activeVaultId={activeVaultId}
      width={sidebarWidth}
      onWidthChange={(w) => store.setSidebar({ width: w })}
      onOpenFolder={() => void openFolder()}
      onSwitchVault={(id) => {
        store.update({ activeVaultId: id });
        store.setSidebar({ open: true });
      }}
      onCloseVault={closeVault}
    >
      <VaultTreeToolbar
        hasFolders={hasFolders(rootFolder)}
        onNewFolder={() => vault && void newFolder(vault.path)}
        onNewFile={(ext) =>
          vault && void newFile(vault.path, { title: "New file name", value: `Untitled.${ext}` }, ext, () => "", "Could not create file")
        }
        onNewPlan={() =>
          vault && void newFile(vault.path, { title: "New project plan file name", value: "project-plan.md" }, "md", () => newPlanNoteText(), "Could not create plan")
        }
        onNewDiagram={diagramEditor ? () => vault && void newDiagramInFolder(vault.path, diagramDeps, true) : undefined}
        onExpandAll={() => rootFolder && setExpanded(expandAll(rootFolder, expanded))}
        onExpandLevel1={() => rootFolder && setExpanded(expandTopLevel(rootFolder, expanded))}
        onCollapseAll={() => rootFolder && setExpanded(collapseAll(rootFolder, expanded))}
      />
      {root ? (
        <VaultTree root={root} activePath={activePath} expanded={expanded} onToggleExpand={onToggleExpand} onOpenFile={onOpenFile} onContextMenu={onContextMenu} />
      ) : (
        <p className="vault-tree-note">Loading…</p>
      )}
    </VaultSidebar>
  );

  const overlays = (
    <>
      {menu && (
        <TreeContextMenu
          x={menu.x}
          y={menu.y}
          kind={menu.kind}
          canCreateKb={menu.kind === "file" && canMakeKbEntry(menu.path, kb?.folder ?? null)}
          canNewDiagram={diagramEditor}
          onAction={(action) => void onTreeAction(action, menu)}
          onClose={() => setMenu(null)}
        />
      )}
      {pendingDelete && (
        <DeleteConfirmDialog
          name={pendingDelete.name}
          isFolder={pendingDelete.isFolder}
          onCancel={() => setPendingDelete(null)}
          onConfirm={(dontAsk) => {
            setPendingDelete(null);
            if (dontAsk) writeSetting("skipDeleteConfirm", true);
            void doDelete(pendingDelete.path);
          }}
        />
      )}
    </>
  );

  return {
    sidebar,
    overlays,
    renameTab: (id) => {
      const tab = store.tab(id);
      if (tab?.path && isDesktopRuntime()) void renameEntry(tab.path, false);
    },
    openVault,
    reloadTree,
  };
}
