// The phone root: Files, KB and Settings tabs over the two folders the core
// keeps for the phone (and folders picked from the system), one document
// open at a time, saved automatically, and the knowledge base's Drive runs.

import { startTransition, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { IconListTree } from "@tabler/icons-react";
import { NoteEditor, type NoteEditorHandle } from "../editor/NoteEditor";
import { languageForFile } from "../editor/languageFiles";
import { KnowledgeBaseSidebar } from "../kb/KnowledgeBaseSidebar";
import { KbEntryEditor } from "../kb/KbEntryEditor";
import { EntryVersionsDialog } from "../kb/EntryVersionsDialog";
import { KB_TYPE_OPTIONS } from "../kb/useKbWorkspace";
import { copyAssetsToKb, createKbEntry, listKbEntries, readKbEntry, saveKbEntryGuarded, saveTextAsKbEntry, writeKbEntry } from "../kb/kbStore";
import { parseKbEntry } from "../kb/kbEntries";
import type { VersionGroup } from "../kb/kbVersions";
import { call, type MobileEntry, type MobileRoots, type KbItem } from "../platform/commands";
import { isDesktopRuntime, listen } from "../platform/core";
import { isExtPath, makeExtPath, parseExtPath } from "../platform/extVault";
import { readSetting } from "../prefs/settingKeys";
import { driveSync, listenSyncEvents, rootRelativePath, setSyncHold } from "../sync/syncClient";
import { deviceName } from "../sync/MobileDrivePanel";
import { describeSyncGuard } from "../sync/syncScreens";
import { SwipeRow, type Reveal } from "../ui/SwipeRow";
import { DocSaver, type SaveState } from "./docSaver";
import { FilteredFileList } from "./FilteredFileList";
import { MobileSettings } from "./MobileSettings";
import { planRows } from "./planRows";
import { applyFontStack, applyLook, dateLabel, fileKind, followSystemLook, listIcon, readLook, saveAsExtension, shownName, stampedName, stemOf, withSavedNote } from "./mobileHelpers";
import {
  createMobileFolder,
  createMobileNote,
  forgetExtVault,
  getMobileRoots,
  listMobileDir,
  loadExtVaults,
  pickExtVault,
  readMobileText,
  restoreMobileTrash,
  saveExtVaults,
  takePendingOpens,
  trashMobilePath,
  withPicked,
  writeMobileText,
  type PickedFolder,
} from "./mobileVaults";
import { heldPathsFor, KB_DRIVE_FOLDER, KB_MODULE, SyncDriver, TICK_MS } from "./syncDriver";
import { useKeyboardHeight } from "./useKeyboardHeight";
import { useMobileEditTools } from "./useMobileEditTools";
import { usePhoneOutline } from "./usePhoneOutline";
import "./mobile.css";

type Tab = "files" | "kb" | "settings";

export interface MobileDoc {
  kind: "note" | "plan" | "kb";
  path: string | null;
  content: string;
  read: boolean;
  session?: string;
}

interface Undo {
  trashedName: string;
  name: string;
  root: string;
}

const PLAN_FENCE = "```velmor-plan";

const EXPORT_CHOICES = [
  { label: "PDF", format: "pdf", building: "Building PDF…" },
  { label: "Word", format: "docx", building: "Building Word file…" },
  { label: "Markdown + images", format: "md-embedded", building: "Embedding images…" },
] as const;

const isMarkdownFile = (path: string | null) => !path || /\.(md|markdown)$/i.test(path);
const isTextFile = (path: string | null) => !isMarkdownFile(path);
const LEAVE_SYNC_MS = 1200;
const UNDO_MS = 6000;
const TABLET_QUERY = "(min-width: 700px) and (min-height: 500px)";

export const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function useMedia(query: string): boolean {
  const [match, setMatch] = useState(() => typeof window.matchMedia === "function" && window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const q = window.matchMedia(query);
    const on = () => setMatch(q.matches);
    q.addEventListener("change", on);
    return () => q.removeEventListener("change", on);
  }, [query]);
  return match;
}

function nameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

const entryName = (e: MobileEntry) => e.name;
const entryPath = (e: MobileEntry) => e.path;

function parentOf(path: string): string {
  const i = path.lastIndexOf("/");
  return i <= 0 ? path : path.slice(0, i);
}

export function MobileApp() {
  const [roots, setRoots] = useState<MobileRoots | null>(null);
  const [tab, setTab] = useState<Tab>("files");
  const [vaultRoot, setVaultRoot] = useState("");
  const [folder, setFolder] = useState("");
  const [picked, setPicked] = useState<PickedFolder[]>(loadExtVaults);
  const [entries, setEntries] = useState<MobileEntry[]>([]);
  const [swipe, setSwipe] = useState<{ path: string; side: Reveal } | null>(null);
  const [undo, setUndo] = useState<Undo | null>(null);
  const [doc, setDoc] = useState<MobileDoc | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("idle");
  const [status, setStatus] = useState("");
  const [vaultMenu, setVaultMenu] = useState(false);
  const [newMenu, setNewMenu] = useState(false);
  const [folderName, setFolderName] = useState<string | null>(null);
  const [moreMenu, setMoreMenu] = useState(false);
  const [exportSheet, setExportSheet] = useState(false);
  const [saveAs, setSaveAs] = useState<{ name: string; dest: string } | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [tags, setTags] = useState<string[]>([]);
  const [versions, setVersions] = useState<VersionGroup | null>(null);
  const tablet = useMedia(TABLET_QUERY);
  const [syntax, setSyntax] = useState("Plain Text");
  const keyboard = useKeyboardHeight();
  const editorRef = useRef<NoteEditorHandle | null>(null);

  const rootsRef = useRef(roots);
  rootsRef.current = roots;
  const docRef = useRef(doc);
  docRef.current = doc;
  const folderRef = useRef(folder);
  folderRef.current = folder;
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  // The open entry's text as last read from or written to disk: the guarded save's `expect`.
  const diskText = useRef<{ path: string; text: string } | null>(null);
  const pendingNewPath = useRef<string | null>(null);
  const creating = useRef<Promise<void> | null>(null);
  const saver = useRef<DocSaver | null>(null);
  const undoTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const bump = useCallback(() => setRefresh((n) => n + 1), []);

  // ---------------------------------------------------------------------------
  // Start.

  useEffect(() => {
    const look = readLook();
    applyLook(look);
    applyFontStack(readSetting("fontStack"));
    return followSystemLook();
  }, []);

  useEffect(() => {
    let live = true;
    getMobileRoots().then(
      (r) => {
        if (!live) return;
        setRoots(r);
        setVaultRoot(r.notesRoot);
        setFolder(r.notesRoot);
      },
      (e) => live && setStatus(messageOf(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const reload = useCallback(() => {
    const dir = folderRef.current;
    void listMobileDir(dir).then((list) => {
      // As a transition, a long listing's first drawing gives way to frames and keys instead of holding the window.
      if (folderRef.current === dir) startTransition(() => setEntries(list));
    });
  }, []);

  // After an autosave only the saved note's row changes. Listing the folder
  // again would read every note in it for the plan test, each time typing
  // pauses: in a folder of thousands of notes, hundreds of megabytes.
  const savedNote = useCallback(
    async (path: string, text: string) => {
      const dir = folderRef.current;
      if (isExtPath(path)) return reload();
      if (parentOf(path) !== dir) return;
      const stat = await call("file_stat", { path }).catch(() => null);
      if (folderRef.current !== dir) return;
      if (!stat) return reload();
      const isPlan = /\.md$/i.test(path) && text.includes(PLAN_FENCE);
      const next = withSavedNote(entriesRef.current, path, stat.mtime_ms, isPlan);
      if (!next) return reload();
      startTransition(() => setEntries(next));
    },
    [reload],
  );

  useEffect(() => {
    setNewMenu(false);
    setFolderName(null);
    setVaultMenu(false);
    setSwipe(null);
    reload();
  }, [folder, reload]);

  useEffect(() => {
    if (!roots) return;
    let live = true;
    void listKbEntries(roots.kbRoot).then((items) => {
      if (live) setTags([...new Set(items.flatMap((i) => i.tags))].sort());
    });
    return () => {
      live = false;
    };
  }, [roots, refresh]);

  // ---------------------------------------------------------------------------
  // Held paths and the sync driver.

  const heldPaths = useCallback((): string[] => {
    const r = rootsRef.current;
    if (!r) return [];
    return heldPathsFor(r.kbRoot, docRef.current, pendingNewPath.current, rootRelativePath);
  }, []);

  const sendHold = useCallback(() => {
    if (!rootsRef.current) return;
    void setSyncHold(KB_MODULE, heldPaths());
  }, [heldPaths]);

  useEffect(sendHold, [roots, doc?.kind, doc?.path, doc?.read, sendHold]);

  const driver = useMemo(
    () =>
      new SyncDriver(
        {
          kbRoot: () => rootsRef.current?.kbRoot ?? null,
          kbSyncOn: () => readSetting("syncKbSync"),
          paceSecs: () => readSetting("syncAutoSyncSecs"),
          parallel: () => readSetting("syncParallel"),
          now: () => Date.now(),
          googleConnected: async () => (await call("google_status")) === true,
          deviceName,
          heldPaths,
          driveSync: (root, device, hold, parallel, options) => driveSync(KB_MODULE, root, KB_DRIVE_FOLDER, device, hold, parallel, options),
        },
        (() => {
          const ms = readSetting("syncKbLastSyncMs");
          return Number.isFinite(ms) && ms > 0 ? ms : null;
        })(),
      ),
    [heldPaths],
  );
  const driverState = useSyncExternalStore(
    useCallback((fn) => driver.subscribe(fn), [driver]),
    () => driver.state,
  );

  useEffect(() => {
    if (!roots) return;
    driver.start();
    const attempt = () => void driver.attempt();
    attempt();
    const timer = setInterval(attempt, TICK_MS);
    const onVisible = () => document.visibilityState === "visible" && attempt();
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("focus", attempt);
    const stopEvents = listenSyncEvents((e) => {
      if (!driver.onEvent(e)) return;
      try {
        window.localStorage.setItem("velmor.sync.kbLastSyncMs", String(Date.now()));
      } catch {
        // shown for this page only
      }
      bump();
      reload();
      const d = docRef.current;
      if (d && d.kind === "kb" && d.read && d.path) {
        const path = d.path;
        void readKbEntry(path).then(
          (text) => {
            const now = docRef.current;
            if (!now || now.path !== path || !now.read || text === now.content) return;
            diskText.current = { path, text };
            setDoc({ ...now, content: text });
          },
          () => undefined,
        );
      }
    });
    return () => {
      driver.stop();
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("focus", attempt);
      stopEvents();
    };
  }, [roots, driver, bump, reload]);

  // ---------------------------------------------------------------------------
  // Saving.

  const writeDoc = useCallback(
    async (text: string) => {
      const d = docRef.current;
      const r = rootsRef.current;
      if (!d || !r) return;
      if (d.kind !== "kb") {
        if (!d.path) return;
        await writeMobileText(d.path, text);
        void savedNote(d.path, text);
        return;
      }
      if (!d.path) {
        await createEntry(text);
        return;
      }
      const disk = diskText.current;
      if (disk && disk.path === d.path) {
        const copy = await saveKbEntryGuarded(d.path, text, disk.text, await deviceName());
        diskText.current = { path: d.path, text };
        bump();
        if (copy) setStatus("This entry was also changed on another device. Both versions were kept.");
      } else {
        await writeKbEntry(d.path, text);
        diskText.current = { path: d.path, text };
        bump();
      }
    },
    // createEntry is stable through refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [savedNote, bump],
  );

  async function createEntry(text: string, blankToo = false): Promise<void> {
    const r = rootsRef.current;
    if (!r || creating.current) return;
    const parsed = parseKbEntry(text, "", new Date());
    if (!blankToo && !parsed.meta.title.trim() && !parsed.body.trim()) return;
    const run = (async () => {
      const path = await saveTextAsKbEntry(r.kbRoot, text || "\n");
      pendingNewPath.current = path;
      let back = text;
      try {
        back = await readKbEntry(path);
      } catch {
        // the text as sent
      }
      diskText.current = { path, text: back };
      const now = docRef.current;
      if (now && now.kind === "kb" && now.path === null) {
        const next = { ...now, path };
        docRef.current = next;
        setDoc(next);
      }
      sendHold();
      bump();
    })();
    creating.current = run;
    try {
      await run;
    } finally {
      creating.current = null;
    }
  }

  /** The open document's path; a new entry is created first, as pictures and codes are stored beside it. */
  const ensurePath = useCallback(async (): Promise<string | null> => {
    await creating.current?.catch(() => undefined);
    const d = docRef.current;
    if (!d || d.path || d.kind !== "kb") return d?.path ?? null;
    await createEntry(d.content, true);
    return docRef.current?.path ?? null;
    // createEntry is stable through refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const makeSaver = useCallback(() => {
    saver.current?.close();
    saver.current = new DocSaver({
      write: writeDoc,
      onState: setSaveState,
      onError: (e) => setStatus(`Save failed: ${messageOf(e)}`),
    });
  }, [writeDoc]);

  /** Saves what is pending; false when the save failed and the document must stay. */
  const flush = useCallback(async (): Promise<boolean> => {
    const s = saver.current;
    if (!s) return true;
    try {
      await s.flush();
      return true;
    } catch {
      return false;
    }
  }, []);

  useEffect(() => {
    const onHidden = () => void flush();
    window.addEventListener("blur", onHidden);
    document.addEventListener("visibilitychange", onHidden);
    return () => {
      window.removeEventListener("blur", onHidden);
      document.removeEventListener("visibilitychange", onHidden);
    };
  }, [flush]);

  // The page going away saves what is pending at once. Registered again with
  // each document, so it runs after the editor's own handler has handed over
  // the letters it had not reported yet.
  useEffect(() => {
    const onLeave = () => void flush();
    window.addEventListener("beforeunload", onLeave);
    window.addEventListener("pagehide", onLeave);
    return () => {
      window.removeEventListener("beforeunload", onLeave);
      window.removeEventListener("pagehide", onLeave);
    };
  }, [flush, doc?.path, doc?.read, doc?.kind]);

  // Closing the window waits for the pending save.
  useEffect(() => {
    if (!isDesktopRuntime()) return;
    let stop: (() => void) | null = null;
    let live = true;
    void import("../platform/window").then(({ getCurrentWindow }) => {
      const win = getCurrentWindow();
      return win
        .onCloseRequested((event) => {
          if (!saver.current?.dirty) return;
          event.preventDefault();
          void flush().then(() => win.destroy());
        })
        .then((unlisten) => (live ? (stop = unlisten) : unlisten()));
    });
    return () => {
      live = false;
      stop?.();
    };
  }, [flush]);

  const edit = useCallback((text: string) => {
    const d = docRef.current;
    if (!d || text === d.content) return;
    const next = { ...d, content: text };
    docRef.current = next;
    setDoc(next);
    saver.current?.edit(text);
  }, []);

  // ---------------------------------------------------------------------------
  // Opening and leaving documents.

  const show = useCallback(
    (next: MobileDoc | null) => {
      docRef.current = next;
      setDoc(next);
      setSaveState("idle");
      setMoreMenu(false);
      if (next) makeSaver();
      else {
        saver.current?.close();
        saver.current = null;
      }
    },
    [makeSaver],
  );

  const openFile = useCallback(
    async (path: string) => {
      if (!(await flush())) return;
      try {
        const content = await readMobileText(path);
        pendingNewPath.current = null;
        setSyntax(languageForFile(path));
        show({ kind: content.includes(PLAN_FENCE) ? "plan" : "note", path, content, read: true });
      } catch (e) {
        setStatus(`Could not open: ${messageOf(e)}`);
      }
    },
    [flush, show],
  );

  const back = useCallback(async () => {
    if (!(await flush())) return;
    pendingNewPath.current = null;
    show(null);
    reload();
    setTimeout(() => void driver.attempt({ force: true }), LEAVE_SYNC_MS);
  }, [flush, show, reload, driver]);

  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    if (isDesktopRuntime()) {
      void listen<string>("open-file-request", (e) => {
        setTab("files");
        void openFile(e.payload);
        reload();
      }).then((un) => (live ? (stop = un) : un()), () => undefined);
    }
    void takePendingOpens().then((paths) => {
      if (live && paths.length) void openFile(paths[paths.length - 1]);
    });
    return () => {
      live = false;
      stop?.();
    };
    // once, at start
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggleRead = useCallback(async () => {
    const d = docRef.current;
    if (!d || !(await flush())) return;
    if (d.read && d.kind === "kb" && d.path) {
      const path = d.path;
      docRef.current = { ...d, read: false };
      sendHold();
      try {
        const text = await readKbEntry(path);
        diskText.current = { path, text };
        setDoc({ ...d, content: text, read: false });
      } catch {
        setDoc({ ...d, read: false });
      }
      return;
    }
    if (!d.read) (document.activeElement as HTMLElement | null)?.blur?.();
    setDoc({ ...d, read: !d.read });
  }, [flush, sendHold]);

  // ---------------------------------------------------------------------------
  // Files.

  const deleteFile = useCallback(
    async (root: string, path: string, name: string) => {
      setSwipe(null);
      try {
        const trashedName = await trashMobilePath(root, path);
        setUndo({ trashedName, name, root });
        if (undoTimer.current) clearTimeout(undoTimer.current);
        undoTimer.current = setTimeout(() => setUndo(null), UNDO_MS);
        setStatus("");
        reload();
        bump();
      } catch (e) {
        setStatus(`Could not delete: ${messageOf(e)}`);
      }
    },
    [reload, bump],
  );

  const undoDelete = useCallback(async () => {
    const u = undo;
    if (!u) return;
    setUndo(null);
    try {
      await restoreMobileTrash(u.root, u.trashedName);
    } catch (e) {
      setStatus(`Could not restore: ${messageOf(e)}`);
    }
    reload();
    bump();
  }, [undo, reload, bump]);

  const newFile = useCallback(
    async (prefix: "note" | "text") => {
      setNewMenu(false);
      try {
        const path = await createMobileNote(folderRef.current, stampedName(prefix), prefix === "note" ? "md" : "txt");
        reload();
        if (!(await flush())) return;
        setSyntax(languageForFile(path));
        show({ kind: "note", path, content: "", read: false });
      } catch (e) {
        setStatus(`Could not create file: ${messageOf(e)}`);
      }
    },
    [reload, flush, show],
  );

  const newFolder = useCallback(async () => {
    const name = folderName ?? "";
    setFolderName(null);
    if (!name.trim()) return;
    try {
      await createMobileFolder(folderRef.current, name);
    } catch (e) {
      setStatus(`Could not create folder: ${messageOf(e)}`);
    }
    reload();
  }, [folderName, reload]);

  const pickFolder = useCallback(
    async (forSaveAs = false) => {
      setVaultMenu(false);
      try {
        const pick = await pickExtVault();
        if (!pick) return;
        const list = withPicked(picked, pick);
        setPicked(list);
        saveExtVaults(list);
        const root = makeExtPath(pick.bookmarkId);
        if (forSaveAs) {
          setSaveAs((s) => (s ? { ...s, dest: root } : s));
          return;
        }
        setTab("files");
        setVaultRoot(root);
        setFolder(root);
      } catch (e) {
        setStatus(messageOf(e));
      }
    },
    [picked],
  );

  const removePicked = useCallback(
    (v: PickedFolder) => {
      void forgetExtVault(v.bookmarkId).catch(() => undefined);
      const list = picked.filter((p) => p.bookmarkId !== v.bookmarkId);
      setPicked(list);
      saveExtVaults(list);
      if (isExtPath(vaultRoot) && parseExtPath(vaultRoot).bookmarkId === v.bookmarkId && roots) {
        setVaultRoot(roots.notesRoot);
        setFolder(roots.notesRoot);
      }
    },
    [picked, vaultRoot, roots],
  );

  const kbFromFile = useCallback(
    async (path: string, text?: string) => {
      const r = rootsRef.current;
      if (!r) return;
      let body = text;
      if (body === undefined) {
        try {
          body = await readMobileText(path);
        } catch (e) {
          setStatus(`Could not open: ${messageOf(e)}`);
          return;
        }
      } else if (!(await flush())) {
        return;
      }
      const name = stemOf(nameOf(path)) || "note";
      const parsed = parseKbEntry(body, name, new Date());
      try {
        const rewritten = await copyAssetsToKb(parsed.body, path, r.kbRoot);
        const created = await createKbEntry(r.kbRoot, { title: parsed.meta.title || name, content: rewritten, type: "personal", status: "inbox" });
        bump();
        pendingNewPath.current = created;
        const back = await readKbEntry(created).catch(() => "");
        diskText.current = { path: created, text: back };
        show({ kind: "kb", path: created, content: back, read: false });
        sendHold();
        setStatus(`Added to Knowledge Base: ${parsed.meta.title || name}`);
      } catch (e) {
        setStatus(`Could not create KB entry: ${messageOf(e)}`);
      }
    },
    [flush, bump, show, sendHold],
  );

  const saveDocAs = useCallback(async () => {
    const d = docRef.current;
    const target = saveAs;
    if (!d || !target || !target.name.trim()) return;
    const ext = saveAsExtension(d.path);
    setStatus("Saving…");
    try {
      const path = await createMobileNote(target.dest, target.name, ext);
      await writeMobileText(path, d.content);
      setSaveAs(null);
      const next = { ...d, path };
      docRef.current = next;
      setDoc(next);
      makeSaver();
      setSaveState("saved");
      reload();
      setStatus(`Saved as ${target.name}.${ext}`);
    } catch (e) {
      setStatus(`Save as failed: ${messageOf(e)}`);
    }
  }, [saveAs, makeSaver, reload]);

  const filesScroller = useRef<HTMLElement>(null);

  const atVaultRoot = folder === vaultRoot;
  const vaultTitle = !roots || vaultRoot === roots.notesRoot ? "Files" : picked.find((p) => isExtPath(vaultRoot) && p.bookmarkId === parseExtPath(vaultRoot).bookmarkId)?.name ?? "Files";

  const filesScreen = (
    <section ref={filesScroller} className="mobile-screen mobile-files" aria-label="Files">
      <header className="mobile-header">
        {atVaultRoot ? (
          <button type="button" className="mobile-vault-switch" aria-haspopup="menu" onClick={() => setVaultMenu((v) => !v)}>
            <h1>{vaultTitle}</h1>
          </button>
        ) : (
          <>
            <button type="button" className="mobile-back-link" aria-label="Up one folder" onClick={() => setFolder(parentOf(folder))}>
              Back
            </button>
            <h1>{nameOf(folder)}</h1>
          </>
        )}
      </header>
      {vaultMenu && (
        <div className="mobile-menu" role="menu">
          <button type="button" role="menuitem" onClick={() => roots && (setVaultRoot(roots.notesRoot), setFolder(roots.notesRoot))}>
            Files (in app)
          </button>
          {picked.map((v) => (
            <div key={v.bookmarkId} className="mobile-menu-row">
              <button type="button" role="menuitem" onClick={() => (setVaultRoot(makeExtPath(v.bookmarkId)), setFolder(makeExtPath(v.bookmarkId)))}>
                {v.name}
              </button>
              <button type="button" aria-label={`Remove ${v.name}`} onClick={() => removePicked(v)}>
                ×
              </button>
            </div>
          ))}
          <hr />
          <button type="button" role="menuitem" onClick={() => void pickFolder(false)}>
            Open folder from Files…
          </button>
        </div>
      )}
      <FilteredFileList
        key={folder}
        items={entries}
        nameOf={entryName}
        keyOf={entryPath}
        scroller={filesScroller}
        emptyFolder={<li className="mobile-empty">Empty. Tap + to create a note.</li>}
        row={(e) =>
          e.isDir ? (
            <button type="button" className="mobile-row mobile-folder" onClick={() => setFolder(e.path)}>
              <span className="mobile-tile tile-folder" aria-hidden="true" />
              <span className="mobile-list-name">{e.name}</span>
            </button>
          ) : (
            <SwipeRow
              reveal={swipe?.path === e.path ? swipe.side : "none"}
              onReveal={(side) => setSwipe(side === "none" ? null : { path: e.path, side })}
              onOpen={() => void openFile(e.path)}
              onDelete={() => void deleteFile(vaultRoot, e.path, e.name)}
              onSecondary={() => {
                setSwipe(null);
                void kbFromFile(e.path);
              }}
              className="mobile-row"
            >
              <span className={`mobile-tile tile-${listIcon(e)}`} aria-hidden="true" />
              <span className="mobile-list-name">{shownName(e.name)}</span>
              {fileKind(e) === "plan" && <span className="mobile-badge">Plan</span>}
              <span className="mobile-date">{dateLabel(e.mtimeMs)}</span>
            </SwipeRow>
          )
        }
      />
      {folderName !== null && (
        <form
          className="mobile-namebar"
          onSubmit={(ev) => {
            ev.preventDefault();
            void newFolder();
          }}
        >
          <input
            autoFocus
            placeholder="Folder name"
            aria-label="New folder name"
            value={folderName}
            onChange={(ev) => setFolderName(ev.target.value)}
            onKeyDown={(ev) => ev.key === "Escape" && setFolderName(null)}
          />
          <button type="submit" disabled={!folderName.trim()}>
            Create
          </button>
          <button type="button" onClick={() => setFolderName(null)}>
            Cancel
          </button>
        </form>
      )}
      {newMenu && (
        <div className="mobile-menu mobile-new-menu" role="menu">
          <button type="button" role="menuitem" onClick={() => void newFile("note")}>
            Note
          </button>
          <button type="button" role="menuitem" onClick={() => void newFile("text")}>
            Text file
          </button>
          <button type="button" role="menuitem" onClick={() => (setNewMenu(false), setFolderName(""))}>
            Folder
          </button>
        </div>
      )}
      <button type="button" className="mobile-fab" aria-label="New" onClick={() => setNewMenu((v) => !v)}>
        +
      </button>
    </section>
  );

  const kbScreen = roots && (
    <section className="mobile-screen mobile-kb" aria-label="Knowledge Base">
      <KnowledgeBaseSidebar
        root={roots.kbRoot}
        width={0}
        onWidthChange={() => undefined}
        refreshToken={refresh}
        activePath={null}
        types={KB_TYPE_OPTIONS}
        actionsAtBottom
        syncing={driverState.syncing}
        syncKey={readSetting("syncKbSync") ? `drive:${KB_DRIVE_FOLDER}` : null}
        lastSyncMs={driverState.lastSyncedMs ?? undefined}
        onChooseFolder={() => undefined}
        onNewEntry={() => {
          void flush().then((ok) => {
            if (!ok) return;
            diskText.current = null;
            pendingNewPath.current = null;
            show({ kind: "kb", path: null, content: "", read: false, session: `new-${Date.now()}` });
          });
        }}
        onOpenEntry={(path) => {
          void flush().then(async (ok) => {
            if (!ok) return;
            try {
              const text = await readKbEntry(path);
              diskText.current = { path, text };
              pendingNewPath.current = null;
              show({ kind: "kb", path, content: text, read: true });
            } catch (e) {
              setStatus(`Could not open: ${messageOf(e)}`);
            }
          });
        }}
        onDeleteEntry={(item: KbItem) => void deleteFile(roots.kbRoot, item.path, item.title || item.filename)}
        onVersions={setVersions}
        onResync={() => void driver.manual().then((m) => m && setStatus(m))}
      />
    </section>
  );

  const settingsScreen = roots && (
    <section className="mobile-screen mobile-settings-screen" aria-label="Settings">
      <MobileSettings notesRoot={roots.notesRoot} kbRoot={roots.kbRoot} onChanged={() => (reload(), bump())} onStatus={setStatus} />
    </section>
  );

  const markdownDoc = !!doc && doc.kind !== "plan" && (doc.kind === "kb" || isMarkdownFile(doc.path));
  const currentEditor = useCallback(() => editorRef.current, []);
  const outline = usePhoneOutline({ docKey: doc ? (doc.session ?? doc.path) : null, available: markdownDoc, tablet, editor: currentEditor });
  const tools = useMobileEditTools({
    path: doc?.path ?? null,
    markdown: doc?.kind === "kb" || isMarkdownFile(doc?.path ?? null),
    language: syntax,
    onLanguage: setSyntax,
    editor: currentEditor,
    ensurePath,
    setStatus,
  });

  const docScreen = doc && (
    <section className={keyboard ? "mobile-doc keyboard-up" : "mobile-doc"} style={keyboard && !tablet ? { height: keyboard } : undefined} aria-label="Document">
      <header className="mobile-topbar">
        <button type="button" className="mobile-back" aria-label="Back" onClick={() => void back()}>
          ‹
        </button>
        <div className="mobile-title">{doc.kind === "kb" ? "Knowledge Base" : doc.path ? nameOf(doc.path) : "Untitled"}</div>
        {saveState !== "idle" && <span className="mobile-save-state">{saveState === "saving" ? "Saving…" : "Saved"}</span>}
        {doc.kind !== "plan" &&
          (doc.read ? (
            <button type="button" aria-label="Edit" title="Edit" onClick={() => void toggleRead()}>
              Edit
            </button>
          ) : (
            <button type="button" title="Done: back to reading" onClick={() => void toggleRead()}>
              Done
            </button>
          ))}
        {markdownDoc && (
          <button type="button" aria-label="Outline" title="Outline" aria-pressed={outline.shown} onMouseDown={(e) => e.preventDefault()} onClick={outline.toggle}>
            <IconListTree size={20} stroke={2} />
          </button>
        )}
        <button type="button" aria-label="More actions" onClick={() => setMoreMenu((v) => !v)}>
          ⋯
        </button>
      </header>
      {moreMenu && (
        <div className="mobile-menu" role="menu">
          {markdownDoc && (
            <button type="button" role="menuitem" onClick={() => (setMoreMenu(false), !outline.shown && outline.toggle())}>
              Outline (headings)
            </button>
          )}
          {doc.kind === "note" && doc.path && (
            <button type="button" role="menuitem" onClick={() => (setMoreMenu(false), void kbFromFile(doc.path!, docRef.current?.content ?? ""))}>
              New KB entry
            </button>
          )}
          {doc.kind !== "kb" && roots && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMoreMenu(false);
                setSaveAs({ name: doc.path ? stemOf(nameOf(doc.path)) : "Untitled", dest: roots.notesRoot });
              }}
            >
              Save As…
            </button>
          )}
          {doc.kind !== "plan" && (
            <button type="button" role="menuitem" onClick={() => (setMoreMenu(false), setExportSheet(true))}>
              Export…
            </button>
          )}
        </div>
      )}
      {!doc.read && doc.kind === "note" && tools.bar}
      <div className="mobile-doc-row">
        <div className="mobile-doc-body" ref={outline.bodyRef}>
          {doc.kind === "kb" && !doc.read ? (
            <KbEntryEditor
              key={doc.session ?? doc.path ?? ""}
              content={doc.content}
              documentPath={doc.path}
              allTags={tags}
              types={KB_TYPE_OPTIONS}
              onChange={edit}
              toolbar={tools.bar}
              registerEditor={editorRef}
              outline={outline.feed}
              onActiveFormats={tools.onActiveFormats}
            />
          ) : doc.kind === "plan" ? (
            <MobilePlanView content={doc.content} documentPath={doc.path} onChange={edit} />
          ) : (
            <NoteEditor
              key={`${doc.path}:${doc.read}`}
              ref={editorRef}
              content={doc.kind === "kb" ? parseKbEntry(doc.content, "Untitled", new Date(), doc.path ?? undefined).body : doc.content}
              onChange={edit}
              mode={doc.read ? "reading" : "live"}
              documentPath={doc.path}
              kind={doc.kind === "kb" || isMarkdownFile(doc.path) ? "markdown" : "text"}
              language={doc.kind === "kb" || isMarkdownFile(doc.path) ? null : syntax}
              outline={outline.feed}
              onActiveFormats={doc.read ? null : tools.onActiveFormats}
            />
          )}
        </div>
        {outline.docked}
        {outline.over}
      </div>
      {!doc.read && tools.extras}
      {saveAs && roots && (
        <form
          className="mobile-sheet"
          role="dialog"
          aria-label="Save As"
          onSubmit={(ev) => {
            ev.preventDefault();
            void saveDocAs();
          }}
        >
          <h2>Save As</h2>
          <input aria-label="File name" value={saveAs.name} onChange={(ev) => setSaveAs({ ...saveAs, name: ev.target.value })} />
          <select aria-label="Destination" value={saveAs.dest} onChange={(ev) => setSaveAs({ ...saveAs, dest: ev.target.value })}>
            <option value={roots.notesRoot}>Velmor app folder</option>
            {picked.map((v) => (
              <option key={v.bookmarkId} value={makeExtPath(v.bookmarkId)}>
                Files: {v.name}
              </option>
            ))}
          </select>
          <button type="button" onClick={() => void pickFolder(true)}>
            Choose…
          </button>
          <p className="mobile-hint">
            <b>Choose…</b> picks a folder from Files and keeps it in this list for next time. The app folder is reachable from Files ▸ On My iPhone/iPad ▸ Velmor.
          </p>
          <button type="submit" disabled={!saveAs.name.trim()}>
            Save
          </button>
          <button type="button" onClick={() => setSaveAs(null)}>
            Cancel
          </button>
        </form>
      )}
      {exportSheet && (
        <div className="mobile-sheet" role="dialog" aria-label="Export as">
          <h2>Export as</h2>
          {EXPORT_CHOICES.map(({ label, format, building }) => (
            <button
              key={label}
              type="button"
              disabled={(format === "docx" && isTextFile(doc.path)) || (format === "md-embedded" && !isMarkdownFile(doc.path))}
              onClick={() => {
                setExportSheet(false);
                void flush().then(async (ok) => {
                  if (!ok) return;
                  const d = docRef.current;
                  if (!d) return;
                  setStatus(building);
                  try {
                    const { shareExport } = await import("../export/mobileExport");
                    const base = d.path ? stemOf(nameOf(d.path)) || "Document" : "Document";
                    await shareExport(format, d.content, d.path, base, isTextFile(d.path) ? "text" : "markdown");
                    setStatus("");
                  } catch (e) {
                    setStatus(`Export failed: ${messageOf(e)}`);
                  }
                });
              }}
            >
              {label}
            </button>
          ))}
          <p className="mobile-hint">Choose where it goes on the next screen, including Save to Files.</p>
          <button type="button" onClick={() => setExportSheet(false)}>
            Cancel
          </button>
        </div>
      )}
    </section>
  );

  if (!roots) {
    return (
      <main className="mobile-app" data-testid="mobile-app">
        <p className="mobile-loading">{status || "Loading…"}</p>
      </main>
    );
  }

  const lists = (
    <div className="mobile-lists">
      {tab === "files" ? filesScreen : tab === "kb" ? kbScreen : settingsScreen}
      <nav className="mobile-tabbar" aria-label="Sections">
        {(
          [
            ["files", "Files"],
            ["kb", "KB"],
            ["settings", "Settings"],
          ] as const
        ).map(([id, label]) => (
          <button key={id} type="button" aria-pressed={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </nav>
    </div>
  );

  const guard = driverState.guard;
  const guardText = guard ? describeSyncGuard(guard) : null;

  return (
    <main className={`mobile-app ${tablet ? "mobile-tablet" : "mobile-phone"}`} style={keyboard ? { height: keyboard } : undefined} data-testid="mobile-app">
      {tablet ? (
        <>
          {lists}
          <div className="mobile-pane">{docScreen ?? <p className="mobile-select">Select a file to start editing</p>}</div>
        </>
      ) : (
        docScreen ?? lists
      )}
      {(status || undo) && (
        <div className="mobile-status" role="status" onClick={() => setStatus("")}>
          {undo ? (
            <>
              Deleted “{undo.name}”
              <button type="button" onClick={() => void undoDelete()}>
                Undo
              </button>
            </>
          ) : (
            status
          )}
        </div>
      )}
      {versions && roots && (
        <EntryVersionsDialog
          group={versions}
          readText={readKbEntry}
          writeText={async (path, text, expect) => {
            await saveKbEntryGuarded(path, text, expect, await deviceName());
          }}
          removeFile={async (path) => {
            await trashMobilePath(roots.kbRoot, path);
          }}
          createFile={async (dir, fileName, text) => {
            await call("kb_create", { root: dir, filename: fileName, content: text });
          }}
          onChanged={bump}
          onClose={() => setVersions(null)}
        />
      )}
      {guard && guardText && (
        <div className="mobile-sheet mobile-guard" role="dialog" aria-label="Sync stopped to ask you first">
          <h2>Sync stopped to ask you first</h2>
          <p>
            It was about to remove <b>{guardText.what}</b>. {guardText.why}
          </p>
          <p className="mobile-hint">
            Nothing has been changed. If you did not delete them yourself, put them back: the missing files are copied over again and nothing is removed. Removed files go to the trash.
          </p>
          <button type="button" onClick={() => void driver.answerGuard("later")}>
            Not now
          </button>
          <button type="button" className="mobile-danger" onClick={() => void driver.answerGuard("remove")}>
            Remove them
          </button>
          <button type="button" onClick={() => void driver.answerGuard("restore")}>
            Put them back
          </button>
        </div>
      )}
    </main>
  );
}

/** A plan note: read only here, its source editable on request. */
export function MobilePlanView({ content, documentPath, onChange }: { content: string; documentPath: string | null; onChange(text: string): void }) {
  const [source, setSource] = useState(false);
  const rows = useMemo(() => (source ? null : planRows(content)), [content, source]);
  return (
    <div className="mobile-plan">
      <div className="mobile-plan-bar">
        <span>{source ? "Editing source" : "View only. Edit the timeline on desktop"}</span>
        <button type="button" onClick={() => setSource((v) => !v)}>
          {source ? "Done" : "Source"}
        </button>
      </div>
      {source ? (
        <NoteEditor content={content} onChange={onChange} mode="live" documentPath={documentPath} />
      ) : rows === null ? (
        <p className="mobile-hint mobile-plan-none">This file has no readable plan block. Use Source to view it.</p>
      ) : (
        <ul className="mobile-plan-rows">
          {rows.map((r) => (
            <li key={r.key} className={r.summary ? "mobile-plan-row summary" : "mobile-plan-row"} style={{ paddingLeft: r.indentPx }}>
              <span className="mobile-plan-name">
                {r.milestone && "◆ "}
                {r.name}
              </span>
              <span className="mobile-date">{r.dates}</span>
              {r.percent !== null && (
                <span className="mobile-plan-bar-track" aria-label={`${r.percent}%`}>
                  <span className="mobile-plan-bar-fill" style={{ width: `${r.percent}%` }} />
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
