import { useCallback, useEffect, useRef, useState } from "react";
import { appPlatform } from "../platform/platformInfo";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import { NoteEditor, type EditorMode, type NoteEditorHandle } from "../editor/NoteEditor";
import { languageForFile } from "../editor/languageFiles";
import { documentKind, isDiagramFile, isEmailFile, isHtmlFile, isViewerFile } from "../base/fileKinds";
import { fireWindowEvent } from "../platform/events";
import { useLiveState } from "../ui/liveState";
import { useStatusLine, windowTitle } from "./statusLine";
import { isDesktopRuntime } from "../platform/core";
import { call } from "../platform/commands";
import { FindReplacePanel } from "../find/FindReplacePanel";
import { seedFromSelection } from "../find/findSeed";
import { PromptHost } from "../prompts/PromptHost";
import { confirmAsk } from "../prompts/promptHost";
import { autoUpdateCheck } from "../update/updateCheck";
import { TabBar } from "../tabs/TabBar";
import { UnsavedChangesDialog } from "../tabs/UnsavedChangesDialog";
import { isDirty, type Tab, type Vault } from "../tabs/tab";
import { activeTabOf, closeTabs, dirtyAmong, neighbourTab, newBuffer, othersOf, pushRecent, reorderTabs, toTheRightOf, togglePin, updateTab } from "../tabs/tabList";
import { loadSession, saveSession, sessionStart, type SessionDocument } from "../tabs/session";
import { EMAIL_READ_ONLY, createFileChecker, openDocument, openDocumentByPath, openInitialDocument, saveDocumentAs, filterSupportedPaths, takePendingOpenFiles, type DocumentRecord } from "../documents/documents";
import { openExternal } from "../platform/files";
import { queueNotice, showDocument, tabAfterSave, tabReloaded, type ChangeNotice, type DocumentsState } from "../documents/fileState";
import { messageOf, saveTabToFile } from "../documents/saving";
import { checkExternalChanges, nextUnreachable } from "../documents/externalChanges";
import { FileChangedDialog } from "../documents/FileChangedDialog";
import { UnreachableBar } from "../documents/UnreachableBar";
import { useAutoBackup } from "../backup/useAutoBackup";
import { RenamingSet } from "../vault/renames";
import { useVault } from "../vault/useVault";
import { RecentFilesDialog } from "../vault/RecentFilesDialog";
import { pathIsDir } from "../vault/vaultFiles";
import { readPictureFile } from "../pictures/pictureFiles";
import { saveImageBytes } from "../pictures/saveImage";
import { movePicturesOnSave } from "../documents/savePictures";
import { ActionRegistryContext, createActionRegistry } from "./appActions";
import { insideEditor, insideTableCell, mapKey, type KeyAction } from "./keymap";
import { dropOnWindow, insertDroppedPictures } from "./drops";
import type { DragDropEvent } from "../platform/webview";
import { StatusBar, statusPath, useWordCount } from "./StatusBar";
import { useWorkspace } from "./useWorkspace";
import { useSettings } from "../settings/useSettings";
import { defaultSettingsPages, withPage } from "../settings/settingsPages";
import { HotkeyRecorder } from "../settings/HotkeyRecorder";
import { useSyncRunner } from "../sync/useSyncRunner";
import { useKbWorkspace } from "../kb/useKbWorkspace";
import { loadKbSettings, saveKbSettings, type KbSettings } from "../kb/kbSettings";
import type { KbWorkspace } from "../kb/kbWorkspace";
import { deletePath } from "../vault/vaultFiles";
import { showsPlanView, usePlanTabs } from "../plan/usePlanTabs";
import { newPlanNoteText } from "../plan/newPlan";
import { EmailView } from "../email/lazy";
import { KbSettingsPage } from "../kb/lazy";
import { KbSyncCard, SyncPage } from "../sync/lazy";
import { useCapture } from "../capture/useCapture";
import { usePictures } from "../pictures/usePictures";
import { useHtmlPreview } from "../htmlPreview/useHtmlPreview";
import { useQr } from "../qr/useQr";
import { useDocumentChrome } from "../ribbon/useDocumentChrome";
import { initEditorZoom } from "../editor/addons/editorZoom";
import { firstScreen } from "./firstScreen";
import "./app.css";
import { writeText } from "../platform/clipboard";

const SESSION_SAVE_DELAY_MS = 1500;
const FIRST_CHECK_DELAY_MS = 800;
const UNREACHABLE_RECHECK_MS = 20_000;

const MODE_READY: Record<EditorMode, string> = { live: "Live editor ready", source: "Source editor ready", reading: "Reading view" };

/** How a save of one tab ended, for the callers that go on afterwards (closing tabs). */
type SaveEnd = "saved" | "stopped" | "cancelled";

/**
 * The desktop root: the one owner of the shared state (tabs, vaults, the
 * status line, file health, dialogs), its start-up sequence, and the
 * listeners that reach the handlers through refs, so a listener installed
 * once always acts on the newest state.
 */
export function AppRoot({ existingUser = false, session }: { existingUser?: boolean; session?: SessionDocument | null } = {}) {
  // Without a session read beforehand the root reads it itself, after its first render.
  const [first] = useState(() => firstScreen(session));
  const [tabs, setTabs, tabsRef] = useLiveState<Tab[]>(first.tabs);
  const [activeTabId, setActiveTabIdRaw, activeRef] = useLiveState<string | null>(first.activeTabId);
  const [vaults, setVaults, vaultsRef] = useLiveState<Vault[]>(first.vaults);
  const [activeVaultId, setActiveVaultId, activeVaultRef] = useLiveState<string | null>(first.activeVaultId);
  const [recentFiles, setRecentFiles, recentRef] = useLiveState<string[]>(first.recentFiles);
  const [untitledCounter, setUntitledCounter, counterRef] = useLiveState(first.untitledCounter);
  const [changeNotices, setChangeNotices, noticesRef] = useLiveState<ChangeNotice[]>([]);
  const [unreachable, setUnreachable] = useLiveState<ReadonlySet<string>>(new Set());
  const [cursorRequest, setCursorRequest] = useState<{ tabId: string; line: number } | null>({ tabId: first.activeTabId, line: 1 });
  const [mode, setModeRaw, modeRef] = useLiveState<EditorMode>("live");
  // Empty at first on purpose: the editor reports its outline as it mounts, which must come after the
  // outline's reset for the active tab on the first effects, so it mounts on the render after them.
  const [mountedTabs, setMountedTabs] = useState<string[]>([]);
  const [rootReady, setRootReady] = useState(false);
  const [status, setStatus] = useStatusLine();
  const [find, setFind] = useState({ open: false, signal: 0, seed: "" });
  const [closing, setClosing] = useState<{ ids: string[]; keep: string | null } | null>(null);
  const [platform, setPlatform] = useState("…");
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [editorsVersion, setEditorsVersion] = useState(0);
  const [sidebarOpen, setSidebarOpen] = useState(() => readSetting("sidebarOpen"));
  const [sidebarWidth, setSidebarWidth] = useState(() => readSetting("sidebarWidth"));
  const [wordWrap, setWordWrap] = useState(() => readSetting("wordWrap"));
  useState(initEditorZoom);
  const [recentOpen, setRecentOpen] = useState(false);
  const workspace = useWorkspace();
  const [registry] = useState(createActionRegistry);

  const [checker] = useState(() => createFileChecker());
  const editors = useRef(new Map<string, NoteEditorHandle>());
  const editorRefs = useRef(new Map<string, (h: NoteEditorHandle | null) => void>());
  const cursorLines = useRef(new Map<string, number>());
  const savingTabs = useRef(new Set<string>());
  const renaming = useRef(new RenamingSet());
  const checkRunning = useRef(false);
  const sessionLoaded = useRef(false);
  // The document as last written (or as loaded): its parts are the state's own values, so "unchanged" is a few comparisons.
  const sessionStored = useRef<SessionDocument | null>(null);
  const sessionSaveBlocked = useRef(false);
  const initialOpenDone = useRef(false);
  const mounted = useRef(false);

  const active = activeTabOf(tabs, activeTabId);
  const plan = usePlanTabs(tabsRef, setTabs, { onSave: () => void handleSave(), onSaveAs: () => void handleSaveAs(), canExport: false });
  const planRef = useRef(plan);
  planRef.current = plan;
  // The plan view's history answers the undo keys while a plan shows.
  useEffect(() => {
    const offs = [
      registry.provide("planShown", () => {
        const tab = activeTabOf(tabsRef.current, activeRef.current);
        return !!tab && showsPlanView(tab);
      }),
      registry.register("planUndo", () => void (activeRef.current && planRef.current.planUndo(activeRef.current))),
      registry.register("planRedo", () => void (activeRef.current && planRef.current.planRedo(activeRef.current))),
    ];
    return () => offs.forEach((off) => off());
  }, [registry]);
  const pictures = usePictures({
    setStatus: (text) => setStatus(text),
    activeTab: () => activeTabOf(tabsRef.current, activeRef.current),
    activeEditor: () => {
      const tab = activeTabOf(tabsRef.current, activeRef.current);
      return (tab && editors.current.get(tab.id)) ?? null;
    },
  });

  // ---------------------------------------------------------------------------
  // Small operations over the state.

  const setActiveTabId = useCallback(
    (id: string | null) => {
      setActiveTabIdRaw(id);
      if (id) setCursorRequest({ tabId: id, line: cursorLines.current.get(id) ?? 1 });
    },
    [setActiveTabIdRaw],
  );

  const documentsState = (): DocumentsState => ({
    tabs: tabsRef.current,
    activeTabId: activeRef.current,
    recentFiles: recentRef.current,
    vaults: vaultsRef.current,
    changeNotices: noticesRef.current,
  });

  const applyDocuments = (next: DocumentsState) => {
    setTabs(next.tabs);
    setActiveTabIdRaw(next.activeTabId);
    setRecentFiles(next.recentFiles);
    setChangeNotices(next.changeNotices);
  };

  const sessionDocument = (): SessionDocument => ({
    version: 2,
    tabs: tabsRef.current,
    activeTabId: activeRef.current,
    vaults: vaultsRef.current,
    activeVaultId: activeVaultRef.current,
    recentFiles: recentRef.current,
    untitledCounter: counterRef.current,
  });

  const sameAsStored = (doc: SessionDocument) => {
    const stored = sessionStored.current;
    return (
      !!stored &&
      stored.tabs === doc.tabs &&
      stored.activeTabId === doc.activeTabId &&
      stored.vaults === doc.vaults &&
      stored.activeVaultId === doc.activeVaultId &&
      stored.recentFiles === doc.recentFiles &&
      stored.untitledCounter === doc.untitledCounter
    );
  };

  const writeSession = () => {
    const doc = sessionDocument();
    if (sameAsStored(doc)) return;
    sessionStored.current = doc;
    void saveSession(doc);
  };

  /** Hands over typing an editor has not reported yet (large notes report it late). */
  const flushEditors = () => {
    for (const handle of editors.current.values()) handle.getCursorLine();
  };

  /**
   * Before a tab takes the result of a save, its editor hands over what was
   * typed meanwhile and not reported yet; otherwise the tab would think its
   * text is the one written, and the editor would be given that older text.
   */
  const flushEditor = (id: string) => void editors.current.get(id)?.getCursorLine();

  const newestTab = (id: string) => tabsRef.current.find((t) => t.id === id) ?? null;

  const markUnreachable = (id: string, on: boolean) =>
    setUnreachable((set) => {
      if (set.has(id) === on) return set;
      const next = new Set(set);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const editorRef = (id: string) => {
    let ref = editorRefs.current.get(id);
    if (!ref) {
      ref = (handle) => {
        if (handle) editors.current.set(id, handle);
        else editors.current.delete(id);
        setEditorsVersion((v) => v + 1);
      };
      editorRefs.current.set(id, ref);
    }
    return ref;
  };

  // ---------------------------------------------------------------------------
  // Opening.

  const show = (record: DocumentRecord) => {
    const shown = showDocument(documentsState(), record);
    applyDocuments(shown.state);
    // A new tab's editor starts on line 1; a tab shown again is taken back there.
    if (shown.reused) setCursorRequest({ tabId: shown.tab.id, line: 1 });
    setModeRaw("live");
    setStatus(shown.reused ? (shown.status ?? `Opened ${record.name}`) : `Opened ${record.name}`);
    return shown;
  };

  const openPath = async (path: string) => {
    try {
      show(await openDocumentByPath(path, checker));
    } catch (e) {
      setStatus(messageOf(e, "Could not open file"));
    }
  };

  const handleOpen = async () => {
    try {
      const record = await openDocument(checker);
      if (record) show(record);
    } catch (e) {
      setStatus(messageOf(e, "Could not open file"));
    }
  };

  // ---------------------------------------------------------------------------
  // Saving.

  const activeVaultFolder = () => vaultsRef.current.find((v) => v.id === activeVaultRef.current)?.path ?? null;

  /** Save As of the tab: asks where, writes, and the tab takes the new file. */
  const saveTabAs = async (id: string, oldPath: string | null): Promise<SaveEnd> => {
    const tab = newestTab(id);
    if (!tab) return "stopped";
    const sent = tab.content;
    savingTabs.current.add(id);
    try {
      const target = await saveDocumentAs({ name: tab.name, path: tab.path, content: sent }, activeVaultFolder(), checker);
      if (!target) return "cancelled";
      const { record, note } = await movePicturesOnSave(oldPath, target, pictures.pendingWebFor(id, oldPath === null));
      flushEditor(id);
      setTabs((list) => updateTab(list, id, (t) => tabAfterSave(t, sent, record, vaultsRef.current)));
      markUnreachable(id, false);
      setStatus(`Saved ${record.name}${note}`);
      return "saved";
    } catch (e) {
      setStatus(messageOf(e, "Could not save file"));
      return "stopped";
    } finally {
      savingTabs.current.delete(id);
    }
  };

  /**
   * The one guarded save of a tab: Ctrl+S and the unsaved-changes question
   * both come here. It writes nothing over a file changed by another program
   * (the notice is raised instead) and nothing to a file it cannot reach.
   */
  const saveTab = async (id: string): Promise<SaveEnd> => {
    const tab = newestTab(id);
    if (!tab) return "stopped";
    if (!tab.path) {
      const end = await saveTabAs(id, null);
      return end;
    }
    savingTabs.current.add(id);
    let result;
    try {
      result = await saveTabToFile({ ...tab, path: tab.path }, checker);
    } finally {
      savingTabs.current.delete(id);
    }
    switch (result.kind) {
      case "unreachable":
        markUnreachable(id, true);
        setStatus(`Can't reach ${tab.name}. Your text is kept: use Save a copy to save it elsewhere`);
        return "stopped";
      case "changed-on-disk":
        setChangeNotices((list) => queueNotice(list, { tabId: id, kind: "modified", mtime: result.stat.mtime, size: result.stat.size }));
        return "stopped";
      case "failed":
        setStatus(result.message);
        return "stopped";
      case "saved": {
        const { record, sent } = result;
        flushEditor(id);
        setTabs((list) => updateTab(list, id, (t) => tabAfterSave(t, sent, record, vaultsRef.current)));
        markUnreachable(id, false);
        setStatus(`Saved ${record.name}`);
        return "saved";
      }
    }
  };

  /** The active tab, unless it is a file the program only shows. */
  const savableActive = (): Tab | null => {
    const tab = activeTabOf(tabsRef.current, activeRef.current);
    if (!tab) return null;
    if (isEmailFile(tab.path)) {
      setStatus(EMAIL_READ_ONLY);
      return null;
    }
    return tab;
  };

  const handleSave = async () => {
    flushEditors();
    const tab = savableActive();
    if (!tab) return;
    if (isDiagramFile(tab.path)) {
      fireWindowEvent("velmor-diagram-save", { path: tab.path! });
      return;
    }
    await saveTab(tab.id);
  };

  const handleSaveAs = async () => {
    flushEditors();
    const tab = savableActive();
    if (!tab) return;
    if (isDiagramFile(tab.path)) {
      setStatus("Save As does not work on diagrams yet. Copy the file instead");
      return;
    }
    await saveTabAs(tab.id, tab.path);
  };

  // ---------------------------------------------------------------------------
  // New buffers and closing.

  const handleNew = (kind = "md", text = "", baseName?: string) => {
    const { tab, untitledCounter: next } = newBuffer(counterRef.current, kind, text, baseName);
    setTabs((list) => [...list, tab]);
    setActiveTabId(tab.id);
    setModeRaw("live");
    setUntitledCounter(next);
    setStatus(`Created ${tab.name}`);
  };

  const closeSet = (ids: readonly string[], keepActive: string | null = null) => {
    const after = closeTabs(tabsRef.current, activeRef.current, ids, keepActive);
    const closed = new Set(ids);
    setTabs(after.tabs);
    setActiveTabIdRaw(after.activeTabId);
    if (after.activeChanged) setCursorRequest({ tabId: after.activeTabId, line: after.activeTabId === keepActive ? (cursorLines.current.get(keepActive) ?? 1) : 1 });
    for (const id of ids) {
      cursorLines.current.delete(id);
      editorRefs.current.delete(id);
    }
    setChangeNotices((list) => (list.some((n) => closed.has(n.tabId)) ? list.filter((n) => !closed.has(n.tabId)) : list));
    setUnreachable((set) => ([...set].some((id) => closed.has(id)) ? new Set([...set].filter((id) => !closed.has(id))) : set));
  };

  /** Closes a set of tabs, asking first when any of them holds unsaved text. */
  const requestClose = (ids: string[], keepActive: string | null = null) => {
    if (!ids.length) return;
    if (dirtyAmong(tabsRef.current, ids).length) setClosing({ ids, keep: keepActive });
    else closeSet(ids, keepActive);
  };

  const handleCloseTab = (id: string) => requestClose([id]);

  const saveAndClose = async () => {
    if (!closing) return;
    const { ids, keep } = closing;
    setClosing(null);
    const dirty = dirtyAmong(tabsRef.current, ids);
    for (const tab of dirty) {
      const end = await saveTab(tab.id);
      if (end === "cancelled") setStatus("Close cancelled");
      if (end !== "saved") return;
    }
    closeSet(ids, keep);
    setStatus(`Saved and closed ${dirty.length === 1 ? dirty[0].name : `${dirty.length} files`}`);
  };

  // ---------------------------------------------------------------------------
  // Tab actions.

  const reloadTab = async (id: string) => {
    const tab = newestTab(id);
    if (!tab?.path) return;
    if (isDirty(tab)) {
      const discard = await confirmAsk({
        title: `${tab.name} has unsaved changes`,
        detail: "Reload from disk and discard them?",
        confirmLabel: "Discard and reload",
        danger: true,
      });
      if (!discard) return;
    }
    try {
      const record = await openDocumentByPath(tab.path, checker);
      const stat = record.diskMtime === null ? null : { mtime: record.diskMtime, size: record.diskSize ?? 0 };
      setTabs((list) => updateTab(list, id, (t) => tabReloaded(t, record.content, stat)));
      setStatus(`Reloaded ${tab.name}`);
    } catch (e) {
      setStatus(messageOf(e, "Could not reload file"));
    }
  };

  const copyPath = async (id: string) => {
    const tab = newestTab(id);
    if (!tab?.path) return;
    try {
      await writeText(tab.path);
      setStatus(`Copied path: ${tab.name}`);
    } catch {
      setStatus("Could not copy path to clipboard");
    }
  };

  const reveal = async (id: string) => {
    const tab = newestTab(id);
    if (!tab?.path) return;
    try {
      await call("reveal_in_explorer", { path: tab.path });
    } catch (e) {
      setStatus(messageOf(e, "Could not reveal in Explorer"));
    }
  };

  // ---------------------------------------------------------------------------
  // File health: the external-change check, notices and unreachable files.

  const runExternalCheck = async () => {
    if (checkRunning.current) return;
    checkRunning.current = true;
    try {
      const result = await checkExternalChanges({
        tabs: () => tabsRef.current,
        noticed: () => new Set(noticesRef.current.map((n) => n.tabId)),
        renaming: () => renaming.current,
        saving: () => savingTabs.current,
        checker,
      });
      if (result.adopted.length) {
        setTabs((list) =>
          list.map((t) => {
            const a = result.adopted.find((x) => x.tabId === t.id);
            // Only what the check saw: a tab saved or reloaded since keeps its own facts.
            if (!a || t.diskMtime !== a.seen.mtime || t.diskSize !== a.seen.size) return t;
            return { ...t, diskMtime: a.stat.mtime, diskSize: a.stat.size };
          }),
        );
      }
      if (result.notices.length) setChangeNotices((list) => result.notices.reduce(queueNotice, list));
      const open = new Set(tabsRef.current.map((t) => t.id));
      setUnreachable((before) => nextUnreachable(before, open, result));
    } finally {
      checkRunning.current = false;
    }
  };

  const shownNotice = changeNotices.find((n) => tabs.some((t) => t.id === n.tabId)) ?? null;
  const noticeTab = shownNotice ? (tabs.find((t) => t.id === shownNotice.tabId) ?? null) : null;

  const answerNotice = (notice: ChangeNotice, then: (tab: Tab) => void) => {
    setChangeNotices((list) => list.filter((n) => n.tabId !== notice.tabId));
    const tab = newestTab(notice.tabId);
    if (tab) then(tab);
  };

  const reloadFromNotice = (notice: ChangeNotice) =>
    answerNotice(notice, (tab) => {
      if (!tab.path) return;
      void openDocumentByPath(tab.path, checker).then(
        (record) => {
          const stat = record.diskMtime === null ? null : { mtime: record.diskMtime, size: record.diskSize ?? 0 };
          setTabs((list) => updateTab(list, tab.id, (t) => tabReloaded(t, record.content, stat)));
          setStatus(`Reloaded ${tab.name}`);
        },
        (e) => setStatus(messageOf(e, "Could not reload file")),
      );
    });

  const retryUnreachable = async (tab: Tab) => {
    if (!tab.path) return;
    setStatus(`Checking ${tab.name}…`);
    const check = await checker.checkFile(tab.path);
    if (check.state === "unreachable") {
      setStatus(`Still can't reach ${tab.name}`);
      return;
    }
    markUnreachable(tab.id, false);
    await runExternalCheck();
    setStatus(`${tab.name} can be reached again`);
  };

  // ---------------------------------------------------------------------------
  // The vault sidebar.

  const vault = useVault({
    vaults,
    setVaults,
    vaultsRef,
    activeVaultId,
    setActiveVaultId,
    activeVaultRef,
    tabsRef,
    setTabs,
    activePath: active?.path ?? null,
    setStatus,
    openPath,
    showPath: async (path) => void show(await openDocumentByPath(path, checker)),
    closeTabsNow: (ids) => closeSet(ids),
    renaming: renaming.current,
    setSidebarOpen: (open) => {
      setSidebarOpen(open);
      writeSetting("sidebarOpen", open);
    },
    sidebarWidth,
    setSidebarWidth: (width) => {
      setSidebarWidth(width);
      writeSetting("sidebarWidth", width);
    },
  });

  // The knowledge base and its folder sync. The runner reads the open entry
  // through the workspace object, which stays the same for the root's life.
  const [kbSettings, setKbSettingsRaw] = useState<KbSettings>(loadKbSettings);
  const setKbSettings = (next: KbSettings) => {
    saveKbSettings(next);
    setKbSettingsRaw(next);
  };
  const [sidebarMode, setSidebarMode] = useState<"vault" | "kb">("vault");
  const kbWsRef = useRef<KbWorkspace | null>(null);
  const syncArea = useSyncRunner({
    ready: rootReady,
    // The window's one focus listener starts it (below).
    listenFocus: false,
    kbFolder: kbSettings.root,
    kbEntryPath: kbWsRef.current?.entry?.path ?? null,
    kbEntryDirty: kbWsRef.current?.dirty ?? false,
    flushKbEntry: () => void kbWsRef.current?.flushKbEntry(),
    reloadVaultTree: () => void vault.reloadTree(),
    showStatusLine: (text) => setStatus(text),
  });
  const showKbPanel = () => {
    setSidebarMode("kb");
    setSidebarOpen(true);
    writeSetting("sidebarOpen", true);
  };
  const kb = useKbWorkspace({
    kbSettings,
    setKbSettings,
    setStatus: (text) => setStatus(text),
    showKbPanel,
    addRecent: (path) => setRecentFiles((list) => pushRecent(list, path)),
    openPath: (path) => void openPath(path),
    deleteFile: deletePath,
    sync: syncArea.runner,
    width: sidebarWidth,
    onWidthChange: (width) => {
      setSidebarWidth(width);
      writeSetting("sidebarWidth", width);
    },
  });
  kbWsRef.current = kb.ws;
  // A pending entry save lands when the user goes elsewhere: another tab, another program.
  useEffect(() => void kb.ws.flushKbEntry(), [activeTabId, kb.ws]);
  useEffect(() => {
    const onBlur = () => void kb.ws.flushKbEntry();
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [kb.ws]);
  const kbShown = sidebarOpen && sidebarMode === "kb";
  const syncPageProps = {
    syncSettings: syncArea.settings,
    syncStatus: syncArea.status,
    kbFolder: kbSettings.root,
    onSyncChange: (next: typeof syncArea.settings) => syncArea.runner.setSettings(next),
    onChooseSyncFolder: () => syncArea.runner.chooseSyncFolder(),
    onRunSync: (job: Parameters<typeof syncArea.runner.runSyncJob>[0]) => void syncArea.runner.runSyncJob(job).catch(() => undefined),
  };

  // The settings record, the settings and tips dialogs.
  const settingsArea = useSettings({
    existingUser,
    appearance: { theme: workspace.theme, fontStack: workspace.fontStack, setTheme: workspace.setTheme, setFontStack: workspace.setFontStack },
    pages: withPage(
      withPage(defaultSettingsPages(), {
        id: "sync",
        category: "sync",
        render: (ctx) => <SyncPage {...syncPageProps} onOpenKbPage={() => ctx.goTo("kb")} />,
      }),
      {
        id: "kb",
        category: "plugins",
        render: (ctx) => (
          <KbSettingsPage
            kbSettings={kbSettings}
            urlSchemeEnabled={ctx.settings.urlSchemeEnabled}
            onKbChange={kb.setKbSettings}
            onChooseKbFolder={() => void kb.chooseKbFolder()}
            onCountOldKbEntries={() => kb.ws.countOldKbEntries()}
            onConvertKb={() => kb.ws.convertKb()}
            onBack={() => ctx.goTo("plugins")}
            onOpenLinksPage={() => ctx.goTo("url")}
            onCopy={(text) => void writeText(text)}
            HotkeyRecorder={({ value, defaultValue, disabled, onChange }) => (
              <HotkeyRecorder value={value} defaultValue={defaultValue} disabled={disabled} onCapture={onChange} ariaLabel="Knowledge Base shortcut" />
            )}
            shortcutProblem={kb.shortcutError}
          >
            <KbSyncCard {...syncPageProps} onOpenSyncPage={() => ctx.goTo("sync")} />
          </KbSettingsPage>
        ),
      },
    ),
  });
  // Captures from other programs and the Quick Capture shortcuts.
  const capture = useCapture(
    {
      tabsRef,
      setTabs,
      activeRef,
      setActiveTabId,
      counterRef,
      setUntitledCounter,
      setCursor: (tabId, line) => setCursorRequest({ tabId, line }),
      setLiveMode: () => setMode("live"),
      setStatus,
    },
    rootReady,
  );

  // ---------------------------------------------------------------------------
  // Find.

  const openSearch = () => {
    const tab = activeTabOf(tabsRef.current, activeRef.current);
    const editor = tab ? editors.current.get(tab.id) : undefined;
    const seed = seedFromSelection(editor?.getSelectionText() ?? "");
    setFind((f) => ({ open: true, signal: f.signal + 1, seed }));
  };

  // ---------------------------------------------------------------------------
  // The workspace: editing mode, sidebar, keys and drops.

  /**
   * One editing mode for every Markdown tab. The editors switch in place, so
   * each keeps its caret, scroll position and history across the change.
   */
  const setMode = (next: EditorMode) => {
    if (next === modeRef.current) return;
    setModeRaw(next);
    setStatus(MODE_READY[next]);
  };

  const setSidebarShown = (open: boolean) => {
    setSidebarOpen(open);
    writeSetting("sidebarOpen", open);
  };

  const toggleSidebar = () => setSidebarShown(!sidebarOpen);

  const activeEditorNow = () => {
    const tab = activeTabOf(tabsRef.current, activeRef.current);
    return tab ? (editors.current.get(tab.id) ?? null) : null;
  };

  const runKey = (action: KeyAction) => {
    switch (action) {
      case "toggleFullscreen":
        return void workspace.toggleFullscreen();
      case "leaveFocusMode":
        return workspace.setFocusMode(false);
      case "toggleFocusMode":
        return workspace.setFocusMode((on) => !on);
      case "toggleSidebar":
        return toggleSidebar();
      case "openSearch":
        return openSearch();
      case "newMarkdown":
        return handleNew();
      case "closeActiveTab": {
        const tab = activeTabOf(tabsRef.current, activeRef.current);
        return tab ? handleCloseTab(tab.id) : undefined;
      }
      case "save":
        // While the knowledge base shows, the keys save its entry.
        if (kbShown && kb.ws.entry) return void kb.ws.flushKbEntry();
        return void handleSave();
      case "saveAs":
        if (kbShown && kb.ws.entry) return void kb.ws.flushKbEntry();
        return void handleSaveAs();
      case "open":
        return void handleOpen();
      case "recentFiles":
        return setRecentOpen(true);
      case "nextTab":
      case "previousTab": {
        const id = neighbourTab(tabsRef.current, activeRef.current, action === "nextTab" ? 1 : -1);
        return id ? setActiveTabId(id) : undefined;
      }
      case "editorUndo":
        return activeEditorNow()?.undo();
      case "editorRedo":
        return activeEditorNow()?.redo();
      default:
        // Carried out by the area that registered it; nothing while none has.
        registry.run(action);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    // Taken already by a part that listens before the window's map (the outline, generators and beautify keys).
    if (e.defaultPrevented) return;
    const decision = mapKey(e, {
      diagramViewerOpen: registry.fact("diagramViewerOpen"),
      floatingOutlineOpen: registry.fact("floatingOutlineOpen"),
      focusMode: workspace.focusMode,
      tabCount: tabsRef.current.length,
      planShown: registry.fact("planShown"),
      inEditor: insideEditor(e.target),
      inTableCell: insideTableCell(document.activeElement),
    });
    if (!decision) return;
    e.preventDefault();
    if (decision.stop) e.stopPropagation();
    if (decision.action) runKey(decision.action);
  };

  /** The target of dropped pictures: the active tab, with its editor. */
  const insertPictures = (paths: string[]) => {
    const tab = activeTabOf(tabsRef.current, activeRef.current);
    const editor = tab ? (editors.current.get(tab.id) ?? null) : null;
    return insertDroppedPictures(paths, tab, !!editor, {
      read: (path) => readPictureFile(path),
      save: saveImageBytes,
      insert: (text) => editor?.insertText(text),
      setStatus,
    });
  };

  const onDragDrop = (event: DragDropEvent) => {
    if (event.type === "enter" || event.type === "over") return workspace.setDropOverlay(true);
    workspace.setDropOverlay(false);
    if (event.type !== "drop") return;
    void dropOnWindow(event.paths, {
      isDir: pathIsDir,
      openVault: (path) => vault.openVault(path),
      insertPictures,
      filterSupported: filterSupportedPaths,
      openPath: (path) => actions.current.openPath(path),
      setStatus: (text) => actions.current.setStatus(text),
      alive: () => mounted.current,
    });
  };
  // The ribbon, the document toolbars and the outline.

  const chrome = useDocumentChrome({
    active,
    editor: active ? (editors.current.get(active.id) ?? null) : null,
    mode,
    setStatus,
    onSave: () => void handleSave(),
    onSaveAs: () => void handleSaveAs(),
    canExport: false,
    setLanguage: (id, language) => setTabs((list) => updateTab(list, id, (t) => ({ ...t, language }))),
    wordWrap,
    onToggleWrap: () => {
      setWordWrap(!wordWrap);
      writeSetting("wordWrap", !wordWrap);
    },
    ribbon: {
      onToggleKb: () => (sidebarMode === "kb" ? setSidebarShown(!sidebarOpen) : showKbPanel()),
      kbActive: kbShown,
      onOpen: () => void handleOpen(),
      onToggleSidebar: () => setSidebarShown(!sidebarOpen),
      sidebarOpen,
      onOpenRecents: () => setRecentOpen(true),
      onOpenSettings: () => settingsArea.openSettings(),
      onOpenTips: () => settingsArea.openTips(),
      onAbout: () => undefined,
      updateAvailable,
      onToggleFocus: () => workspace.setFocusMode((on) => !on),
      onToggleFullscreen: () => void workspace.toggleFullscreen(),
      focusActive: workspace.focusMode,
      fullscreenActive: workspace.fullscreen,
    },
  });

  // The status bar's outline button and the window's Escape reach the outline through the registry.
  const chromeRef = useRef(chrome);
  chromeRef.current = chrome;
  useEffect(() => {
    const offs = [
      registry.register("toggleOutline", () => chromeRef.current.toggleOutline()),
      registry.register("closeFloatingOutline", () => void chromeRef.current.closeFloatingOutline()),
      registry.provide("floatingOutlineOpen", () => chromeRef.current.floatingOutline != null),
      registry.provide("outlineOpen", () => chromeRef.current.floatingOutline != null || chromeRef.current.dockedOutline != null),
    ];
    return () => offs.forEach((off) => off());
  }, [registry]);

  // ---------------------------------------------------------------------------
  // The handlers that listeners installed once reach, replaced on every render.

  const syncOnFocus = () => syncArea.runner.autoTrigger();
  const actions = useRef({ handleSave, handleSaveAs, openSearch, openPath, runExternalCheck, setStatus, reloadTree: vault.reloadTree, onKeyDown, onDragDrop, setMode, syncOnFocus });
  actions.current = { handleSave, handleSaveAs, openSearch, openPath, runExternalCheck, setStatus, reloadTree: vault.reloadTree, onKeyDown, onDragDrop, setMode, syncOnFocus };

  // The chip of a failed backup shows the whole message; until the error box arrives, in the status line.
  const backup = useAutoBackup({ ready: rootReady, sessionDocument, setStatus: (t) => actions.current.setStatus(t), showError: (t) => actions.current.setStatus(t) });

  // HTML files: toolbar, source and sandboxed preview. The session is written before a preview gets a new text.
  const htmlPreview = useHtmlPreview({
    rootReady,
    tabsRef,
    setTabs,
    setStatus,
    saveSessionNow: async () => {
      const doc = sessionDocument();
      if (!sessionLoaded.current || sessionSaveBlocked.current || backup.blockedRef.current || sameAsStored(doc)) return;
      sessionStored.current = doc;
      await saveSession(doc);
    },
  });

  const qr = useQr({ activeTab: () => activeTabOf(tabsRef.current, activeRef.current), insertAtCursor: (id, text) => editors.current.get(id)?.insertText(text), setStatus });

  // Start-up, part A: once, when the root is first shown. Every step runs on by
  // itself; a failure in one stops none of the others.
  useEffect(() => {
    mounted.current = true;
    let live = true;
    const stops: (() => void)[] = [];
    /** A listener whose installation finishes after the root went away is removed at once. */
    const keep = (installing: Promise<() => void>) =>
      void installing.then(
        (stop) => (live ? stops.push(stop) : stop()),
        () => undefined,
      );

    void autoUpdateCheck().then((found) => live && found && setUpdateAvailable(true));
    // Under browser automation the active editor's handle is reachable, so the
    // end-to-end flows can drive what has no control of its own yet.
    if (navigator.webdriver) {
      (window as { __velmorEditor?: () => NoteEditorHandle | null }).__velmorEditor = () => {
        const tab = activeTabOf(tabsRef.current, activeRef.current);
        return (tab && editors.current.get(tab.id)) ?? null;
      };
      (window as { __velmorSetMode?: (m: EditorMode) => void }).__velmorSetMode = (m) => actions.current.setMode(m);
      (window as { __velmorInsertImage?: () => void }).__velmorInsertImage = pictures.openInsertImage;
    }

    void (async () => {
      const doc = session === undefined ? await loadSession() : null;
      if (!live) return;
      if (doc) {
        const start = sessionStart(doc);
        if (start.tabs) {
          setTabs(start.tabs);
          setActiveTabId(start.activeTabId);
        }
        setVaults(start.vaults);
        setActiveVaultId(start.activeVaultId);
        setRecentFiles(start.recentFiles);
        setUntitledCounter(start.untitledCounter);
      }
      sessionLoaded.current = true;
      sessionStored.current = sessionDocument();
      const answer = await appPlatform();
      if (!live) return;
      setPlatform(answer);
      setRootReady(true);
    })();

    if (isDesktopRuntime()) {
      keep(import("../platform/webview").then(({ getCurrentWebview }) => getCurrentWebview().onDragDropEvent(({ payload }) => actions.current.onDragDrop(payload))));
      // Files handed over while the page runs open one after another, in the order they came.
      let opening = Promise.resolve();
      keep(
        import("../platform/event").then(({ listen }) =>
          listen<string>("open-file-request", (e) => {
            const path = e.payload;
            if (typeof path !== "string") return;
            opening = opening.then(() => (live ? actions.current.openPath(path) : undefined));
            return opening;
          }),
        ),
      );
    }

    const onSave = (e: CustomEvent<{ shift: boolean }>) => void (e.detail?.shift ? actions.current.handleSaveAs() : actions.current.handleSave());
    const onFind = () => actions.current.openSearch();
    const onZoom = (e: CustomEvent<{ percent: number }>) => actions.current.setStatus(`Editor zoom ${e.detail.percent}%`);
    const onFocus = () => {
      void actions.current.runExternalCheck();
      void actions.current.reloadTree();
      actions.current.syncOnFocus();
    };
    // Capture phase: the map decides before any editor sees the key.
    const onKey = (e: KeyboardEvent) => actions.current.onKeyDown(e);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("velmor-save", onSave);
    window.addEventListener("velmor-find", onFind);
    window.addEventListener("velmor-zoom", onZoom);
    window.addEventListener("focus", onFocus);
    stops.push(() => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("velmor-save", onSave);
      window.removeEventListener("velmor-find", onFind);
      window.removeEventListener("velmor-zoom", onZoom);
      window.removeEventListener("focus", onFocus);
    });

    return () => {
      live = false;
      mounted.current = false;
      for (const stop of stops.splice(0)) stop();
    };
  }, []);

  // Start-up, part B: once the session is loaded and the platform known.
  useEffect(() => {
    if (!rootReady) return;
    if (!initialOpenDone.current) {
      initialOpenDone.current = true;
      void (async () => {
        try {
          const initial = await openInitialDocument(checker);
          if (initial?.path && mounted.current) await actions.current.openPath(initial.path);
        } catch (e) {
          actions.current.setStatus(messageOf(e, "Could not open initial file"));
        }
        for (const path of await takePendingOpenFiles()) {
          if (!mounted.current) return;
          await actions.current.openPath(path);
        }
        await capture.drainPendingCaptures();
      })();
    }
    const first = setTimeout(() => void actions.current.runExternalCheck(), FIRST_CHECK_DELAY_MS);
    return () => clearTimeout(first);
  }, [rootReady]);

  // The session is written 1.5 s after the last change of what it holds.
  useEffect(() => {
    if (!rootReady || sessionSaveBlocked.current || backup.sessionSaveBlocked) return;
    const timer = setTimeout(writeSession, SESSION_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [rootReady, tabs, activeTabId, vaults, activeVaultId, recentFiles, untitledCounter]);

  // Closing the window asks nothing, so the session is the only copy of
  // unsaved text: it is sent from inside the handler, from the newest state.
  useEffect(() => {
    const onUnload = () => {
      if (!sessionLoaded.current || sessionSaveBlocked.current || backup.blockedRef.current) return;
      flushEditors();
      // Nothing changed since the last write: the stored document is already this one.
      writeSession();
    };
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, []);

  // Files that cannot be reached are looked at again every 20 s.
  const anyUnreachable = unreachable.size > 0;
  useEffect(() => {
    if (!anyUnreachable) return;
    const timer = setInterval(() => void actions.current.runExternalCheck(), UNREACHABLE_RECHECK_MS);
    return () => clearInterval(timer);
  }, [anyUnreachable]);

  // The active tab's editor is made on first activation and kept; closed tabs' editors go.
  useEffect(() => {
    setMountedTabs((list) => {
      const open = new Set(tabs.map((t) => t.id));
      const kept = list.filter((id) => open.has(id));
      if (active && !kept.includes(active.id)) kept.push(active.id);
      return kept.length === list.length && kept.every((id, i) => id === list[i]) ? list : kept;
    });
  }, [tabs, active?.id]);

  // No tab named active: the first one is.
  useEffect(() => {
    if (!tabs.some((t) => t.id === activeTabId) && tabs[0]) setActiveTabId(tabs[0].id);
  }, [tabs, activeTabId, setActiveTabId]);

  useEffect(() => {
    document.title = windowTitle(active);
  }, [active?.name, active?.content, active?.savedContent]);

  // ---------------------------------------------------------------------------
  // The frame.

  const activeEditor = active ? (editors.current.get(active.id) ?? null) : null;
  void editorsVersion;
  const closingTabs = closing ? tabs.filter((t) => closing.ids.includes(t.id)) : [];

  const activeMarkdown = !!active && !isViewerFile(active.path) && documentKind(active.path ?? active.name) === "markdown";
  const panelMode = mode === "reading" && activeMarkdown ? "reading-editor" : mode === "source" ? "source-editor" : "live-editor";
  const shellClass = `app-shell${workspace.focusMode ? " focus-mode" : ""}${workspace.fullscreen ? " fullscreen" : ""}`;
  const words = useWordCount(active?.id ?? null, active && !isViewerFile(active.path) ? active.content : "");
  const outlineUnavailable = !active
    ? "No document open"
    : registry.fact("planShown")
      ? "Plan mode has no outline"
      : isViewerFile(active.path) || (documentKind(active.path ?? active.name) !== "markdown" && !isHtmlFile(active.path ?? active.name))
        ? "This file type has no headings"
        : null;

  return (
    <ActionRegistryContext.Provider value={registry}>
    <main className={shellClass} data-testid="app-root">
      {workspace.dropOverlay && (
        <div className="drop-overlay" aria-hidden="true">
          <div className="drop-overlay-card">Drop to open in Velmor</div>
        </div>
      )}
      <header className="frame">
        <TabBar
          tabs={tabs}
          vaults={vaults}
          activeTabId={active?.id ?? null}
          onActivate={(id) => {
            setActiveTabId(id);
            setSidebarMode("vault");
          }}
          onClose={handleCloseTab}
          onNewType={(kind) => handleNew(kind)}
          onNewPlan={() => handleNew("md", newPlanNoteText(), `project-plan-${counterRef.current}`)}
          onNewKb={() => void kb.ws.newKbEntry()}
          onOpen={() => void handleOpen()}
          onReorder={(dragged, target) => setTabs((list) => reorderTabs(list, dragged, target) as Tab[])}
          onTogglePin={(id) => setTabs((list) => togglePin(list, id))}
          onCloseOthers={(id) => requestClose(othersOf(tabsRef.current, id), id)}
          onCloseToRight={(id) => requestClose(toTheRightOf(tabsRef.current, id), id)}
          onReload={(id) => void reloadTab(id)}
          onRename={vault.renameTab}
          onCopyPath={(id) => void copyPath(id)}
          onReveal={(id) => void reveal(id)}
          onCreateKb={(id) => {
            const tab = tabsRef.current.find((t) => t.id === id);
            if (tab) void kb.ws.addNoteToKb(tab.content, tab.name.replace(/\.[^.]*$/, ""), tab.path);
          }}
          layout={readSetting("uiTabLayout")}
          maxRows={readSetting("uiTabMaxRows")}
        />
      </header>
      <div className="body">
        {chrome.ribbon}
        {sidebarOpen && (sidebarMode === "kb" ? kb.panel : vault.sidebar)}
        <div className={`editor-panel ${panelMode}`}>
          {/* The plan view carries the file actions in its own toolbar. */}
          {!(active && showsPlanView(active)) && chrome.toolbar}
          {find.open && active && (
            <FindReplacePanel editor={activeEditor} focusSignal={find.signal} seed={find.seed} onClose={() => setFind((f) => ({ ...f, open: false }))} />
          )}
          {active && unreachable.has(active.id) && (
            <UnreachableBar
              name={active.name}
              onRetry={() => void retryUnreachable(active)}
              onSaveCopy={() => void handleSaveAs()}
              onClose={() => handleCloseTab(active.id)}
            />
          )}
          {kbShown && <div className="kb-document">{kb.documentPanel}</div>}
          <div className="editor-surface" hidden={kbShown}>
            {tabs.length === 0 ? (
              <div className="editor-empty">No document open</div>
            ) : (
              <div className="editor-stack">
                {tabs
                  .filter((t) => mountedTabs.includes(t.id))
                  .map((tab) => (
                    <section key={tab.id} className="editor-pane" hidden={tab.id !== active?.id} data-tab-pane={tab.id}>
                      {isEmailFile(tab.path) && tab.path ? (
                        <EmailView path={tab.path} onStatus={setStatus} onOpenPath={(p) => void openPath(p)} onOpenExternal={openExternal} />
                      ) : isViewerFile(tab.path) ? (
                        // The diagram view's place.
                        <div className="viewer-placeholder">{tab.name}</div>
                      ) : (
                        plan.pane(tab) ??
                        htmlPreview.pane(
                          tab,
                          tab.id === active?.id,
                          <>
                            {plan.sourceBar(tab)}
                            <NoteEditor
                              ref={editorRef(tab.id)}
                              content={tab.content}
                              onChange={(text) => setTabs((list) => updateTab(list, tab.id, (t) => (t.content === text ? t : { ...t, content: text })))}
                              cursorLine={cursorRequest?.tabId === tab.id ? cursorRequest.line : null}
                              onCursorLine={(line) => cursorLines.current.set(tab.id, line)}
                              mode={mode}
                              documentPath={tab.path}
                              kind={documentKind(tab.path ?? tab.name)}
                              language={tab.language ?? languageForFile(tab.path ?? tab.name)}
                              wrap={wordWrap}
                              onPaste={pictures.pasteHandler(tab.id, tab.path)}
                              outline={chrome.outlineFeedFor(tab.id)}
                              onActiveFormats={chrome.onActiveFormats(tab.id)}
                            />
                          </>,
                        )
                      )}
                    </section>
                  ))}
              </div>
            )}
          </div>
          {chrome.floatingOutline}
        </div>
        {chrome.dockedOutline}
      </div>
      <StatusBar
        message={status}
        path={statusPath(active)}
        backupChip={backup.chip}
        words={words}
        fontStack={workspace.fontStack}
        theme={workspace.theme}
        onCycleFont={workspace.cycleFont}
        onCycleTheme={workspace.cycleTheme}
        outline={active ? { pressed: registry.fact("outlineOpen"), unavailable: outlineUnavailable, onToggle: () => registry.run("toggleOutline") } : null}
        mode={!active || activeMarkdown ? mode : null}
        onMode={setMode}
      />
      <span data-testid="platform" hidden>
        {platform}
      </span>
      {pictures.insertImageDialog}
      {recentOpen && <RecentFilesDialog files={recentFiles} onPick={(path) => void openPath(path)} onClose={() => setRecentOpen(false)} />}
      {closing && closingTabs.length > 0 && (
        <UnsavedChangesDialog
          tabs={closingTabs}
          onSave={() => void saveAndClose()}
          onDiscard={() => {
            setClosing(null);
            closeSet(closing.ids, closing.keep);
          }}
          onCancel={() => {
            setClosing(null);
            setStatus("Close cancelled");
          }}
        />
      )}
      {shownNotice && noticeTab && !closing && (
        <FileChangedDialog
          fileName={noticeTab.name}
          kind={shownNotice.kind}
          dirty={isDirty(noticeTab)}
          onReload={() => reloadFromNotice(shownNotice)}
          onKeepMine={() =>
            answerNotice(shownNotice, (tab) =>
              setTabs((list) => updateTab(list, tab.id, (t) => ({ ...t, diskMtime: shownNotice.mtime, diskSize: shownNotice.size }))),
            )
          }
          onKeepInEditor={() => answerNotice(shownNotice, (tab) => setTabs((list) => updateTab(list, tab.id, (t) => ({ ...t, diskMtime: null, diskSize: null }))))}
          onCloseTab={() => answerNotice(shownNotice, (tab) => requestClose([tab.id]))}
        />
      )}
      {vault.overlays}
      {kb.overlays}
      {syncArea.guardDialog}
      {settingsArea.dialogs}
      {qr.dialog}
      <PromptHost />
    </main>
    </ActionRegistryContext.Provider>
  );
}

