// The desktop root: it makes the window's shared objects (the workspace
// store, the status line, the editors, the action registry, the document
// road), composes the areas around them and places them in the frame. The
// areas keep their own state; the root owns almost none.

import { useContext, useEffect, useMemo, useRef, useState } from "react";
import { markStart } from "../platform/startMarks";
import { afterFirstScreen } from "./firstNote";
import { ActionsContext } from "../ui/actions";
import { useAutoBackup } from "../backup/useAutoBackup";
import { useBackupFlows } from "../backup/useBackupFlows";
import { restoreKbZip } from "../kb/kbStore";
import { ErrorBox } from "../settings/lazy";
import { useCapture } from "../capture/useCapture";
import { useDocumentExport } from "../export/useDocumentExport";
import { useHtmlPreview } from "../htmlPreview/useHtmlPreview";
import { kbEntryMarker, useKbWorkspace } from "../kb/useKbWorkspace";
import { loadKbSettings, saveKbSettings, type KbSettings } from "../kb/kbSettings";
import { usePictures, type PictureTarget } from "../pictures/usePictures";
import { rememberTableCell } from "../editor/inlineFormat";
import { showsPlanView, usePlanTabs } from "../plan/usePlanTabs";
import { usePlanExport } from "../plan/usePlanExport";
import { useQr } from "../qr/useQr";
import { KB_EDITOR_ID, useDocumentChrome } from "../ribbon/useDocumentChrome";
import { useSettings } from "../settings/useSettings";
import { useSyncRunner } from "../sync/useSyncRunner";
import { prepareSession, saveSession, saveStartedSession, type SessionDocument } from "../tabs/session";
import { SessionKeeper } from "../tabs/sessionKeeper";
import { useWorkspace } from "../tabs/workspaceStore";
import { useVault } from "../vault/useVault";
import { initEditorZoom } from "../editor/addons/editorZoom";
import { AboutDialog } from "../update/lazy";
import { AppProviders } from "./AppProviders";
import { dropHandler } from "./drops";
import { shownDocument } from "./pictureTargets";
import { Frame } from "./Frame";
import { createWorkspaceServices, type WorkspaceServices } from "./services";
import { settingsPagesWith } from "./settingsPages";
import { useStartup, useWindowHooks, type StoredSessionLoad } from "./startup";
import { useWindowActions } from "./windowActions";
import { useDiagramFlows } from "./diagramFlows";
import { useWorkspace as useWindowView } from "./useWorkspace";
import { folderOf } from "../base/paths";
import "./app.css";

/** `partialSession`: `session` holds the active tab alone, and the whole document is read once that tab is painted. */
export function AppRoot({ existingUser = false, session, partialSession = false }: { existingUser?: boolean; session?: SessionDocument | null; partialSession?: boolean } = {}) {
  markStart("root-render");
  const outer = useContext(ActionsContext);
  const [services] = useState(() => createWorkspaceServices(session, outer ?? undefined));
  useEffect(() => () => services.status.dispose(), [services]);
  return (
    <AppProviders services={services}>
      <Workspace services={services} existingUser={existingUser} loadStoredSession={session === undefined ? "whole" : partialSession ? "rest" : "none"} />
    </AppProviders>
  );
}

function Workspace({ services, existingUser, loadStoredSession }: { services: WorkspaceServices; existingUser: boolean; loadStoredSession: StoredSessionLoad }) {
  const { store, road, editors, status } = services;
  useState(initEditorZoom);
  const view = useWindowView();
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [recentOpen, setRecentOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [alive] = useState(() => ({ current: true }));
  useEffect(() => () => void (alive.current = false), [alive]);
  const [find, setFind] = useState({ open: false, signal: 0, seed: "" });

  // The session file follows the workspace once it is loaded; a restore holds it.
  const [keeper] = useState(() => new SessionKeeper(store, { save: saveSession, saveStarted: saveStartedSession, prepare: prepareSession }));
  useEffect(() => () => keeper.dispose(), [keeper]);
  // One error box for every failure whose whole text the user may need: backups, restores, exports.
  const [errorMessage, setErrorMessage] = useState<string | null>(null);

  // Pictures, QR codes and the toolbar go into the document on screen: the
  // open entry while the knowledge base shows, never the tab hidden under it.
  const shown = () =>
    shownDocument({
      kbShown: store.kbShown(),
      entry: kbRef.current?.ws.entry ?? null,
      kbRoot: kbSettingsRef.current.root,
      activeTab: store.activeTab(),
      kbEditorId: KB_EDITOR_ID,
    });
  const pictureTarget = (): PictureTarget | null => {
    const doc = shown();
    return doc && { ...doc, editor: editors.get(doc.id) };
  };
  const pictures = usePictures({ setStatus: status.set, target: pictureTarget, rememberCell: () => rememberTableCell() });
  const entryPaste = useMemo(
    () => pictures.pasteHandlerFor(KB_EDITOR_ID, () => ({ path: kbRef.current?.ws.entry?.path ?? null, ownFolder: kbSettingsRef.current.root || null })),
    [pictures.pasteHandlerFor],
  );
  services.pendingWeb.for = pictures.pendingWebFor;
  const plan = usePlanTabs(
    { get current() { return store.tabs; } },
    (next) => store.setTabs(next),
    { onSave: () => void road.save(), onSaveAs: () => void road.saveAs(), canExport: true, onExport: (format) => planExport.onExport(format) },
  );
  const planExport = usePlanExport(() => plan.exportTarget(store.activeTab()), { setStatus: status.set, showError: setErrorMessage });

  // The knowledge base and its folder sync. The runner reads the open entry through the workspace object.
  const [kbSettings, setKbSettingsRaw] = useState<KbSettings>(loadKbSettings);
  const kbSettingsRef = useRef(kbSettings);
  kbSettingsRef.current = kbSettings;
  const setKbSettings = (next: KbSettings) => {
    saveKbSettings(next);
    setKbSettingsRaw(next);
  };
  const [kbRef] = useState<{ current: ReturnType<typeof useKbWorkspace> | null }>(() => ({ current: null }));
  const startup = useStartup(services, keeper, loadStoredSession, () => capture.drainPendingCaptures());
  const syncArea = useSyncRunner({
    ready: startup.ready,
    // The window's one focus listener starts it (below).
    listenFocus: false,
    kbFolder: kbSettings.root,
    kbEntryPath: kbRef.current?.ws.entry?.path ?? null,
    kbEntryDirty: kbRef.current?.ws.dirty ?? false,
    flushKbEntry: () => void kbRef.current?.ws.flushKbEntry(),
  });
  const kb = useKbWorkspace({ kbSettings, setKbSettings, sync: syncArea.runner });
  kbRef.current = kb;
  const activeTabId = useWorkspace((s) => s.activeTabId);
  // A pending entry save lands when the user goes elsewhere: another tab, another program.
  useEffect(() => void kb.ws.flushKbEntry(), [activeTabId, kb.ws]);
  useEffect(() => {
    const onBlur = () => void kb.ws.flushKbEntry();
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [kb.ws]);

  const vault = useVault({ folder: kbSettings.root || null, addFile: kb.addFileToKb });
  const autoBackup = useRef<ReturnType<typeof useAutoBackup> | null>(null);
  const backupFlows = useBackupFlows({
    setStatus: status.set,
    showError: setErrorMessage,
    session: () => store.sessionDocument(),
    kbRoot: () => kbSettings.root,
    adoptKb: (folder) => kb.setKbSettings({ ...kb.kbSettings, root: folder }),
    keeper,
    restoreKbZip,
    runner: () => autoBackup.current?.runner.current ?? null,
  });
  const settingsArea = useSettings({
    existingUser,
    appearance: { theme: view.theme, fontStack: view.fontStack, setTheme: view.setTheme, setFontStack: view.setFontStack },
    pages: settingsPagesWith({ kb, kbSettings, sync: syncArea, backup: backupFlows }),
  });
  const capture = useCapture(startup.ready);
  const previewJump = useRef<(index: number) => void>(() => undefined);
  const qr = useQr({
    target: () => {
      const doc = pictureTarget();
      return doc && { path: doc.path, insertAtCursor: (text: string) => editors.get(doc.id)?.insertText(text) };
    },
    setStatus: status.set,
  });
  const documentExport = useDocumentExport(store, editors, { setStatus: status.set, showError: setErrorMessage });
  const diagrams = useDiagramFlows({
    setStatus: status.set,
    openPath: (path) => road.openPath(path),
    note: () => {
      const doc = pictureTarget();
      return doc && { path: doc.path, insertAtCursor: (text: string) => editors.get(doc.id)?.insertText(text) };
    },
    startFolder: () => {
      const s = store.getState();
      const vault = s.vaults.find((v) => v.id === s.activeVaultId);
      if (vault) return vault.path;
      const path = store.activeTab()?.path;
      return path && path.includes("/") ? folderOf(path) : null;
    },
  });
  const chrome = useDocumentChrome({
    ...documentExport,
    onInsertImage: pictures.openInsertImage,
    onInsertQr: qr.openQr,
    onInsertDiagram: diagrams.insertIntoNote,
    kbEntryMarker: kbEntryMarker(kb.ws.entry),
    onPreviewJump: (index) => previewJump.current(index),
  });
  const backup = useAutoBackup({
    ready: startup.ready,
    sessionDocument: () => store.sessionDocument(),
    setStatus: status.set,
    readPassword: () => settingsArea.password.current(),
    showError: setErrorMessage,
    settings: settingsArea.record,
  });
  autoBackup.current = backup;
  // HTML files: toolbar, source and sandboxed preview. The session is written before a preview gets a new text.
  const htmlPreview = useHtmlPreview({
    rootReady: startup.ready,
    tabsRef: { get current() { return store.tabs; } } as { current: typeof store.tabs },
    setTabs: (next) => store.setTabs(next),
    setStatus: status.set,
    saveSessionNow: () => keeper.writeNow(),
    outline: { feed: chrome.previewOutline, toggle: chrome.htmlOutlineToggle },
  });
  previewJump.current = htmlPreview.outlineJump;

  const openSearch = () => {
    const seed = editors.get(store.getState().activeTabId)?.getSelectionText() ?? "";
    setFind((f) => ({ open: true, signal: f.signal + 1, seed }));
  };
  useWindowActions({ view, chrome, plan, kb, openSearch, openRecents: () => setRecentOpen(true) });
  useWindowHooks(services, keeper, {
    onDragDrop: dropHandler({ services, view, openVault: vault.openVault, shown, alive: () => alive.current }),
    // The window takes the focus as it first shows: that look waits for the first note on screen.
    onFocus: () =>
      void afterFirstScreen().then(() => {
        if (!alive.current) return;
        void road.checkFiles();
        void vault.reloadTree();
        syncArea.runner.autoTrigger();
      }),
    openSearch,
  });
  useTestHooks(services, pictures.openInsertImage);
  useEffect(() => {
    void afterFirstScreen()
      .then(() => import("../update/updateCheck"))
      .then(({ autoUpdateCheck }) => autoUpdateCheck())
      .then((found) => found && alive.current && setUpdateAvailable(true));
  }, [alive]);

  const planShown = useWorkspace((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return !!tab && showsPlanView(tab);
  });
  return (
    <Frame
      view={view}
      platform={startup.platform}
      updateAvailable={updateAvailable}
      areas={{
        planPane: plan.pane,
        planSourceBar: plan.sourceBar,
        htmlPane: htmlPreview.pane,
        pasteHandler: pictures.pasteHandler,
        outlineFeedFor: chrome.outlineFeedFor,
        onActiveFormats: chrome.onActiveFormats,
        focus: { active: view.focusMode, toggle: () => view.setFocusMode((on) => !on) },
      }}
      chrome={chrome}
      planShown={planShown}
      sidebar={{
        vault: vault.sidebar,
        kb: kb.panel,
        kbDocument: kb.documentPanel({
          toolbar: chrome.entryToolbar,
          onPaste: entryPaste,
          registerEditor: editors.refFor(KB_EDITOR_ID),
          outline: chrome.outlineFeedFor(KB_EDITOR_ID),
          onActiveFormats: chrome.onActiveFormats(KB_EDITOR_ID),
        }),
      }}
      tabActions={{ renameTab: vault.renameTab, newKbEntry: () => void kb.ws.newKbEntry(), addToKb: (tab) => void kb.ws.addNoteToKb(tab.content, tab.name.replace(/\.[^.]*$/, ""), tab.path), newDiagram: diagrams.newFromTabStrip }}
      find={find}
      onCloseFind={() => setFind((f) => ({ ...f, open: false }))}
      recentOpen={recentOpen}
      onCloseRecent={() => setRecentOpen(false)}
      onOpenSettings={settingsArea.openSettings}
      onOpenTips={settingsArea.openTips}
      onOpenRecents={() => setRecentOpen(true)}
      onOpenAbout={() => setAboutOpen(true)}
      backupChip={backup.chip}
      overlays={
        <>
          {pictures.insertImageDialog}
          {vault.overlays}
          {kb.overlays}
          {syncArea.guardDialog}
          {settingsArea.dialogs}
          {backupFlows.summaryDialog}
          {qr.dialog}
          {planExport.dialog}
          {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
          {errorMessage !== null && <ErrorBox message={errorMessage} onClose={() => setErrorMessage(null)} />}
        </>
      }
    />
  );
}

/** Under browser automation the active editor's handle is reachable, so the end-to-end flows can drive what has no control of its own yet. */
function useTestHooks(services: WorkspaceServices, openInsertImage: () => void) {
  useEffect(() => {
    if (!navigator.webdriver) return;
    const w = window as { __velmorEditor?: unknown; __velmorSetMode?: unknown; __velmorInsertImage?: unknown; __velmorPdf?: unknown; __velmorMermaidExport?: unknown; __velmorDocx?: unknown; __velmorPlanWorkbook?: unknown };
    w.__velmorEditor = () => services.editors.get(services.store.activeTab()?.id);
    w.__velmorSetMode = (mode: "live" | "source" | "reading") => services.store.setMode(mode);
    w.__velmorInsertImage = openInsertImage;
    w.__velmorPdf = () => import("../export/pdf");
    w.__velmorPlanWorkbook = () => import("../plan/exportExcel");
    w.__velmorMermaidExport = () => import("../viewer/mermaidExport");
    w.__velmorDocx = () => import("../export/docx");
  }, [services, openInsertImage]);
}
